"""A soak split into shards and merged gives one run's verdict, seed by seed.

    shards.py LEDSIM_SOAK FXSTRIP_ELF

Runs seeds 5 to 11 once side by side and once as three shards (7 seeds over
3 shards: 3, 2 and 2 by the rule seed 5 + i in shard K when i % 3 == K - 1),
merges the shards' JSON reports and compares the merged report with the
single run's, seed by seed; then the merges that must be refused (exit 2,
one line), the incomplete ones (exit 3, naming the missing shard), the ones
with a failed seed (exit 1), and the bad --shard values (exit 2, one line).
"""
import copy
import json
import os
import subprocess
import sys
import tempfile

SOAK, IMAGE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
RUN = ["--time", "20s", "--presses", "20", "--seed", "5", "--jobs", "7"]
# The shard rule applied by hand: seed 5 + i belongs to shard K of 3 when i % 3 == K - 1.
SHARES = {1: [5, 8, 11], 2: [6, 9], 3: [7, 10]}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def soak(*args):
    p = subprocess.run([SOAK, *map(str, args)], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def summary(stdout):
    """The summary's lines but the wall time, which differs from run to run."""
    block = stdout[stdout.rindex("\nseeds  "):]
    return [line for line in block.strip().splitlines() if not line.startswith("wall time")]


def without_wall(seed):
    return {k: v for k, v in seed.items() if k != "wall_seconds"}


def load(path):
    with open(path) as f:
        return json.load(f)


def save(path, report):
    with open(path, "w") as f:
        json.dump(report, f)
    return path


work = tempfile.mkdtemp(prefix="soak-shards-")
os.chdir(work)

# One run over all the seeds.
status, single_out, err = soak(IMAGE, *RUN, "--report-json", "single.json")
check(status == 0, "single run: exit %d: %s" % (status, err))
single = load("single.json")
check([s["seed"] for s in single["seeds"]] == list(range(5, 12)), "single run: seeds 5 to 11")

# The three shards, and their shares.
for k, share in SHARES.items():
    status, out, err = soak(IMAGE, *RUN, "--shard", "%d/3" % k, "--report-json", "s%d.json" % k)
    check(status == 0, "shard %d: exit %d: %s" % (k, status, err))
    report = load("s%d.json" % k)
    check([s["seed"] for s in report["seeds"]] == share, "shard %d: seeds %s" % (k, share))
    check(report["params"]["shard"] == {"index": k, "count": 3}, "shard %d: named in its report" % k)
    reported = [int(line.split()[1]) for line in out.splitlines() if line.startswith("seed    ")]
    check(reported == share, "shard %d: a report per seed of its share, got %s" % (k, reported))
    check(" (shard %d of 3) side by side: %d passed, 0 failed" % (k, len(share)) in out,
          "shard %d: its summary" % k)

# Merged in any order: the single run's verdict, seed by seed.
status, merged_out, err = soak("--merge", "s3.json", "s1.json", "s2.json", "--report-json", "merged.json")
check(status == 0, "merge: exit %d: %s" % (status, err))
merged = load("merged.json")
check(merged["params"] == single["params"], "merge: the single run's parameters")
check(len(merged["seeds"]) == len(single["seeds"]), "merge: as many seeds as the single run")
for m, s in zip(merged["seeds"], single["seeds"]):
    check(without_wall(m) == without_wall(s), "merge: seed %s as the single run has it: %s vs %s" % (s["seed"], m, s))
check(summary(merged_out) == summary(single_out),
      "merge: the single run's summary: %s vs %s" % (summary(merged_out), summary(single_out)))
check(summary(merged_out)[0].endswith("5 to 11 side by side: 7 passed, 0 failed"), "merge: 7 passed")
check([line.split()[1] for line in merged_out.splitlines() if line.startswith("seed ")] ==
      [str(s) for s in range(5, 12)], "merge: a line per seed in order")

# Reports made for the refusals: each from a real one, one thing changed.
s1, s2 = load("s1.json"), load("s2.json")


def changed(name, edit, base=s2):
    report = copy.deepcopy(base)
    edit(report)
    return save(name, report)


def set_seed_field(field, value):
    def edit(r):
        r["seeds"][0][field] = value
    return edit


def set_param(path, value):
    def edit(r):
        node = r["params"]
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return edit


status, _, err = soak(IMAGE, *RUN[:3], "21", *RUN[4:], "--shard", "2/3", "--report-json", "s2-presses.json")
check(status == 0, "shard 2 with 21 presses: exit %d: %s" % (status, err))
with open("text.json", "w") as f:
    f.write("seed 5 passed\n")
with open("cut.json", "w") as f:
    f.write(json.dumps(s1)[:200])

# (name, reports to merge, exit status, a piece of the message or the summary)
CASES = [
    ("overlap: a shard twice", ["s1.json", "s2.json", "s3.json", "s1.json"], 2, "overlap"),
    ("overlap: a copy of a shard", ["s1.json", changed("copy.json", lambda r: None), "s2.json"], 2, "overlap"),
    ("overlap: the whole set and a shard", ["merged.json", "s1.json"], 2, "shard count"),
    ("parameters: presses (a real run)", ["s1.json", "s2-presses.json", "s3.json"], 2, "presses 21, not 20"),
    ("parameters: image", ["s1.json", changed("p-image.json", set_param(["image", "fnv1a64"], "0x0123456789abcdef"))],
     2, "image"),
    ("parameters: duration", ["s1.json", changed("p-time.json", set_param(["cycles"], 90000000))], 2, "duration"),
    ("parameters: time model", ["s1.json", changed("p-model.json", set_param(["time_model", "flash_wait"], 2))],
     2, "time model"),
    ("parameters: power-up seed", ["s1.json", changed("p-power.json", set_param(["power_up"], "0x00000000000000ff"))],
     2, "power-up"),
    ("parameters: clock", ["s1.json", changed("p-clock.json", set_param(["clock_hz"], 48e6))], 2, "clock"),
    ("missing: shard 2", ["s1.json", "s3.json"], 3, "shard 2 of 3 missing (seeds 6, 9)"),
    ("missing: shards 1 and 3", ["s2.json"], 3, "shards 1, 3 of 3 missing (seeds 5, 7, 8, 10, 11)"),
    ("failed: a seed failed", ["s1.json", changed("failed.json", set_seed_field("passed", False)), "s3.json"],
     1, "5 to 11 side by side: 6 passed, 1 failed (6)"),
    ("failed: and a shard missing", ["s1.json", "failed.json"], 1, "4 passed, 1 failed (6), 2 missing (7, 10)"),
    ("malformed: not JSON", ["s1.json", "text.json"], 2, "text.json: not a ledsim-soak report"),
    ("malformed: cut short", ["cut.json", "s2.json"], 2, "cut.json: not a ledsim-soak report"),
    ("malformed: an empty object", ["s1.json", save("empty.json", {})], 2, "empty.json: not a ledsim-soak report"),
    ("malformed: a seed without its verdict",
     ["s1.json", changed("no-passed.json", lambda r: r["seeds"][0].pop("passed"))], 2, "passed"),
    ("malformed: a count that is not one", ["s1.json", changed("neg.json", set_seed_field("cycles", -1))], 2, "cycles"),
    ("malformed: seeds not the shard's share", ["s1.json", changed("short.json", lambda r: r["seeds"].pop())],
     2, "share"),
    ("malformed: no such file", ["s1.json", "none.json"], 2, "none.json"),
    ("malformed: no file at all", [], 2, "merge"),
]
for name, files, want, piece in CASES:
    status, out, err = soak("--merge", *files)
    check(status == want, "%s: exit %d, not %d: %s" % (name, status, want, err.strip()))
    if want == 2:
        check(len(err.splitlines()) == 1, "%s: one error line, got %r" % (name, err))
    check(piece in err or piece in out, "%s: %r in its output: %s%s" % (name, piece, out, err))
    if want == 3:
        check(summary(out)[-1] == "result              INCOMPLETE", "%s: result INCOMPLETE" % name)

# A merge takes reports only; a bad --shard is bad input.
BAD = [
    ("merge with an image", ["--merge", "s1.json", IMAGE]),
    ("merge with run options", ["--merge", "s1.json", "--jobs", "7"]),
    ("shard 0/3", [IMAGE, *RUN, "--shard", "0/3"]),
    ("shard 4/3", [IMAGE, *RUN, "--shard", "4/3"]),
    ("shard 1/0", [IMAGE, *RUN, "--shard", "1/0"]),
    ("shard x", [IMAGE, *RUN, "--shard", "x"]),
    ("shard empty", [IMAGE, *RUN, "--shard", ""]),
    ("shard 1/3/3", [IMAGE, *RUN, "--shard", "1/3/3"]),
    ("shard -1/3", [IMAGE, *RUN, "--shard", "-1/3"]),
    ("shard with no seeds", [IMAGE, "--time", "20s", "--jobs", "3", "--shard", "4/4"]),
    ("report into no directory", [IMAGE, *RUN, "--report-json", "no-such-dir/s.json"]),
]
for name, args in BAD:
    status, out, err = soak(*args)
    check(status == 2 and len(err.splitlines()) == 1 and out == "",
          "%s: exit %d, %d error lines, %d bytes of output: %s" % (name, status, len(err.splitlines()), len(out), err))

print("%d checks failed" % len(failures) if failures else "shards merge to the single run's verdict; %d refusals"
      % (len(CASES) + len(BAD)))
sys.exit(1 if failures else 0)
