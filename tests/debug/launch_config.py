#!/usr/bin/env python3
"""The editor's launch configurations (.vscode/launch.json) against ledsim's
stub as the editor would drive them: for each configuration, ledsim serves
the configuration's image, and gdb-multiarch connects as an external
server's client does (target extended-remote), runs the configuration's
launch commands, runs to its entry point, then its restart and reset
commands, and detaches. Every command must be taken without an error.

    launch_config.py LEDSIM SOURCE_DIR FIRMWARE_DIR
"""
import json
import os
import re
import subprocess
import sys
import time

ledsim, source, firmware = sys.argv[1:4]
HANG_GUARD_S = 120  # a bound against a hang, not a speed
failures = []

with open(os.path.join(source, ".vscode", "launch.json")) as f:
    configs = json.load(f)["configurations"]
if not configs:
    failures.append("no configurations")

for c in configs:
    name = c["name"]
    for key, want in (("type", "cortex-debug"), ("servertype", "external"), ("request", "launch")):
        if c.get(key) != want:
            failures.append(f"{name}: {key} is {c.get(key)!r}, not {want!r}")
    image = c["executable"].replace("${workspaceFolder}/build/firmware", firmware)
    server = subprocess.Popen([ledsim, image, "--gdb", "0", "--until-ms", "100"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    port = None
    deadline = time.monotonic() + HANG_GUARD_S
    while port is None and time.monotonic() < deadline:
        line = server.stderr.readline()
        if not line:
            break
        m = re.match(r"gdb: listening on 127\.0\.0\.1:(\d+)$", line.strip())
        if m:
            port = m.group(1)
    if port is None:
        failures.append(f"{name}: ledsim printed no port")
        server.kill()
        continue
    commands = ["set confirm off", "set pagination off", f"target extended-remote :{port}"]
    commands += c.get("overrideLaunchCommands", [])
    commands += [f"break {c['runToEntryPoint']}", "continue", "info registers pc"]
    commands += c.get("overrideRestartCommands", []) + c.get("overrideResetCommands", [])
    commands += ["info registers pc", "detach"]
    argv = [c.get("gdbPath", "gdb-multiarch"), "-q", "-batch", "-nx"]
    for cmd in commands:
        argv += ["-ex", cmd]
    argv.append(image)
    gdb = subprocess.run(argv, capture_output=True, text=True, timeout=HANG_GUARD_S)
    out, err = server.communicate(timeout=HANG_GUARD_S)
    said = gdb.stdout + gdb.stderr
    entry = c["runToEntryPoint"]
    checks = [
        (gdb.returncode == 0, f"gdb exit status {gdb.returncode}"),
        ("Error" not in said and "error" not in said.lower().replace("no error", ""), "an error from gdb"),
        (re.search(rf"Breakpoint 1, {entry} \(\)", said), f"stopped at {entry}"),
        (said.count("core reset: pc ") >= 3, "the monitor resets answered"),
        ("load: the " in err and "nothing to write" in err, "load found the image in place"),
        ("debugger detached" in err, "detached"),
        (server.returncode == 0, f"ledsim exit status {server.returncode}"),
    ]
    for ok, what in checks:
        if not ok:
            failures.append(f"{name}: {what}\n--- gdb:\n{said}\n--- ledsim:\n{err}")

for f in failures:
    print("launch_config: FAILED:", f)
print(f"launch_config: {len(configs)} configurations, {len(failures)} failures")
sys.exit(1 if failures else 0)
