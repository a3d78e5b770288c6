#!/usr/bin/env python3
"""Compares the pictures docs/ holds with the ones the current build makes,
by their decoded pixels (RGBA), not their bytes: PNG writers of other
versions encode the same picture differently.

    tests/docs/pictures_match.py DOCS_DIR MADE_DIR NAME.png...

Prints one line per picture; for one that differs, its size or how many
pixels differ, where, and by how much; exit status 1 when any differs or is
missing, so that a docs picture older than the build fails the test.
"""
import os
import sys

import numpy as np
from PIL import Image


def pixels(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGBA"), dtype=np.int16)


def compare(docs, made):
    """None when the two decode to the same pixels, else what differs."""
    a, b = pixels(docs), pixels(made)
    if a.shape != b.shape:
        return f"{a.shape[1]}x{a.shape[0]} in docs, {b.shape[1]}x{b.shape[0]} made"
    differ = np.any(a != b, axis=2)
    n = int(differ.sum())
    if n == 0:
        return None
    ys, xs = np.nonzero(differ)
    worst = int(np.abs(a - b).max())
    return (f"{n} of {differ.size} pixels differ, within x {xs.min()}-{xs.max()}, y {ys.min()}-{ys.max()}, "
            f"by up to {worst} of 255 in a channel")


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    docs_dir, made_dir, names = argv[1], argv[2], argv[3:]
    bad = 0
    for name in names:
        docs, made = os.path.join(docs_dir, name), os.path.join(made_dir, name)
        for path in (docs, made):
            if not os.path.exists(path):
                print(f"{name}: missing: {path}")
                bad += 1
                break
        else:
            why = compare(docs, made)
            print(f"{name}: {'same pixels' if why is None else 'DIFFERS: ' + why}")
            bad += why is not None
    if bad:
        print(f"{bad} of {len(names)} pictures differ from the current build's: "
              "scripts/docs_pictures.sh makes them again")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
