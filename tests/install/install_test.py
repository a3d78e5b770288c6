#!/usr/bin/env python3
"""The installed tree and the Debian package of a built release tree, made
without rebuilding anything and without installing anything system-wide.

    tests/install/install_test.py --build DIR --source DIR --version X.Y.Z
        --build-type TYPE --maintainer TEXT [--cmake CMAKE] [--cpack CPACK]
        [--python-dir lib/python3/dist-packages] [--keep]

1. `cmake --install DIR --prefix P` into a scratch folder: every file the
   install promises is there (docs/install.md's table).
2. The installed programs run from P, in a folder outside the checkout, with
   none of the variables that point at a build: each answers -V and --version
   with "NAME VERSION (git REVISION, BUILD_TYPE)"; P/bin/ledsim runs the
   installed quadchain image to its first three frames and writes a trace,
   which sigrok-cli decodes with the installed decoder; Debian's python3 with
   PYTHONPATH=P/lib/python3/dist-packages imports ledsim, reads the same
   version, finds the installed image and runs it.
3. Nothing installed names the build tree or the checkout, and no binary
   has a run path.
4. Every installed ELF binary is stripped (no .debug_* section, no symbol
   table) and has a .gnu_debuglink; P/lib/debug/.build-id/NN/REST.debug
   exists for its build-id, holds the debug info, has the same build-id, and
   its name and CRC are the ones the link holds; gdb, told only of
   P/lib/debug, finds ledsim's line table, and finds none without it.
5. `cpack -G DEB` into the scratch folder: the main package's control data
   (name, version, architecture, maintainer, the interpreter and NumPy, the
   Debian package of every library the binaries load), its file list equal
   to the installed tree under /usr without lib/debug, the -dbgsym package's
   equal to lib/debug; the .deb's ledsim unpacked (dpkg-deb -x into the
   scratch folder) is the stripped one and runs.

Prints the sizes of ledsim and of the Python module in the build tree and
installed. Exit status: 0 every check held, 1 one failed, 2 bad arguments.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

TOOLS = ["ledsim", "ledsim-bench", "ledsim-soak", "ledsim-capture-bench"]
PACKAGE_FILES = ["__init__.py", "_expect.py", "_images.py", "_ledsim.pyi", "py.typed", "pytest.py",
                 "_version.py", "_where.py"]
IMAGES = ["fxstrip.elf", "fxstrip.bin", "fxstrip.hex", "quadchain.elf", "quadchain.bin", "quadchain.hex",
          "Varnel.o"]
DECODER_FILES = ["ledlink/__init__.py", "ledlink/pd.py"]
DOC_FILES = ["README.md", "docs/install.md", "docs/ledsim.md", "docs/python.md", "docs/real-board.md",
             "examples/python/conftest.py"]


class Checks:
    def __init__(self):
        self.failed = []

    def check(self, ok, what, detail=""):
        print(("ok    " if ok else "FAIL  ") + what + ("" if ok or not detail else "\n      " + detail))
        if not ok:
            self.failed.append(what)
        return ok


def run(cmd, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    r = subprocess.run(cmd, text=True, **kw)
    return r.returncode, r.stdout


def clean_env(**extra):
    """The environment of a user's shell: nothing pointing at a build."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LEDSIM_FIRMWARE", "LEDSIM_BUILD", "SIGROKDECODE_DIR", "LD_LIBRARY_PATH")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update(extra)
    return env


def sections(path):
    _, out = run(["readelf", "-S", "-W", path])
    return re.findall(r"\]\s+(\.\S+)", out)


def build_id(path):
    _, out = run(["readelf", "-n", path])
    m = re.search(r"Build ID: ([0-9a-f]+)", out)
    return m.group(1) if m else None


def debuglink(path, scratch):
    """(name, CRC) held by the .gnu_debuglink section, or None."""
    dump = os.path.join(scratch, "debuglink.bin")
    status, _ = run(["objcopy", "--dump-section", ".gnu_debuglink=" + dump, path, os.path.join(scratch, "junk")])
    if status != 0 or not os.path.isfile(dump):
        return None
    data = open(dump, "rb").read()
    name = data[:data.index(b"\0")].decode()
    return name, struct.unpack("<I", data[-4:])[0]


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def size(path):
    return os.path.getsize(path)


def mb(n):
    return "%.2f MB" % (n / 1e6)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--build-type", required=True)
    p.add_argument("--maintainer", required=True)
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--cpack", default="cpack")
    p.add_argument("--python-dir", default="lib/python3/dist-packages")
    p.add_argument("--keep", action="store_true", help="keep the scratch folder and print where it is")
    args = p.parse_args()
    build, source = os.path.realpath(args.build), os.path.realpath(args.source)
    if not os.path.isfile(os.path.join(build, "cmake_install.cmake")):
        print("install_test: error: %s is not a configured build tree" % build, file=sys.stderr)
        return 2

    c = Checks()
    scratch = tempfile.mkdtemp(prefix="ledsim-install-")
    try:
        run_checks(c, args, build, source, scratch)
    finally:
        if args.keep:
            print("kept: " + scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if c.failed:
        print("%d checks failed: %s" % (len(c.failed), "; ".join(c.failed)))
        return 1
    print("every check held")
    return 0


def run_checks(c, args, build, source, scratch):
    prefix = os.path.join(scratch, "prefix")
    work = os.path.join(scratch, "work")  # the folder the installed programs run in
    os.makedirs(work)
    env = clean_env()

    # 1. The install.
    status, out = run([args.cmake, "--install", build, "--prefix", prefix])
    if not c.check(status == 0, "cmake --install %s --prefix P" % build, out[-3000:]):
        return
    pkg = os.path.join(prefix, args.python_dir, "ledsim")
    modules = [n for n in os.listdir(pkg) if re.match(r"_ledsim\..*\.so$", n)] if os.path.isdir(pkg) else []
    c.check(len(modules) == 1, "P/%s/ledsim holds the module _ledsim*.so" % args.python_dir, str(modules))
    promised = ([os.path.join("bin", t) for t in TOOLS]
                + [os.path.join(args.python_dir, "ledsim", f) for f in PACKAGE_FILES]
                + [os.path.join("share/ledsim/decoders", f) for f in DECODER_FILES]
                + [os.path.join("share/ledsim/firmware", f) for f in IMAGES]
                + [os.path.join("share/doc/ledsim", f) for f in DOC_FILES])
    missing = [f for f in promised if not os.path.isfile(os.path.join(prefix, f))]
    c.check(not missing, "the %d files promised are installed" % len(promised), "missing: " + ", ".join(missing))
    if missing or len(modules) != 1:
        return
    module = os.path.join(pkg, modules[0])
    installed_elves = [os.path.join(prefix, "bin", t) for t in TOOLS] + [module]

    # 2. The installed programs, from a folder outside the checkout.
    revisions = set()
    for tool in TOOLS:
        for flag in ("--version", "-V"):
            status, out = run([os.path.join(prefix, "bin", tool), flag], cwd=work, env=env)
            m = re.fullmatch(r"%s %s \(git (\S+), %s\)\n" % (re.escape(tool), re.escape(args.version),
                                                             re.escape(args.build_type)), out)
            ok = status == 0 and m is not None and re.fullmatch(r"[0-9a-f]{7,40}(-dirty)?|unknown", m.group(1))
            c.check(bool(ok), "P/bin/%s %s: one line '%s %s (git REVISION, %s)', exit 0"
                    % (tool, flag, tool, args.version, args.build_type), "exit %d: %r" % (status, out))
            if m:
                revisions.add(m.group(1))
    c.check(len(revisions) == 1, "the four tools name one revision", str(sorted(revisions)))

    firmware = os.path.join(prefix, "share/ledsim/firmware")
    vcd = os.path.join(work, "quadchain.vcd")
    status, out = run([os.path.join(prefix, "bin/ledsim"), os.path.join(firmware, "quadchain.elf"),
                       "--until-frames", "3", "--vcd", vcd], cwd=work, env=env)
    # quadchain's set-up: the control data (sent twice), then the test
    # pattern, each a frame of four drivers.
    c.check(status == 0 and "frames: 3, control 2, grayscale 1" in out and "protocol faults: 0" in out
            and "fault: none" in out,
            "P/bin/ledsim P/share/ledsim/firmware/quadchain.elf --until-frames 3: two control frames, "
            "one grayscale frame, no fault, exit 0", "exit %d:\n%s" % (status, out))

    decoders = os.path.join(prefix, "share/ledsim/decoders")
    status, out = run(["sigrok-cli", "-i", vcd, "-P", "ledlink", "-A", "ledlink=grayscale:control"],
                      cwd=work, env=clean_env(SIGROKDECODE_DIR=decoders))
    control = re.findall(r"^ledlink-1: D([1-4]) control: ", out, re.M)
    grayscale = re.findall(r"^ledlink-1: D([1-4]) grayscale: ", out, re.M)
    c.check(status == 0 and sorted(control) == sorted("12341234") and sorted(grayscale) == list("1234"),
            "sigrok-cli with SIGROKDECODE_DIR=P/share/ledsim/decoders decodes the trace with ledlink: "
            "two control frames and one grayscale frame of drivers 1-4", "exit %d:\n%s" % (status, out[-2000:]))

    script = ("import ledsim, os\n"
              "print(ledsim.__version__)\n"
              "print(ledsim.__revision__)\n"
              "print(os.path.realpath(ledsim.__file__))\n"
              "path = ledsim.image_path('quadchain')\n"
              "print(os.path.realpath(path))\n"
              "board = ledsim.Board(path)\n"
              "print(board.run(until_frames=3), [f.kind for f in board.frames])\n")
    status, out = run(["/usr/bin/python3", "-c", script], cwd=work,
                      env=clean_env(PYTHONPATH=os.path.join(prefix, args.python_dir)))
    lines = out.splitlines()
    expected = [args.version, next(iter(revisions)) if len(revisions) == 1 else "?",
                os.path.realpath(os.path.join(pkg, "__init__.py")),
                os.path.realpath(os.path.join(firmware, "quadchain.elf")),
                "until_frames ['control', 'control', 'grayscale']"]
    c.check(status == 0 and lines == expected,
            "PYTHONPATH=P/%s /usr/bin/python3: ledsim.__version__ %s, the tools' revision, the installed "
            "package, image_path('quadchain') the installed image, which runs" % (args.python_dir, args.version),
            "exit %d: got %r, expected %r" % (status, lines, expected))

    # 3. Nothing installed points into the build tree or the checkout (the
    # debug files and the firmware's own DWARF name their sources, by design).
    named = []
    for root, _, files in os.walk(prefix):
        rel = os.path.relpath(root, prefix)
        if rel.startswith("lib/debug") or rel.startswith("share/ledsim/firmware"):
            continue
        for f in files:
            data = open(os.path.join(root, f), "rb").read()
            for tree in {build, source, args.build, args.source}:
                if tree.encode() in data:
                    named.append("%s names %s" % (os.path.join(rel, f), tree))
    c.check(not named, "no installed file names the build tree or the checkout", "; ".join(named))
    with_path = []
    for elf in installed_elves:
        _, out = run(["readelf", "-d", elf])
        if "RPATH" in out or "RUNPATH" in out:
            with_path.append(os.path.basename(elf))
    c.check(not with_path, "no installed binary has a run path", ", ".join(with_path))

    # 4. Stripped binaries, debug files by build-id.
    debug_root = os.path.join(prefix, "lib/debug")
    for elf in installed_elves:
        name = os.path.relpath(elf, prefix)
        secs = sections(elf)
        leftover = [s for s in secs if s.startswith(".debug") or s.startswith(".zdebug") or s == ".symtab"]
        c.check(not leftover, "%s is stripped (no .debug_*, no .symtab)" % name, " ".join(leftover))
        bid = build_id(elf)
        if not c.check(bid is not None, "%s has a build-id" % name):
            continue
        debug = os.path.join(debug_root, ".build-id", bid[:2], bid[2:] + ".debug")
        if not c.check(os.path.isfile(debug), "P/lib/debug/.build-id/%s/%s.debug exists for %s"
                       % (bid[:2], bid[2:], name)):
            continue
        c.check(".debug_info" in sections(debug) and ".symtab" in sections(debug) and build_id(debug) == bid,
                "its debug file holds .debug_info and .symtab under the same build-id",
                "sections %s, build-id %s" % (sections(debug), build_id(debug)))
        link = debuglink(elf, scratch)
        crc = zlib.crc32(open(debug, "rb").read())
        c.check(link == (bid[2:] + ".debug", crc), "its .gnu_debuglink names that file with its CRC",
                "link %r, file %s CRC %#x" % (link, os.path.basename(debug), crc))

    gdb = shutil.which("gdb-multiarch") or shutil.which("gdb")
    if c.check(gdb is not None, "a gdb to read the debug files (gdb-multiarch, scripts/deps.sh)"):
        ledsim = os.path.join(prefix, "bin/ledsim")
        empty = os.path.join(scratch, "no-debug")
        os.makedirs(empty)
        found = {}
        for where in (debug_root, empty):
            _, found[where] = run([gdb, "-batch", "-nx", "-iex", "set debug-file-directory " + where,
                                   "-ex", "info line ledsim_main", ledsim], cwd=work, env=env)
        c.check(re.search(r"Line \d+ of .* starts at address .*ledsim_main", found[debug_root]) is not None,
                "gdb with debug-file-directory P/lib/debug finds ledsim_main's line in P/bin/ledsim",
                found[debug_root][-1500:])
        c.check("starts at address" not in found[empty],
                "gdb without P/lib/debug finds no line table in P/bin/ledsim (the binary holds none)",
                found[empty][-1500:])

    # The figures.
    built = {"ledsim": os.path.join(build, "ledsim"), modules[0]: os.path.join(build, "python/ledsim", modules[0])}
    inst = {"ledsim": os.path.join(prefix, "bin/ledsim"), modules[0]: module}
    print("sizes: build tree -> installed (stripped), debug file")
    for n in built:
        bid = build_id(inst[n])
        debug = os.path.join(debug_root, ".build-id", bid[:2], bid[2:] + ".debug") if bid else None
        dsize = size(debug) if debug and os.path.isfile(debug) else 0
        print("  %-42s %10s -> %9s, %9s" % (n, mb(size(built[n])), mb(size(inst[n])), mb(dsize)))

    # 5. The Debian packages.
    pkgdir = os.path.join(scratch, "packages")
    status, out = run([args.cpack, "-G", "DEB", "-B", pkgdir, "--config", os.path.join(build, "CPackConfig.cmake")],
                      cwd=scratch)
    if not c.check(status == 0, "cpack -G DEB", out[-3000:]):
        return
    _, arch = run(["dpkg", "--print-architecture"])
    arch = arch.strip()
    main_deb = os.path.join(pkgdir, "ledsim_%s_%s.deb" % (args.version, arch))
    dbg_deb = os.path.join(pkgdir, "ledsim-dbgsym_%s_%s.deb" % (args.version, arch))
    made = sorted(n for n in os.listdir(pkgdir) if n.endswith(".deb"))
    if not c.check(made == sorted(map(os.path.basename, [main_deb, dbg_deb])),
                   "cpack writes %s and %s" % (os.path.basename(main_deb), os.path.basename(dbg_deb)), str(made)):
        return

    def field(deb, name):
        _, out = run(["dpkg-deb", "-f", deb, name])
        return out.strip()

    for deb, name in ((main_deb, "ledsim"), (dbg_deb, "ledsim-dbgsym")):
        got = (field(deb, "Package"), field(deb, "Version"), field(deb, "Architecture"), field(deb, "Maintainer"))
        c.check(got == (name, args.version, arch, args.maintainer),
                "%s: Package, Version, Architecture, Maintainer" % os.path.basename(deb), repr(got))
    _, info = run(["dpkg-deb", "-I", main_deb])
    c.check(re.search(r"^\s+\d+ bytes,\s+\d+ lines\s+\*\s+postinst", info, re.M) is not None
            and re.search(r"^\s+\d+ bytes,\s+\d+ lines\s+\*\s+prerm", info, re.M) is not None,
            "ledsim's control archive has its postinst and prerm (the Python files compiled, then cleaned)", info)
    depends = [d.strip() for d in field(main_deb, "Depends").split(",")]
    names = {re.match(r"[^\s(]+", d).group(0) for d in depends}
    # The module is built for Debian's interpreter's minor version only.
    _, py = run(["/usr/bin/python3", "-c", "import sys; print('%d %d' % sys.version_info[:2])"])
    major, minor = map(int, py.split())
    want_py = ["python3 (>= %d.%d)" % (major, minor), "python3 (<< %d.%d)" % (major, minor + 1), "python3-numpy"]
    c.check(all(w in depends for w in want_py), "ledsim depends on %s" % ", ".join(want_py), ", ".join(depends))
    # The library packages, found from the binaries themselves: every NEEDED
    # library, where the loader finds it (ldd), to the Debian package holding it.
    resolved, unknown = {}, []
    for elf in installed_elves:
        _, out = run(["readelf", "-d", elf])
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
        _, ldd = run(["ldd", elf], env=env)
        for so in needed:
            m = re.search(r"^\s*(?:%s => )?(/\S*%s)\s" % (re.escape(so), re.escape(os.path.basename(so))), ldd, re.M)
            if m:
                resolved[so] = m.group(1)
            else:
                unknown.append(so)
    providers = set()
    for so, path in sorted(resolved.items()):
        owner = None
        for candidate in (path, "/usr" + path, os.path.realpath(path)):
            status, out = run(["dpkg", "-S", candidate], stderr=subprocess.DEVNULL)
            if status == 0:
                owner = out.split(":")[0]
                break
        if owner:
            providers.add(owner)
        else:
            unknown.append(so)
    c.check(not unknown and providers <= names,
            "ledsim depends on the package of every library its binaries load (%d: %s)"
            % (len(providers), ", ".join(sorted(providers))),
            "unknown: %s; not in Depends: %s" % (unknown, sorted(providers - names)))

    def listing(deb):
        _, out = run(["dpkg-deb", "-c", deb])
        files = {}
        for line in out.splitlines():
            parts = line.split(None, 5)
            if len(parts) == 6 and parts[0].startswith("-"):
                files[parts[5].lstrip(".")] = int(parts[2])
        return files

    tree = {}
    for root, _, files in os.walk(prefix):
        for f in files:
            path = os.path.join(root, f)
            tree["/usr/" + os.path.relpath(path, prefix)] = size(path)
    main_files, dbg_files = listing(main_deb), listing(dbg_deb)
    want_main = {k: v for k, v in tree.items() if not k.startswith("/usr/lib/debug/")}
    want_dbg = {k: v for k, v in tree.items() if k.startswith("/usr/lib/debug/")}
    c.check(main_files == want_main,
            "dpkg-deb -c ledsim: the installed tree under /usr but lib/debug, the same sizes (%d files)"
            % len(want_main),
            "only in the .deb: %s; only installed: %s; sizes differ: %s"
            % (sorted(set(main_files) - set(want_main)), sorted(set(want_main) - set(main_files)),
               sorted(k for k in main_files if k in want_main and main_files[k] != want_main[k])))
    c.check(dbg_files == want_dbg and len(dbg_files) == len(installed_elves),
            "dpkg-deb -c ledsim-dbgsym: the %d debug files, and nothing else" % len(installed_elves),
            "got %s, expected %s" % (sorted(dbg_files), sorted(want_dbg)))

    unpacked = os.path.join(scratch, "unpacked")
    status, out = run(["dpkg-deb", "-x", main_deb, unpacked])
    packed_ledsim = os.path.join(unpacked, "usr/bin/ledsim")
    if c.check(status == 0 and os.path.isfile(packed_ledsim), "dpkg-deb -x ledsim into the scratch folder", out):
        secs = sections(packed_ledsim)
        c.check(".debug_info" not in secs and ".symtab" not in secs and ".gnu_debuglink" in secs,
                "the .deb's ledsim is the stripped one, with its debug link", " ".join(secs))
        status, out = run([packed_ledsim, "--version"], cwd=work, env=env)
        c.check(status == 0 and out.startswith("ledsim %s (git " % args.version),
                "the .deb's ledsim runs: --version", out)
    elves_in_deb = [k for k in main_files if is_elf(os.path.join(unpacked, k.lstrip("/")))
                    and not k.startswith("/usr/share/ledsim/firmware/")]
    c.check(len(elves_in_deb) == len(installed_elves),
            "the .deb holds the %d host binaries and no other host ELF file" % len(installed_elves),
            str(sorted(elves_in_deb)))


if __name__ == "__main__":
    sys.exit(main())
