#!/usr/bin/env python3
"""ledsim-soak's time model and power-up options: each good value as its report names it,
the cycles a grayscale frame takes to send as the model's rules order them
(under core every instruction costs at least its one cycle under one, and a
load two; each wait state adds to that), and each bad value refused with
exit status 2 and one plain line on standard error that names the option.

    timing_flags.py LEDSIM_SOAK FXSTRIP_ELF
"""
import re
import subprocess
import sys

# Options, and the report's "time model" line they must give.
GOOD = [
    ([], "core, flash wait 0, bus wait 0"),
    (["--timing", "core"], "core, flash wait 0, bus wait 0"),
    (["--timing", "one"], "one, every instruction one cycle"),
    (["--flash-wait", "15"], "core, flash wait 15, bus wait 0"),
    (["--bus-wait", "15"], "core, flash wait 0, bus wait 15"),
    (["--timing", "core", "--flash-wait", "2", "--bus-wait", "3"], "core, flash wait 2, bus wait 3"),
]

# Refused before anything runs: the option the one line must name.
BAD = [
    (["--timing", "fast"], "--timing"),
    (["--timing", "ONE"], "--timing"),
    (["--timing", ""], "--timing"),
    (["--timing"], "--timing"),
    (["--flash-wait", "16"], "--flash-wait"),
    (["--flash-wait", "-1"], "--flash-wait"),
    (["--flash-wait", "two"], "--flash-wait"),
    (["--flash-wait"], "--flash-wait"),
    (["--bus-wait", "16"], "--bus-wait"),
    (["--bus-wait", "1.5"], "--bus-wait"),
    (["--power-up", "x"], "--power-up"),
    (["--power-up", "-1"], "--power-up"),
]

# The ports' power-up seeds, and the report's "power-up seed" line: the soak
# passes under each (the firmware drives every line it uses itself).
POWER_UP = [
    ([], "0x0000000000000000"),
    (["--power-up", "0xffffffffffffffff"], "0xffffffffffffffff"),
    (["--power-up", "255"], "0x00000000000000ff"),
]


def refused(tool, image, options, option):
    """What is wrong with the way the tool refused `options`, or None."""
    p = subprocess.run([tool, image] + options, capture_output=True, timeout=60)
    err = p.stderr.decode("utf-8", "replace")
    shown = " ".join(options)
    if p.returncode != 2:
        return f"{shown}: exit {p.returncode}, expected 2"
    if p.stdout:
        return f"{shown}: wrote to standard output"
    if err.count("\n") != 1 or not err.endswith("\n"):
        return f"{shown}: {err.count(chr(10))} lines on standard error, expected one: {err!r}"
    if not all(c.isprintable() for c in err[:-1]):
        return f"{shown}: the error line holds unprintable bytes: {err!r}"
    if not err.startswith("ledsim-soak: error: ") or option not in err:
        return f"{shown}: the error line does not name {option}: {err!r}"
    return None


def run(tool, image, options):
    cmd = [tool, image, "--time", "20s", "--presses", "20", "--seed", "3"] + options
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        sys.exit(f"{' '.join(options) or '(defaults)'}: exit {p.returncode}\n{p.stdout}{p.stderr}")
    model = re.search(r"^time model +(.*)$", p.stdout, re.M)
    frame = re.search(r"^cycles per frame +([0-9.]+) ", p.stdout, re.M)
    if not model or not frame:
        sys.exit(f"{' '.join(options)}: no time model or cycles per frame line\n{p.stdout}")
    return model.group(1), float(frame.group(1))


def main():
    tool, image = sys.argv[1], sys.argv[2]
    failures = []
    per_frame = {}
    for options, named in GOOD:
        model, cycles = run(tool, image, options)
        per_frame[" ".join(options)] = cycles
        print(f"{' '.join(options) or '(defaults)':45} {model:35} {cycles:10.1f} cycles per frame")
        if model != named:
            failures.append(f"{' '.join(options)}: the report names '{model}', expected '{named}'")
    one, core = per_frame["--timing one"], per_frame[""]
    order = [
        ("core above one", core > one),
        ("the same core with and without --timing core", core == per_frame["--timing core"]),
        ("flash wait 15 above core", per_frame["--flash-wait 15"] > core),
        ("bus wait 15 above core", per_frame["--bus-wait 15"] > core),
    ]
    failures += [what + ": not so" for what, held in order if not held]
    for options, seed in POWER_UP:
        cmd = [tool, image, "--time", "20s", "--presses", "20", "--seed", "3"] + options
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
        named = re.search(r"^power-up seed +(0x[0-9a-f]+) ", p.stdout, re.M)
        print(f"{' '.join(options) or '(defaults)':45} power-up {named.group(1) if named else '?'}")
        if p.returncode != 0 or not named or named.group(1) != seed:
            failures.append(f"{' '.join(options)}: exit {p.returncode}, power-up {named and named.group(1)}, "
                            f"expected a pass naming {seed}")
    for options, option in BAD:
        problem = refused(tool, image, options, option)
        print(f"{' '.join(options):45} {'refused' if problem is None else 'NOT REFUSED AS IT SHOULD BE'}")
        if problem:
            failures.append(problem)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
