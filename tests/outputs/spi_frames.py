#!/usr/bin/env python3
"""sigrok-cli's SPI decoder against ledsim's frame log of the same run.

usage: spi_frames.py FRAMES.jsonl SPI.txt DRIVERS [MIN_LIT_GRAYSCALE]

SPI.txt holds sigrok-cli's 'mosi-transfer' annotations with the latch line as
chip select (one line per latch, one word of one bit per rising clock edge).
Each transfer must hold exactly 769 bits per driver, and those bits must be
the frames the log records, each driver's section built from its record by
the frame layout (driver N's section first on the wire, frame bit 768 first).
"""
import json
import sys

WRITE_CODE_BITS = 8


def bits(value, width):
    return [(value >> b) & 1 for b in range(width - 1, -1, -1)]


def section(rec):
    if rec["kind"] == "grayscale":
        out = [0]
        for ch in range(47, -1, -1):
            out += bits(rec["gs"][ch], 16)
        return out
    out = [1] + bits(rec["write_code"], WRITE_CODE_BITS) + [1] * 389
    out += [rec[k] for k in ("LSDVLT", "ESPWM", "RFRESH", "TMGRST", "DSPRPT")]
    for i in (2, 1, 0):
        out += bits(rec["BC"][i], 7)
    for i in (2, 1, 0):
        out += bits(rec["MC"][i], 3)
    for i in range(47, -1, -1):
        out += bits(rec["DC"][i], 7)
    return out


def main():
    log, spi, drivers = sys.argv[1], sys.argv[2], int(sys.argv[3])
    min_lit = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    frames = {}
    with open(log) as f:
        for line in f:
            rec = json.loads(line)
            frames.setdefault(rec["frame"], {})[rec["driver"]] = rec
    transfers = []
    with open(spi) as f:
        for line in f:
            words = line.split(":", 1)[1].split()
            transfers.append([int(w, 16) for w in words])
    if len(transfers) != len(frames):
        sys.exit(f"{spi}: {len(transfers)} transfers, the frame log has {len(frames)} latches")
    lit = 0
    for n, got in enumerate(transfers, start=1):  # frames count from 1
        if len(got) != 769 * drivers:
            sys.exit(f"{spi}: frame {n}: {len(got)} bits, expected {769 * drivers}")
        want = []
        for d in range(drivers, 0, -1):
            want += section(frames[n][d])
        if got != want:
            pos = next(i for i in range(len(want)) if got[i] != want[i])
            sys.exit(f"{spi}: frame {n}: wire position {pos} is {got[pos]}, the frame log gives {want[pos]}")
        if any(r["kind"] == "grayscale" and any(r["gs"]) for r in frames[n].values()):
            lit += 1
    if lit < min_lit:
        sys.exit(f"{spi}: {lit} grayscale frames with light, expected at least {min_lit}")
    print(f"{spi}: {len(transfers)} latches of {769 * drivers} bits equal the frame log ({lit} with light)")


main()
