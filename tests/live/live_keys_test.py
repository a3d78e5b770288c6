#!/usr/bin/env python3
"""ledsim's live view as a person uses it: in a real terminal (tmux), with
keys typed by send-keys and the screen read by capture-pane. Every way the
run can end leaves the terminal as it was: settings (stty) and cursor."""
import os
import re
import shlex
import subprocess
import tempfile
import time
import unittest

LEDSIM = os.environ.get("LEDSIM", "build/host/ledsim")
FIRMWARE = os.environ.get("FIRMWARE_DIR", "build/firmware")
FIXTURES = os.environ.get("FIXTURE_DIR", "build/host/tests/sim/fixtures")
FXSTRIP = os.path.join(FIRMWARE, "fxstrip.elf")


def tmux(*args):
    return subprocess.run(["tmux", *args], check=True, capture_output=True, text=True).stdout


class Terminal:
    """A tmux session of its own (own server socket) running one shell command."""

    def __init__(self, command):
        self.dir = tempfile.TemporaryDirectory()
        self.socket = os.path.join(self.dir.name, "tmux")
        self.done = os.path.join(self.dir.name, "done")
        self.before = os.path.join(self.dir.name, "stty.before")
        self.after = os.path.join(self.dir.name, "stty.after")
        script = (f"trap : INT; stty -a > {self.before}; {command}; echo EXIT=$? > {self.done}.tmp; "
                  f"stty -a > {self.after}; mv {self.done}.tmp {self.done}; sleep 60")
        self.t("new-session", "-d", "-s", "live", "-x", "120", "-y", "30", "sh", "-c", script)

    def t(self, *args):
        return tmux("-S", self.socket, *args)

    def keys(self, *keys):
        self.t("send-keys", "-t", "live", *keys)

    def screen(self):
        return self.t("capture-pane", "-p", "-t", "live")

    def wait_for(self, pattern, timeout=10.0):
        end = time.monotonic() + timeout
        while True:
            text = self.screen()
            m = re.search(pattern, text)
            if m:
                return m
            if time.monotonic() > end:
                raise AssertionError(f"no {pattern!r} on the screen:\n{text}")
            time.sleep(0.05)

    def wait_until(self, cond, what, timeout=10.0):
        end = time.monotonic() + timeout
        while not cond():
            if time.monotonic() > end:
                raise AssertionError(f"no {what}:\n{self.screen()}")
            time.sleep(0.05)

    def exit_status(self, timeout=20.0):
        end = time.monotonic() + timeout
        while not os.path.exists(self.done):
            if time.monotonic() > end:
                raise AssertionError("ledsim did not end:\n" + self.screen())
            time.sleep(0.05)
        with open(self.done) as f:
            return int(f.read().strip().removeprefix("EXIT="))

    def settings_restored(self):
        with open(self.before) as a, open(self.after) as b:
            return a.read() == b.read()

    def cursor_visible(self):
        return self.t("display-message", "-p", "-t", "live", "#{cursor_flag}").strip() == "1"

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        self.dir.cleanup()


def status(term):
    """(emulated seconds, the whole status line) from the live view's status."""
    m = term.wait_for(r"(?m)^(?:idle|effect +\d+ \S+) +(\d+\.\d+) s  key_flag \S+  speed \S+.*$")
    return float(m.group(1)), m.group(0)


def ledsim(args):
    return f"{shlex.quote(LEDSIM)} {args}"


class LiveKeys(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.TemporaryDirectory()
        self.addCleanup(self.out.cleanup)
        self.frames = os.path.join(self.out.name, "run.jsonl")
        self.term = Terminal(ledsim(f"{shlex.quote(FXSTRIP)} --live --frames {shlex.quote(self.frames)}"))
        self.addCleanup(self.term.close)
        self.term.wait_for(r"space press  b bounce  p pause  \+/- speed  q quit")

    def test_keys_act_on_the_run_and_q_quits_with_the_summary(self):
        term = self.term
        term.wait_for(r"idle .* key_flag 0  speed 1x")
        term.keys("Space")
        term.wait_for(r"effect  1 breath_fresh_Red .* key_flag 1  speed 1x")

        term.keys("p")
        term.wait_for(r"key_flag 1  speed 1x  PAUSED")
        frozen, _ = status(term)
        time.sleep(0.6)
        self.assertEqual(status(term)[0], frozen, "emulated time stands while paused")
        term.keys("p")
        term.wait_for(r"speed 1x$|speed 1x\s*\n")
        term.wait_until(lambda: status(term)[0] > frozen, "emulated time running again after p")

        for key, speed in [("+", "2x"), ("+", "4x"), ("-", "2x"), ("-", "1x"), ("-", "0.5x")]:
            term.keys(key)
            term.wait_for(rf"speed {re.escape(speed)}\b")

        term.keys("b")  # three contacts during the cycle: 1 + 3
        term.wait_for(r"key_flag 4")

        term.keys("q")
        self.assertEqual(term.exit_status(), 0)
        screen = term.screen()
        self.assertIn("stopped by the q key", screen)
        self.assertIn("button interrupts: 4", screen)
        latched = int(re.search(r"frames: (\d+),", screen).group(1))
        with open(self.frames) as f:
            self.assertEqual(sum(1 for _ in f), latched, "the frame log holds every frame of the run")
        self.assertTrue(term.settings_restored(), "stty settings as before")
        self.assertTrue(term.cursor_visible())


class LiveExits(unittest.TestCase):
    """Each way out leaves the terminal as it was."""

    CASES = [
        # name, command, what to do once the view is up, exit status, text on the screen
        ("end of the run", f"{shlex.quote(FXSTRIP)} --live --until-ms 700", None, 0, "stopped at 700 ms"),
        ("Ctrl-C", f"{shlex.quote(FXSTRIP)} --live", "C-c", 130, "stopped by Ctrl-C"),
        ("SIGTERM", f"{shlex.quote(FXSTRIP)} --live", "TERM", 143, "stopped by SIGTERM"),
        ("q while paused", f"{shlex.quote(FXSTRIP)} --live", "p:PAUSED q", 0, "stopped by the q key"),
        ("fault", f"{shlex.quote(os.path.join(FIXTURES, 'fault_1.elf'))} --live", None, 1, "Default_Handler"),
    ]

    def test_every_exit_restores_the_terminal(self):
        for name, args, action, code, text in self.CASES:
            with self.subTest(name):
                term = Terminal(ledsim(args))
                try:
                    if action == "TERM":
                        term.wait_for(r"key_flag")
                        pid = subprocess.run(["pgrep", "-f", "-n", f"^{re.escape(LEDSIM)} .*--live"],
                                             capture_output=True, text=True).stdout.split()
                        self.assertTrue(pid, "ledsim's process")
                        os.kill(int(pid[0]), 15)
                    elif action:
                        term.wait_for(r"key_flag")
                        for step in action.split():  # a key, and what the view shows once it took it
                            key, _, shown = step.partition(":")
                            term.keys(key)
                            if shown:
                                term.wait_for(shown)
                    self.assertEqual(term.exit_status(), code, term.screen())
                    self.assertIn(text, term.screen())
                    self.assertTrue(term.settings_restored(), "stty settings as before")
                    self.assertTrue(term.cursor_visible(), "cursor shown")
                finally:
                    term.close()

    def test_not_a_terminal_ignores_keys_and_prints_plain_lines(self):
        out = tempfile.NamedTemporaryFile(suffix=".txt", delete=False)
        self.addCleanup(os.unlink, out.name)
        term = Terminal(ledsim(f"{shlex.quote(FXSTRIP)} --live --until-ms 1500 | cat > {out.name}"))
        try:
            # Running: its first plain line is out.
            term.wait_until(lambda: os.path.getsize(out.name) > 0, "line from the run")
            term.keys("Space", "b", "q")
            self.assertEqual(term.exit_status(), 0)
            self.assertTrue(term.settings_restored(), "stty settings untouched")
        finally:
            term.close()
        with open(out.name) as f:
            text = f.read()
        self.assertNotIn("\x1b", text, "no escape codes")
        self.assertRegex(text, r"frame 1  idle +0\.0\d+ s  D1 control")
        self.assertIn("button interrupts: 0", text, "the keys did nothing")
        self.assertIn("stopped at 1500 ms", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
