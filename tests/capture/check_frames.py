#!/usr/bin/env python3
"""Checks decoded frames against a run's frame log (JSON Lines).

  check_frames.py annotations RUN.jsonl SIGROK_OUTPUT
      the sigrok decoder's frame annotations ("ledlink-1: D1 grayscale: v0,...")
      carry the same frames, drivers, kinds and values as the log
  check_frames.py cycles RUN.jsonl DECODED.jsonl TOLERANCE
      a decoded capture's frame log has the run's frames and values, each
      latched within TOLERANCE cycles of the run's time

Exit 0 when they agree, 1 with the first difference.
"""
import json
import re
import sys

FUNCTIONS = ("LSDVLT", "ESPWM", "RFRESH", "TMGRST", "DSPRPT")


def records(path):
    with open(path) as f:
        recs = [json.loads(line) for line in f if line.strip()]
    recs.sort(key=lambda r: (r["frame"], r["driver"]))
    return recs


def values(rec):
    if rec["kind"] == "grayscale":
        return rec["gs"]
    if rec["kind"] == "control":
        return [rec[k] for k in FUNCTIONS] + rec["BC"] + rec["MC"] + rec["DC"]
    return [rec["write_code"]]


def fail(message):
    print("check_frames: " + message)
    sys.exit(1)


def annotations(log_path, output_path):
    want = [(r["driver"], r["kind"], values(r)) for r in records(log_path)]
    got = []
    pattern = re.compile(r"^\S+: D(\d+) (grayscale|control|ignored): (.*)$")
    with open(output_path) as f:
        for line in f:
            m = pattern.match(line.strip())
            if not m:
                continue
            driver, kind, text = int(m.group(1)), m.group(2), m.group(3)
            if kind == "grayscale":
                vals = [int(v) for v in text.split(",")]
            elif kind == "control":
                fields = dict(p.split("=", 1) for p in text.split())
                vals = [int(fields[k]) for k in FUNCTIONS]
                for k in ("BC", "MC", "DC"):
                    vals += [int(v) for v in fields[k].split(",")]
            else:
                vals = [int(text.rsplit("0x", 1)[1], 16)]
            got.append((driver, kind, vals))
    if len(got) != len(want):
        fail("%d frame annotations, the log has %d records" % (len(got), len(want)))
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            fail("annotation %d: %s, the log has %s" % (i, g[:2], w[:2]))
    print("check_frames: %d frame annotations equal the log" % len(got))


def cycles(run_path, decoded_path, tolerance):
    run, dec = records(run_path), records(decoded_path)
    if len(run) != len(dec):
        fail("%d decoded records, the run has %d" % (len(dec), len(run)))
    worst = 0
    for r, d in zip(run, dec):
        if (r["frame"], r["driver"], r["kind"], values(r)) != (d["frame"], d["driver"], d["kind"], values(d)):
            fail("frame %d driver %d differs" % (r["frame"], r["driver"]))
        worst = max(worst, abs(r["cycle"] - d["cycle"]))
    if worst > tolerance:
        fail("a latch decoded %d cycles from the run's, more than %d" % (worst, tolerance))
    print("check_frames: %d records equal, latch times within %d cycles" % (len(run), worst))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "annotations":
        annotations(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "cycles":
        cycles(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        print(__doc__)
        sys.exit(2)
