"""The Python module's figures for scripts/bench.sh.

1. The 13-effect run (reset, one cycle of each effect) from Python with every
   frame collected, against ledsim on the same run, side by side: the best of
   several alternating runs of each, the process of ledsim (load, run,
   summary) against Board() plus run() in one interpreter. Target: at most
   10 % slower.
2. frames.array() over that run: the time and the Python memory blocks it
   allocates, against making the frames' Python objects one by one. Target:
   no object per frame (a handful of blocks whatever the run's length).

Usage: PYTHONPATH=build/release/python python3 scripts/bench_python.py LEDSIM IMAGE [--repeat N]
Exit status: 0 when both targets are met, 1 when one is missed.
"""
import argparse
import subprocess
import sys
import time

import ledsim


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("ledsim")
    p.add_argument("image")
    p.add_argument("--repeat", type=int, default=7)
    args = p.parse_args()

    def cli():
        subprocess.run([args.ledsim, args.image, "--effects-once"], check=True, stdout=subprocess.DEVNULL)

    board = None

    def python():
        nonlocal board
        board = ledsim.Board(args.image)
        board.run(effects_once=True)

    cli_s, py_s = [], []
    for _ in range(args.repeat):  # alternating, so that both see the same machine
        cli_s.append(best(cli, 1))
        py_s.append(best(python, 1))
    c, py = min(cli_s), min(py_s)
    ratio = py / c
    ok_speed = ratio <= 1.10
    n = len(board.frames)
    print("python: 13-effect run, frames collected      %8.1f ms   ledsim %8.1f ms   ratio %.3f   "
          "(target <= 1.10: %s; %d frames, best of %d each)"
          % (py * 1e3, c * 1e3, ratio, "met" if ok_speed else "MISSED", n, args.repeat))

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
    return 0 if ok_speed and ok_array else 1


if __name__ == "__main__":
    sys.exit(main())
