"""Plots one channel's value over one cycle of an effect, with matplotlib.

    python3 examples/python/plot_channel.py [--effect 1] [--channel 0] [-o breathing.png]
"""
import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402

import ledsim  # noqa: E402


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--effect", type=int, default=1, help="effect 1..13 (default 1, the red breathing)")
    p.add_argument("--channel", type=int, default=0, help="channel 0..47 (default 0, red of LED 0)")
    p.add_argument("--image", default="fxstrip", help="image name or path (default fxstrip)")
    p.add_argument("-o", "--output", default="channel.png", help="PNG to write")
    args = p.parse_args(argv)
    if not 1 <= args.effect <= 13 or not 0 <= args.channel <= 47:
        p.error("effect 1..13 and channel 0..47")

    board = ledsim.Board(ledsim.image_path(args.image))
    board.run(until_frames=1)
    board.bounce(args.effect, spacing=500)       # k presses during the set-up select effect k
    while board.effect != args.effect:
        board.run(frames=1)
    board.press()                                # the next effect follows this cycle
    while board.effect == args.effect:
        board.run(frames=1)

    frames = board.frames
    rows = frames.grayscale_index()
    a = frames.array()                           # (n, drivers, 48), no copy
    cycles = frames.cycles()[rows]
    mine = [i for i, r in enumerate(rows) if frames[int(r)].effect == args.effect]
    t = (cycles[mine] - cycles[mine[0]]) * 1000.0 / board.clock
    values = a[mine, 0, args.channel]

    fig, ax = plt.subplots(figsize=(8, 3.2), dpi=100)
    ax.step(t, values, where="post", linewidth=1.2, color="#c0392b")
    ax.set_xlabel("time in the effect's cycle (ms of emulated time at %.0f MHz)" % (board.clock / 1e6))
    ax.set_ylabel("grayscale on-time")
    ax.set_title("effect %d, channel %d: %d frames" % (args.effect, args.channel, len(mine)))
    ax.set_ylim(0, 65535 * 1.05)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(args.output)
    print("%s: %d frames over %.1f ms" % (args.output, len(mine), t[-1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
