#!/usr/bin/env python3
"""ledsim's results for machines, read back as a CI job reads them: the
--summary-json object with Python's json module, a scenario's --junit report
with its xml module. Each expectation is what the run must show by the
images' rules (quadchain: two control frames then one grayscale frame on
four drivers; fxstrip idle: its two control frames only).

    results_read.py LEDSIM FIRMWARE_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ledsim, firmware = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args):
    return subprocess.run([ledsim, *args], capture_output=True, text=True, timeout=300)


with tempfile.TemporaryDirectory() as d:
    # The summary of a clean run, with the link report's figures.
    path = os.path.join(d, "run.json")
    r = run(os.path.join(firmware, "quadchain.elf"), "--until-ms", "300", "--link-report", "--summary-json", path)
    check(r.returncode == 0, f"quadchain run: status {r.returncode}: {r.stderr}")
    s = json.load(open(path))
    check(s["frames"] == 3, f"frames {s['frames']}")
    check(s["frame_kinds"] == {"control": 2, "grayscale": 1}, f"kinds {s['frame_kinds']}")
    check(s["drivers"] == 4, f"drivers {s['drivers']}")
    check(s["cycles"] >= 900000, f"cycles {s['cycles']}")
    check(s["stopped"] == "at 300 ms", f"stopped {s['stopped']!r}")
    check(s["stop_reached"] is True and s["exit_status"] == 0, "stop reached, status 0")
    check(s["protocol_faults"] == 0 and s["fault"] is None, "no faults")
    check(s["timing"] == {"model": "core", "flash_wait": 0, "bus_wait": 0}, f"timing {s['timing']}")
    link = s["link"]
    check(link["expected_bits"] == 4 * 769, f"expected bits {link['expected_bits']}")
    check(link["latches"] == 3 and link["bad_latches"] == 0, "three good latches")
    check([g["kind"] for g in link["latch_groups"]] == ["control", "grayscale"], f"groups {link['latch_groups']}")

    # A frame count that never comes: the object says so, and the status is 3.
    path = os.path.join(d, "short.json")
    r = run(os.path.join(firmware, "quadchain.elf"), "--until-frames", "5", "--summary-json", path)
    check(r.returncode == 3, f"unreached stop: status {r.returncode}")
    s = json.load(open(path))
    check(s["stop_reached"] is False and s["exit_status"] == 3, f"unreached: {s['stop_reached']} {s['exit_status']}")

    # A scenario as JUnit: one testcase per step, the failed one with its
    # message and the picture of the lamps, the step after it skipped.
    scn = os.path.join(d, "idle.scn")
    with open(scn, "w") as f:
        f.write("wait frames 2\nexpect frames 2\nexpect frames 3\nwait 1ms\n")
    report = os.path.join(d, "steps.xml")
    r = run(os.path.join(firmware, "fxstrip.elf"), "--scenario", scn, "--junit", report)
    check(r.returncode == 1, f"failing scenario: status {r.returncode}: {r.stderr}")
    root = ET.parse(report).getroot()
    suites = root.findall("testsuite")
    check(len(suites) == 1 and suites[0].get("name") == scn, f"suites {[x.get('name') for x in suites]}")
    cases = suites[0].findall("testcase")
    check([c.get("line") for c in cases] == ["1", "2", "3"], f"cases {[c.get('line') for c in cases]}")
    check(suites[0].get("tests") == "4" and suites[0].get("failures") == "1" and suites[0].get("skipped") == "1",
          f"counts {suites[0].attrib}")
    failed = [c for c in cases if c.find("failure") is not None]
    check(len(failed) == 1 and failed[0].get("line") == "3", "the third step failed")
    if failed:
        message = failed[0].find("failure").get("message")
        check("2 frames sent, expected 3" in message, f"message {message!r}")
        picture = os.path.join(d, "steps-line3.png")
        check(picture in failed[0].find("failure").text, "the picture named in the failure")
        check(open(picture, "rb").read(8) == b"\x89PNG\r\n\x1a\n", "the picture is a PNG")

    # --junit without a scenario is refused, one line, status 2.
    r = run(os.path.join(firmware, "fxstrip.elf"), "--junit", report)
    check(r.returncode == 2 and r.stderr.count("\n") == 1 and "--scenario" in r.stderr, f"junit alone: {r.stderr!r}")

for f in failures:
    print("results_read: FAILED:", f)
sys.exit(1 if failures else 0)
