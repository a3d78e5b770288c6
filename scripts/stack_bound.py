#!/usr/bin/env python3
"""Worst-case stack depth of a firmware image, from GCC's call-graph files.

The firmware build compiles with -fstack-usage -fcallgraph-info=su, so every
object file has a .ci file beside it: one node per function with its frame
size, one edge per call. This tool reads the objects an image was linked from
(its .map file), follows every call path from the main thread's root
(Reset_Handler) and from each interrupt handler the image defines, and adds the
exception frame the core pushes on entry to a handler. The sum must fit the
stack reserve with the margin asked for. A peak measured in the emulator
(--measured) must not exceed the computed bound: a bound below what a run
reached has missed a path.

Usage: stack_bound.py BUILD_DIR IMAGE [--margin PERCENT] [--measured BYTES]
Exit 0 when the bound fits and holds the measured peak, 1 when it does not,
2 on bad input.
"""
import argparse
import os
import re
import sys

STACK_RESERVE = 512
# The core pushes 8 words on exception entry; with a live floating-point
# context 26 words, plus 4 bytes when it realigns the stack to 8 bytes.
EXCEPTION_FRAME = 26 * 4 + 4
# Services of the on-chip ROM run on the caller's stack; their code is the
# platform's, so each call is given this allowance.
ROM_SERVICE_ALLOWANCE = 64
HANDLERS = ["PORT1_IRQHandler"]
ROM_CALL = "_ZN5board8rom_call"  # board::rom_call

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
BYTES = re.compile(r'\\n(\d+) bytes \(([a-z,]+)\)$')


def fail(msg, code=2):
    print(f"stack_bound: error: {msg}", file=sys.stderr)
    sys.exit(code)


def linked_objects(build, image):
    mapfile = os.path.join(build, f"{image}.map")
    if not os.path.isfile(mapfile):
        fail(f"no map file {mapfile}; build the firmware preset first")
    objs = []
    with open(mapfile, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"LOAD (\S+\.(?:obj|o))$", line.strip())
            if m:
                objs.append(m.group(1))
    if not objs:
        fail(f"{mapfile} names no object files")
    return objs


def ci_file(build, obj):
    path = obj if os.path.isabs(obj) else os.path.join(build, obj)
    if path.endswith(".obj"):
        return path[:-4] + ".ci"
    if os.path.basename(path) == "Varnel.o":  # the copied link object
        return os.path.join(build, "CMakeFiles", "Varnel.dir", "quadchain", "Varnel.cpp.ci")
    return path[:-2] + ".ci"


def read_graph(files):
    frames, kinds, calls = {}, {}, {}
    for ci in files:
        if not os.path.isfile(ci):
            fail(f"no call-graph file {ci}; is the firmware built with -fcallgraph-info=su?")
        with open(ci, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = NODE.match(line)
                if m:
                    b = BYTES.search(m.group(2))
                    if b:  # a definition; declarations carry no size
                        frames[m.group(1)] = int(b.group(1))
                        kinds[m.group(1)] = b.group(2)
                    continue
                m = EDGE.match(line)
                if m:
                    calls.setdefault(m.group(1), set()).add(m.group(2))
    return frames, kinds, calls


def worst(root, frames, kinds, calls):
    """(bytes, path) of the deepest call path from root."""
    memo = {}
    # An indirect call may reach any function whose address is taken: taken
    # conservatively as every function that no direct call reaches (the
    # selector's effect table, the vector table's handlers), besides a ROM
    # service.
    called = {t for targets in calls.values() for t in targets}
    indirect = sorted(t for t in frames
                      if t not in called and short(t) not in ("Reset_Handler", "Default_Handler")
                      and short(t) not in HANDLERS)

    def visit(fn, stack):
        if fn in stack:
            fail("recursion: " + " -> ".join(stack + [fn]))
        if fn in memo:
            return memo[fn]
        if fn == "__indirect_call":
            best = (ROM_SERVICE_ALLOWANCE, ["ROM service (allowance)"])
            if stack and short(stack[-1]).startswith(ROM_CALL):
                return best  # the ROM call's target is an entry of the ROM's table
            for t in indirect:
                if t not in stack:
                    best = max(best, visit(t, stack + [fn]), key=lambda v: v[0])
            return best
        if fn not in frames:
            # Weak definitions are titled "file:name" like local functions.
            found = [t for t in frames if t.endswith(":" + fn)]
            if len(found) == 1:
                return visit(found[0], stack)
        if fn not in frames:
            fail(f"no stack figure for {fn} (called on a path from {root})")
        if kinds[fn] != "static":
            fail(f"{fn} has a {kinds[fn]} frame; the bound needs static frames")
        best = (0, [])
        for callee in sorted(calls.get(fn, ())):
            best = max(best, visit(callee, stack + [fn]), key=lambda t: t[0])
        memo[fn] = (frames[fn] + best[0], [fn] + best[1])
        return memo[fn]

    return visit(root, [])


def short(name):
    # Local functions are titled "file:mangled"; show the mangled name's core.
    return name.rsplit(":", 1)[-1]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", help="firmware build directory (build/firmware)")
    p.add_argument("image", help="image name (fxstrip, quadchain)")
    p.add_argument("--margin", type=float, default=25.0,
                   help="percent of the reserve that must stay free (default 25)")
    p.add_argument("--measured", type=int, help="peak measured in the emulator, bytes")
    a = p.parse_args()
    if not 0 <= a.margin < 100:
        fail("--margin must be from 0 to below 100")
    if a.measured is not None and a.measured < 0:
        fail("--measured must be a number of bytes, 0 or more")

    files = sorted({ci_file(a.build, o) for o in linked_objects(a.build, a.image)})
    frames, kinds, calls = read_graph(files)
    main_bytes, main_path = worst("Reset_Handler", frames, kinds, calls)
    # A handler's own root may be a weak title too; see visit().
    total = main_bytes
    print(f"{a.image}: main thread  {main_bytes:4d} bytes  " + " > ".join(map(short, main_path)))
    for h in HANDLERS:
        if h in frames or any(t.endswith(":" + h) for t in frames):
            hb, hp = worst(h, frames, kinds, calls)
            total += EXCEPTION_FRAME + hb
            print(f"{a.image}: + exception frame {EXCEPTION_FRAME} bytes + {h} {hb} bytes  "
                  + " > ".join(map(short, hp)))
    limit = STACK_RESERVE * (100 - a.margin) / 100
    line = f"{a.image}: worst case {total} bytes of {STACK_RESERVE} (limit with margin {limit:.0f})"
    if a.measured is not None:
        line += f"; measured peak {a.measured} bytes"
    print(line)
    status = 0
    if total > limit:
        print(f"{a.image}: stack bound exceeds the limit", file=sys.stderr)
        status = 1
    if a.measured is not None and a.measured > total:
        print(f"{a.image}: measured peak {a.measured} bytes exceeds the computed bound of {total} bytes: "
              "the bound misses a path", file=sys.stderr)
        status = 1
    sys.exit(status)


if __name__ == "__main__":
    main()
