#!/usr/bin/env python3
"""Runs the docs' commands as a newcomer would, and checks what they print:
every shell block of README.md and docs/*.md whose fence reads ```sh runnable,
in the order the files hold them, in a scratch clone of the checkout.

    tests/docs/doc_commands.py [--list] [--only FILE:LINE] [--regenerate] SOURCE_DIR

The clone is `git clone` of SOURCE_DIR with the checkout's uncommitted changes
and untracked files laid over it, so that what is tested is what is on disk.
Its build/ is a link to SOURCE_DIR/build: the blocks use the built trees by
the README's paths and nothing is rebuilt. Each block runs in bash with -e and
-o pipefail from the clone's root, HOME a scratch directory, Debian's /usr/bin
first on PATH (the README's machine), COLUMNS=80 and LC_ALL=C.UTF-8. A block
must exit 0, or N when its fence reads ```sh runnable exit=N.

What a block prints is compared with the output blocks that follow it:

  ```text output          what the block wrote to standard output
  ```text output stderr   what it wrote to standard error

An output block belongs to the runnable block above it; prose may stand
between them, another fenced block may not. A block may have one of each. In
an output block a line that is just `...` stands for any number of lines (none
included), and `...` inside a line for any text. Trailing spaces and trailing
blank lines are not compared. Before the comparison both sides are masked:

  <checkout>  the scratch clone and SOURCE_DIR (the same tree to a reader)
  ~           the scratch HOME
  <tmp>       any other path under /tmp
  <port>      the port of a loopback or any-address HOST:PORT
  <time>      pytest's wall-clock time ("in 0.52s")

and the width of a pytest separator line around a placeholder is not
compared. So an output block may hold the placeholder or a real value, which
then is masked too. A block that differs is shown as a unified diff from the
output block as written (numbered by the Markdown file's lines) to what the
command printed, masked; --regenerate writes that into the Markdown file
instead, keeping each line of the block that still matches as it was written.

Other fenced blocks must name what they hold (```sh, ```python, ```text for a
file or a format, ```text illustrative for an output that needs a board, a
display or a person): a fence without an info string is refused, so that no
output is shown unchecked by mistake.

A block that fails is shown with its file and line, the end of its output and
the diffs; the exit status is 1.
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

RUNNABLE = ["sh", "runnable"]
OUTPUT = ["text", "output"]
BLOCK_TIMEOUT_S = 300
ELLIPSIS = "..."


class Block:
    """A runnable block: where its fence is, its text, the status it must exit
    with, and its output blocks by stream."""

    def __init__(self, name, line, text, status):
        self.name, self.line, self.text, self.status = name, line, text, status
        self.outputs = {}  # "stdout" / "stderr" -> OutputBlock

    @property
    def where(self):
        return f"{self.name}:{self.line}"


class OutputBlock:
    """An output block: the line of its fence, its lines as written."""

    def __init__(self, name, line, lines, stream):
        self.name, self.line, self.lines, self.stream = name, line, lines, stream

    @property
    def where(self):
        return f"{self.name}:{self.line}"


def parse(path, name):
    """The runnable blocks of one Markdown file, each with its output blocks."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    last = None  # the runnable block an output block here would belong to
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
        body = lines[i + 1:j]
        where = f"{name}:{i + 1}"
        if not info:
            raise SystemExit(
                f"doc_commands: error: {where}: a fence without an info string: mark an output "
                "```text output (compared with the runnable block above) or ```text illustrative "
                "(one that cannot be made here), or name what the block holds (sh, text, python, ...)")
        if info[:2] == RUNNABLE:
            status = 0
            for word in info[2:]:
                s = re.fullmatch(r"exit=(\d+)", word)
                if not s:
                    raise SystemExit(f"doc_commands: error: {where}: unknown word {word!r} after sh runnable "
                                     "(exit=N is the one taken)")
                status = int(s.group(1))
            last = Block(name, i + 1, "\n".join(body), status)
            found.append(last)
        elif info[:2] == OUTPUT:
            rest = info[2:]
            if rest not in ([], ["stderr"]):
                raise SystemExit(f"doc_commands: error: {where}: text output takes only the word stderr, "
                                 f"not {' '.join(rest)!r}")
            stream = "stderr" if rest else "stdout"
            if last is None:
                raise SystemExit(f"doc_commands: error: {where}: an output block with no ```sh runnable "
                                 "block above it (only prose may stand between them)")
            if stream in last.outputs:
                raise SystemExit(f"doc_commands: error: {where}: a second {stream} output block for "
                                 f"the runnable block at {last.where}")
            last.outputs[stream] = OutputBlock(name, i + 1, body, stream)
        else:
            last = None
        i = j + 1
    return found


def doc_files(source):
    names = ["README.md"] + sorted(
        os.path.join("docs", n) for n in os.listdir(os.path.join(source, "docs")) if n.endswith(".md"))
    return [n for n in names if os.path.exists(os.path.join(source, n))]


# Masking ---------------------------------------------------------------------

class Masks:
    """What legitimately varies from one run to the next, replaced by a
    placeholder on both sides of the comparison."""

    def __init__(self, paths=()):
        # (path, placeholder); longest first, so that a path inside another is
        # named by the inner one.
        self.paths = sorted((t for t in paths if t[0]), key=lambda t: -len(t[0]))

    RULES = [
        (re.compile(r"/tmp/[^\s'\"`:,;()\[\]<>]+"), "<tmp>"),
        (re.compile(r"\b(127\.\d+\.\d+\.\d+|localhost|0\.0\.0\.0|\[::1\]):\d+\b"), r"\1:<port>"),
        (re.compile(r"\bin \d+(\.\d+)?s\b"), "in <time>"),
        (re.compile(r"\bin \d+(\.\d+)?s \(\d+:\d\d:\d\d\)"), "in <time>"),
    ]

    # A separator line of pytest's, centred on a text with a placeholder in
    # it: its width follows the length of what was masked.
    SEPARATOR = re.compile(r"^([-=_])\1* (.*<(?:checkout|home|tmp|port|time)>.*) \1+$")

    def __call__(self, line):
        """The line with what varies replaced by placeholders."""
        for path, name in self.paths:
            line = line.replace(path, name)
        for pattern, repl in self.RULES:
            line = pattern.sub(repl, line)
        return line.rstrip()

    def key(self, line):
        """What is compared of a line: masked, and a separator's width left out."""
        line = self(line)
        return self.SEPARATOR.sub(r"\1\1\1 \2 \1\1\1", line)


def output_lines(text):
    lines = [s.rstrip() for s in text.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


# Comparison ------------------------------------------------------------------

def line_matcher(expected):
    """A function telling whether an actual (masked) line matches one line of
    an output block (masked): equal, or with `...` inside it as any text."""
    if ELLIPSIS not in expected:
        return lambda actual: actual == expected
    pattern = re.compile(".*".join(re.escape(p) for p in expected.split(ELLIPSIS)), re.DOTALL)
    return lambda actual: pattern.fullmatch(actual) is not None


def align(expected, actual, mask):
    """Aligns an output block's lines (as written) with the lines printed.

    Returns (changes, ops): no changes when they match; ops the alignment, in
    order, as ("keep", written line), ("skip", written `...` line), ("sub",
    written line, printed line), ("del", written line) and ("ins", printed
    line). A `...` line takes any number of printed lines; any other written
    line must match one printed line, or else is replaced by one or deleted;
    a printed line left over is inserted. Of two alignments with as many
    changes, the one whose replacements are more alike, then the one that
    keeps more of the written lines, is taken."""
    exp = [mask.key(e) for e in expected]
    act = [mask.key(a) for a in actual]
    shown = [mask(a) for a in actual]
    n, m = len(exp), len(act)
    wild = [e.strip() == ELLIPSIS for e in exp]
    match = [line_matcher(e) for e in exp]
    same = [[not wild[i] and match[i](a) for a in act] for i in range(n)]
    words_e = [set(e.split()) for e in exp]
    words_a = [set(a.split()) for a in act] if n * m <= 400000 else None

    def unlike(i, j):  # 0 (the same words) to 100 (none in common)
        if words_a is None:
            return 100
        e, a = words_e[i], words_a[j]
        return 100 - (100 * len(e & a)) // max(1, len(e | a))

    # Costs: 1 a line that a `...` takes; unit (more than all of those) times
    # 0 to 100 for a replacement by its unlikeness, 100 for an insertion or a
    # deletion; and big (more than all of these together) for each change.
    unit = m + 1
    big = (n + m + 1) * 100 * unit + unit
    add = big + 100 * unit  # an insertion or a deletion

    def sub(i, j):
        return big + unit * unlike(i, j)

    cost = [[0] * (m + 1) for _ in range(n + 1)]
    cost[0] = [add * j for j in range(m + 1)]
    for i in range(1, n + 1):
        row, up = cost[i], cost[i - 1]
        if wild[i - 1]:
            row[0] = up[0]
            for j in range(1, m + 1):
                row[j] = min(up[j], row[j - 1] + 1)
            continue
        row[0] = up[0] + add
        eq = same[i - 1]
        for j in range(1, m + 1):
            row[j] = min(up[j] + add, row[j - 1] + add, up[j - 1] + (0 if eq[j - 1] else sub(i - 1, j - 1)))
    ops = []
    i, j = n, m
    while i > 0 or j > 0:
        c = cost[i][j]
        if i > 0 and wild[i - 1]:
            if j > 0 and cost[i][j - 1] + 1 == c:
                j -= 1  # the `...` takes this printed line
            else:
                ops.append(("skip", expected[i - 1]))
                i -= 1
        elif i > 0 and j > 0 and same[i - 1][j - 1] and cost[i - 1][j - 1] == c:
            ops.append(("keep", expected[i - 1]))
            i, j = i - 1, j - 1
        elif i > 0 and j > 0 and cost[i - 1][j - 1] + sub(i - 1, j - 1) == c:
            ops.append(("sub", expected[i - 1], shown[j - 1]))
            i, j = i - 1, j - 1
        elif j > 0 and cost[i][j - 1] + add == c:
            ops.append(("ins", shown[j - 1]))
            j -= 1
        else:
            ops.append(("del", expected[i - 1]))
            i -= 1
    ops.reverse()
    return cost[n][m] // big, ops


def regenerated(ops):
    """The output block's new lines: what still matches as written, the rest as printed (masked)."""
    return [op[-1] for op in ops if op[0] != "del"]


def numbered_diff(block, new):
    """A unified diff from the output block as written to `new`, its hunks
    numbered by the Markdown file's lines."""
    offset = block.line  # the fence's line: the block's first line is offset + 1
    out = []
    for d in difflib.unified_diff(block.lines, new, fromfile=f"{block.where} (the {block.stream} block as written)",
                                  tofile=f"what the block printed on {block.stream}, masked", lineterm="", n=2):
        h = re.match(r"^@@ -(\d+)(,\d+)? \+(\d+)(,\d+)? @@", d)
        if h:
            d = f"@@ -{int(h.group(1)) + offset}{h.group(2) or ''} +{int(h.group(3)) + offset}{h.group(4) or ''} @@"
        out.append(d)
    return out


# The scratch clone -----------------------------------------------------------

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


def run_block(block, clone, env):
    """(status, stdout, stderr) of one block; status a number or the reason it has none."""
    try:
        r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block.text], cwd=clone, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=BLOCK_TIMEOUT_S)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        return (f"timeout after {BLOCK_TIMEOUT_S} s", (e.stdout or b"").decode(errors="replace"),
                (e.stderr or b"").decode(errors="replace"))


def rewrite(source, changes):
    """Writes new output blocks into the Markdown files: changes maps a file
    name to [(fence line, old line count, new lines)]."""
    for name, edits in changes.items():
        path = os.path.join(source, name)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for fence, count, new in sorted(edits, reverse=True):
            lines[fence:fence + count] = new
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("source", help="the checkout (its build/ holds the built trees)")
    p.add_argument("--list", action="store_true", help="list the runnable blocks and stop")
    p.add_argument("--only", metavar="FILE:LINE", action="append",
                   help="run the block whose fence is at FILE:LINE (repeatable)")
    p.add_argument("--regenerate", "--update", action="store_true",
                   help="rewrite the output blocks that differ from what their commands print now")
    args = p.parse_args()
    source = os.path.realpath(args.source)
    if not os.path.isdir(os.path.join(source, "build")):
        print(f"doc_commands: error: no {source}/build; build the presets first", file=sys.stderr)
        return 2

    todo = [b for name in doc_files(source) for b in parse(os.path.join(source, name), name)]
    if args.only:
        unknown = set(args.only) - {b.where for b in todo}
        if unknown:
            print(f"doc_commands: error: no block marked runnable at {', '.join(sorted(unknown))}", file=sys.stderr)
            return 2
        todo = [b for b in todo if b.where in args.only]
    if not todo:
        print("doc_commands: error: no block marked runnable", file=sys.stderr)
        return 2
    if args.list:
        for b in todo:
            outs = "".join(f", {s} compared with {o.where}" for s, o in sorted(b.outputs.items()))
            status = f", exits {b.status}" if b.status else ""
            print(f"{b.where}: {len(b.text.splitlines())} lines{status}{outs}")
        return 0

    failed, changes, differed = [], {}, False
    with tempfile.TemporaryDirectory(prefix="doc-commands-") as where:
        clone = scratch_clone(source, where)
        home = os.path.join(where, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""),
                   PYTHONDONTWRITEBYTECODE="1", COLUMNS="80", LC_ALL="C.UTF-8", TERM="dumb")
        env.pop("PYTHONPATH", None)
        mask = Masks([(clone, "<checkout>"), (source, "<checkout>"), (home, "~"), (where, "<tmp>")])
        compared = sum(len(b.outputs) for b in todo)
        print(f"{len(todo)} runnable blocks, {compared} output blocks compared, in a scratch clone at {clone}",
              flush=True)
        for k, b in enumerate(todo, 1):
            t0 = time.monotonic()
            status, out, err = run_block(b, clone, env)
            took = time.monotonic() - t0
            head = f"[{k}/{len(todo)}] {b.where}"
            if status != b.status:
                failed.append(b.where)
                want = f", expected {b.status}" if b.status else ""
                print(f"{head}: FAILED (exit {status}{want}, {took:.1f} s)", flush=True)
                print("  the block:\n" + "\n".join("    " + s for s in b.text.splitlines()))
                for stream, text in (("standard output", out), ("standard error", err)):
                    tail = text.splitlines()[-40:]
                    if tail:
                        print(f"  the end of its {stream}:\n" + "\n".join("    " + s for s in tail))
                sys.stdout.flush()
                continue
            diffs = []
            for stream, ob in sorted(b.outputs.items()):
                cost, ops = align(ob.lines, output_lines(out if stream == "stdout" else err), mask)
                if cost:
                    new = regenerated(ops)
                    diffs.append((ob, new))
            if not diffs:
                print(f"{head}: ok ({took:.1f} s)", flush=True)
                continue
            if args.regenerate:
                for ob, new in diffs:
                    changes.setdefault(ob.name, []).append((ob.line, len(ob.lines), new))
                print(f"{head}: regenerated {', '.join(ob.where for ob, _ in diffs)} ({took:.1f} s)", flush=True)
                continue
            failed.append(b.where)
            differed = True
            print(f"{head}: FAILED: what it printed differs from {', '.join(ob.where for ob, _ in diffs)} "
                  f"({took:.1f} s)")
            for ob, new in diffs:
                print("\n".join("  " + d for d in numbered_diff(ob, new)))
            sys.stdout.flush()
    if changes:
        rewrite(source, changes)
        n = sum(len(e) for e in changes.values())
        print(f"rewrote {n} output block{'s' if n != 1 else ''} in {', '.join(sorted(changes))}")
    if failed:
        print(f"{len(failed)} of {len(todo)} blocks failed: {', '.join(failed)}")
        if differed:
            print("(when the change is meant: tests/docs/doc_commands.py --regenerate [--only FILE:LINE] "
                  "SOURCE_DIR rewrites the output blocks)")
        return 1
    if changes:
        print(f"all {len(todo)} runnable blocks ran; the rewritten output blocks are what they print now")
    else:
        print(f"all {len(todo)} runnable blocks ran" + (f", {compared} outputs as shown" if compared else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
