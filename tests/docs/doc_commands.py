#!/usr/bin/env python3
"""Runs the docs' commands as a newcomer would: every shell block of README.md
and docs/*.md whose fence reads ```sh runnable, in the order the files hold
them, in a scratch clone of the checkout.

    tests/docs/doc_commands.py [--list] [--only FILE:LINE] SOURCE_DIR

The clone is `git clone` of SOURCE_DIR with the checkout's uncommitted changes
and untracked files laid over it, so that what is tested is what is on disk.
Its build/ is a link to SOURCE_DIR/build: the blocks use the built trees by
the README's paths and nothing is rebuilt. Each block runs in bash with -e and
-o pipefail from the clone's root, HOME a scratch directory, and Debian's
/usr/bin first on PATH (the README's machine). A block that fails is shown
with its file and line and the end of its output; the exit status is 1.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

MARKER = ["sh", "runnable"]
BLOCK_TIMEOUT_S = 300


def blocks(path, name):
    """(line of the fence, text) of each runnable block of one Markdown file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = re.match(r"^(`{3,})(.*)$", lines[i])
        if not m:
            i += 1
            continue
        fence, info = m.group(1), m.group(2).split()
        j = i + 1
        while j < len(lines) and not lines[j].startswith(fence):
            j += 1
        if j == len(lines):
            raise SystemExit(f"doc_commands: error: {name}:{i + 1}: a block that is never closed")
        if info[:2] == MARKER:
            found.append((i + 1, "\n".join(lines[i + 1:j])))
        i = j + 1
    return found


def doc_files(source):
    names = ["README.md"] + sorted(
        os.path.join("docs", n) for n in os.listdir(os.path.join(source, "docs")) if n.endswith(".md"))
    return [n for n in names if os.path.exists(os.path.join(source, n))]


def git(args, cwd, **kw):
    return subprocess.run(["git"] + args, cwd=cwd, check=True, **kw)


def scratch_clone(source, where):
    clone = os.path.join(where, "checkout")
    git(["clone", "-q", "--no-checkout", source, clone], cwd=where)
    head = git(["rev-parse", "HEAD"], cwd=source, capture_output=True, text=True).stdout.strip()
    git(["checkout", "-q", head], cwd=clone)
    # What is on disk: the uncommitted changes, then the untracked files.
    diff = git(["diff", "--binary", "HEAD"], cwd=source, capture_output=True).stdout
    if diff:
        subprocess.run(["git", "apply", "--whitespace=nowarn"], cwd=clone, input=diff, check=True)
    untracked = git(["ls-files", "-z", "--others", "--exclude-standard"], cwd=source,
                    capture_output=True).stdout.split(b"\0")
    for rel in filter(None, (u.decode() for u in untracked)):
        dst = os.path.join(clone, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(os.path.join(source, rel), dst)
    os.symlink(os.path.join(source, "build"), os.path.join(clone, "build"))
    return clone


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("source", help="the checkout (its build/ holds the built trees)")
    p.add_argument("--list", action="store_true", help="list the runnable blocks and stop")
    p.add_argument("--only", metavar="FILE:LINE", help="run the one block whose fence is at FILE:LINE")
    args = p.parse_args()
    source = os.path.realpath(args.source)
    if not os.path.isdir(os.path.join(source, "build")):
        print(f"doc_commands: error: no {source}/build; build the presets first", file=sys.stderr)
        return 2

    todo = [(name, line, text) for name in doc_files(source)
            for line, text in blocks(os.path.join(source, name), name)]
    if args.only:
        todo = [t for t in todo if f"{t[0]}:{t[1]}" == args.only]
    if not todo:
        print("doc_commands: error: no block marked runnable" + (f" at {args.only}" if args.only else ""),
              file=sys.stderr)
        return 2
    if args.list:
        for name, line, text in todo:
            print(f"{name}:{line}: {len(text.splitlines())} lines")
        return 0

    failed = []
    with tempfile.TemporaryDirectory(prefix="doc-commands-") as where:
        clone = scratch_clone(source, where)
        home = os.path.join(where, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""),
                   PYTHONDONTWRITEBYTECODE="1")
        env.pop("PYTHONPATH", None)
        print(f"{len(todo)} runnable blocks, in a scratch clone at {clone}", flush=True)
        for k, (name, line, text) in enumerate(todo, 1):
            t0 = time.monotonic()
            try:
                r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=clone, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   timeout=BLOCK_TIMEOUT_S)
                status, output = r.returncode, r.stdout.decode(errors="replace")
            except subprocess.TimeoutExpired as e:
                status, output = f"timeout after {BLOCK_TIMEOUT_S} s", (e.output or b"").decode(errors="replace")
            took = time.monotonic() - t0
            if status == 0:
                print(f"[{k}/{len(todo)}] {name}:{line}: ok ({took:.1f} s)", flush=True)
                continue
            failed.append(f"{name}:{line}")
            print(f"[{k}/{len(todo)}] {name}:{line}: FAILED (exit {status}, {took:.1f} s)", flush=True)
            print("  the block:\n" + "\n".join("    " + s for s in text.splitlines()))
            tail = output.splitlines()[-40:]
            print("  the end of its output:\n" + "\n".join("    " + s for s in tail), flush=True)
    if failed:
        print(f"{len(failed)} of {len(todo)} blocks failed: {', '.join(failed)}")
        return 1
    print(f"all {len(todo)} runnable blocks ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
