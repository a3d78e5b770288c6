#!/usr/bin/env python3
"""Seed corpus of the ELF loader's fuzz target: the real images and malformed
variants of one of them (truncated, wrong class, wrong byte order, wrong
machine and type, program and section tables out of the file, segments
outside flash and RAM, overlapping segments, huge counts and sizes, no
symbols, broken string tables, no vector table).

usage: make_corpus.py OUTDIR IMAGE [IMAGE...]   (the first IMAGE is mutated)
"""
import os
import struct
import sys


def u16(b, off):
    return struct.unpack_from("<H", b, off)[0]


def u32(b, off):
    return struct.unpack_from("<I", b, off)[0]


def put16(b, off, v):
    struct.pack_into("<H", b, off, v & 0xFFFF)


def put32(b, off, v):
    struct.pack_into("<I", b, off, v & 0xFFFFFFFF)


def load_segments(b):
    phoff, phnum = u32(b, 28), u16(b, 44)
    return [phoff + 32 * i for i in range(phnum) if u32(b, phoff + 32 * i) == 1]


def sections(b):
    shoff, shnum = u32(b, 32), u16(b, 48)
    return [shoff + 40 * i for i in range(shnum)]


def symtab(b):
    for sh in sections(b):
        if u32(b, sh + 4) == 2:
            return sh
    raise SystemExit("make_corpus: the image has no symbol table")


def variants(real):
    out = {}

    def mutate(name, fn):
        b = bytearray(real)
        fn(b)
        out[name] = bytes(b)

    for n in (0, 3, 4, 5, 16, 51, 52, 60, len(real) // 2, len(real) - 1):
        out["truncated-%d" % n] = real[:n]
    mutate("class-64", lambda b: b.__setitem__(4, 2))
    mutate("class-none", lambda b: b.__setitem__(4, 0))
    mutate("big-endian", lambda b: b.__setitem__(5, 2))
    mutate("machine-x86", lambda b: put16(b, 18, 3))
    mutate("machine-aarch64", lambda b: put16(b, 18, 183))
    mutate("type-relocatable", lambda b: put16(b, 16, 1))
    mutate("phentsize", lambda b: put16(b, 42, 56))
    mutate("phnum-zero", lambda b: put16(b, 44, 0))
    mutate("phnum-huge", lambda b: put16(b, 44, 0xFFFF))
    mutate("phoff-beyond", lambda b: put32(b, 28, len(b) + 4))
    mutate("phoff-wrap", lambda b: put32(b, 28, 0xFFFFFFF0))
    segs = load_segments(real)
    first = segs[0]
    mutate("segment-outside", lambda b: (put32(b, first + 8, 0x10000000), put32(b, first + 12, 0x10000000)))
    mutate("segment-past-flash", lambda b: put32(b, first + 12, 0x3FFF0))
    mutate("segment-wraps", lambda b: (put32(b, first + 12, 0xFFFFFF00), put32(b, first + 8, 0xFFFFFF00)))
    mutate("segment-filesz-over-memsz", lambda b: put32(b, first + 16, u32(b, first + 20) + 4))
    mutate("segment-offset-beyond", lambda b: put32(b, first + 4, len(b)))
    mutate("segment-offset-wrap", lambda b: put32(b, first + 4, 0xFFFFFFFF))
    mutate("segment-huge", lambda b: (put32(b, first + 16, 0xFFFFFFF0), put32(b, first + 20, 0xFFFFFFF0)))
    mutate("no-vector-table", lambda b: put32(b, first + 12, u32(b, first + 12) + 0x100))
    mutate("no-loadable", lambda b: [put32(b, s, 0) for s in segs])
    if len(segs) > 1:
        second = segs[1]
        mutate("segments-overlap", lambda b: put32(b, second + 12, u32(b, first + 12) + 4))
        mutate("segments-same", lambda b: (put32(b, second + 12, u32(b, first + 12)),
                                           put32(b, second + 16, u32(b, first + 16))))
    mutate("shnum-huge", lambda b: put16(b, 48, 0xFFFF))
    mutate("shoff-beyond", lambda b: put32(b, 32, len(b)))
    mutate("shentsize", lambda b: put16(b, 46, 64))
    mutate("no-symbols", lambda b: (put32(b, 32, 0), put16(b, 48, 0)))
    st = symtab(real)
    mutate("symtab-not-symtab", lambda b: put32(b, st + 4, 1))
    mutate("symtab-size-huge", lambda b: put32(b, st + 20, 0xFFFFFFF0))
    mutate("symtab-size-odd", lambda b: put32(b, st + 20, u32(b, st + 20) - 3))
    mutate("symtab-offset-beyond", lambda b: put32(b, st + 16, len(b)))
    mutate("symtab-link-missing", lambda b: put32(b, st + 24, 0xFFFF))
    mutate("symtab-link-not-strtab", lambda b: put32(b, st + 24, 0))
    strtab = sections(real)[u32(real, st + 24)]
    mutate("strtab-huge", lambda b: put32(b, strtab + 20, 0xFFFFFFF0))
    mutate("strtab-empty", lambda b: put32(b, strtab + 20, 0))
    mutate("strtab-unterminated",
           lambda b: b.__setitem__(slice(u32(b, strtab + 16), u32(b, strtab + 16) + u32(b, strtab + 20)),
                                   b"A" * u32(b, strtab + 20)))
    symoff = u32(real, st + 16)
    mutate("symbol-name-beyond", lambda b: [put32(b, symoff + 16 * i, 0x7FFFFFF0) for i in range(1, 8)])
    out["empty"] = b""
    out["magic-only"] = b"\x7fELF"
    return out


def main():
    if len(sys.argv) < 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0 if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help") else 2)
    outdir, images = sys.argv[1], sys.argv[2:]
    os.makedirs(outdir, exist_ok=True)
    try:
        reals = [open(p, "rb").read() for p in images]
    except OSError as e:
        print("make_corpus: error: %s" % e, file=sys.stderr)
        sys.exit(2)
    if reals[0][:4] != b"\x7fELF" or len(reals[0]) < 52:
        print("make_corpus: error: %s is not an ELF file" % images[0], file=sys.stderr)
        sys.exit(2)
    for path, data in zip(images, reals):
        with open(os.path.join(outdir, "real-" + os.path.basename(path)), "wb") as f:
            f.write(data)
    for name, data in variants(reals[0]).items():
        with open(os.path.join(outdir, name + ".elf"), "wb") as f:
            f.write(data)
    print("%d files in %s" % (len(reals) + len(variants(reals[0])), outdir))


if __name__ == "__main__":
    main()
