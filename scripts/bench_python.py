"""The Python module's figures for scripts/bench.sh.

1. The 13-effect run (reset, one cycle of each effect) from Python with every
   frame collected, against ledsim on the same run, side by side: the best of
   several alternating runs of each, the process of ledsim (load, run,
   summary) against Board() plus run() in one interpreter. Target: at most
   10 % slower. The board keeps what ledsim without outputs keeps, the frames
   (keep_lines=False, coverage=False); the default board, which also keeps
   the line changes and the coverage counts for vcd() and coverage(), is
   shown beside it.
2. frames.array() over that run: the time and the Python memory blocks it
   allocates, against making the frames' Python objects one by one. Target:
   no object per frame (a handful of blocks whatever the run's length).
3. The frame store's bytes per frame: its own count (Frames.nbytes) over the
   frames of the 13-effect run, and the growth of the process's resident
   memory over 20,000 more frames of the red breathing (everything a frame
   costs: the store, and the link report's figures). Target: at most 128
   bytes per driver per frame (the store's count).
4. An hour of emulated red breathing (one press after the set-up's two
   control frames) on Board(keep_frames=1000), in a fresh interpreter
   started before this one has loaded the module (a child's ru_maxrss
   counts the memory of the process it was started from): its peak
   resident memory (ru_maxrss, and the kernel's VmHWM beside it), the
   frames kept and the time. Target: under 100 MB.

Usage: PYTHONPATH=build/release/python python3 scripts/bench_python.py LEDSIM IMAGE [--repeat N]
Exit status: 0 when every target is met, 1 when one is missed.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import time

ledsim = None  # imported once the hour's child has been started (figure 4)


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def red_breathing(image, **keep):
    """A board of `image` with the press that selects the red breathing."""
    board = ledsim.Board(image, **keep)
    board.press(at="frame:2")  # after the set-up's two control frames
    return board


def hour(image):
    """Figure 4, run in a fresh interpreter: one line of JSON."""
    t = time.perf_counter()
    board = red_breathing(image, keep_frames=1000)
    stopped = board.run(until_ms=3_600_000)
    took = time.perf_counter() - t
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    with open("/proc/self/status") as f:
        hwm = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))
    print(json.dumps({"stopped": stopped, "effect": board.effect, "kept": len(board.frames),
                      "first": board.frames[0].number, "last": board.frames[-1].number,
                      "nbytes": board.frames.nbytes, "peak": peak, "hwm": hwm, "seconds": took}))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("ledsim")
    p.add_argument("image")
    p.add_argument("--repeat", type=int, default=7)
    p.add_argument("--hour", action="store_true", help="figure 4 only, as one line of JSON (the child run)")
    args = p.parse_args()
    global ledsim
    if args.hour:
        import ledsim
        hour(args.image)
        return 0
    # 4 first, alone: its child starts from this interpreter while it is small.
    child = subprocess.run([sys.executable, __file__, args.ledsim, args.image, "--hour"],
                           stdout=subprocess.PIPE, text=True, check=False)
    import ledsim

    def cli():
        subprocess.run([args.ledsim, args.image, "--effects-once"], check=True, stdout=subprocess.DEVNULL)

    board = None

    def python():
        nonlocal board
        board = ledsim.Board(args.image, keep_lines=False, coverage=False)
        board.run(effects_once=True)

    def python_default():
        ledsim.Board(args.image).run(effects_once=True)

    cli_s, py_s, default_s = [], [], []
    for _ in range(args.repeat):  # alternating, so that all see the same machine
        cli_s.append(best(cli, 1))
        py_s.append(best(python, 1))
        default_s.append(best(python_default, 1))
    c, py, default = min(cli_s), min(py_s), min(default_s)
    ratio = py / c
    ok_speed = ratio <= 1.10
    n = len(board.frames)
    print("python: 13-effect run, frames collected      %8.1f ms   ledsim %8.1f ms   ratio %.3f   "
          "(target <= 1.10: %s; %d frames, best of %d each)"
          % (py * 1e3, c * 1e3, ratio, "met" if ok_speed else "MISSED", n, args.repeat))
    print("python: the same, lines and coverage kept too %7.1f ms   ledsim %8.1f ms   ratio %.3f   "
          "(the default Board, ready for vcd() and coverage(); no target)" % (default * 1e3, c * 1e3, default / c))

    frames = board.frames
    ledsim.Board(args.image).frames.array()  # NumPy's own first use, once per process
    before = sys.getallocatedblocks()
    t = time.perf_counter()
    a = frames.array()
    array_s = time.perf_counter() - t
    array_blocks = sys.getallocatedblocks() - before
    del a
    before = sys.getallocatedblocks()
    t = time.perf_counter()
    objects = [f for f in frames]
    objects_s = time.perf_counter() - t
    object_blocks = sys.getallocatedblocks() - before
    del objects
    ok_array = array_blocks < 32
    print("python: frames.array() of the run            %8.3f ms   %d Python blocks for %d frames   "
          "(target: no object per frame: %s; Frame objects one by one: %.1f ms, %d blocks)"
          % (array_s * 1e3, array_blocks, n, "met" if ok_array else "MISSED", objects_s * 1e3, object_blocks))

    # 3. Bytes per frame: the store's own count, then what the process grows by.
    per_frame = frames.nbytes / n
    ok_bytes = per_frame <= 128 * frames.drivers
    print("python: frame store, bytes per frame         %8.1f      (target <= 128 per driver, %d driver%s: %s; "
          "Frames.nbytes over the %d frames of the 13-effect run)"
          % (per_frame, frames.drivers, "" if frames.drivers == 1 else "s", "met" if ok_bytes else "MISSED", n))
    del board, frames
    grow = red_breathing(args.image, keep_lines=False, coverage=False)
    grow.run(until_frames=2000)
    before = resident_bytes()
    grow.run(frames=20000)
    grown = (resident_bytes() - before) / 20000
    print("python: resident memory per frame            %8.1f      (no target: everything a frame costs the "
          "process, the store and the link report's figures, over 20000 frames of the red breathing)" % grown)
    del grow

    # 4. The hour, from the child run first.
    if child.returncode != 0:
        raise SystemExit("bench_python: the hour's run failed (status %d)" % child.returncode)
    h = json.loads(child.stdout.strip().splitlines()[-1])
    peak_mb = h["peak"] / 2 ** 20
    ok_hour = peak_mb < 100 and h["stopped"] == "until_ms" and h["effect"] == 1 and h["kept"] == 1000
    print("python: an hour of red breathing, keep_frames=1000: peak RSS %.1f MB   (target < 100 MB: %s; VmHWM "
          "%.1f MB; frames %d to %d kept of %d, store %d bytes, %.1f s)"
          % (peak_mb, "met" if ok_hour else "MISSED", h["hwm"] / 2 ** 20, h["first"], h["last"], h["last"],
             h["nbytes"], h["seconds"]))
    return 0 if ok_speed and ok_array and ok_bytes and ok_hour else 1


if __name__ == "__main__":
    sys.exit(main())
