# The pytest plugin, run as a user runs it: a test file of their own in a
# fresh directory, pytest with the plugin and a JUnit report.
import json
import os
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import ledsim
from conftest import GOLDEN, cli


def pytest_run(tmp_path, source, *args):
    test = tmp_path / "test_mine.py"
    test.write_text(textwrap.dedent(source))
    # This very package, wherever the test runs from.
    here = os.path.dirname(os.path.dirname(os.path.abspath(ledsim.__file__)))
    path = os.pathsep.join([here] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONPATH=path)
    p = subprocess.run([sys.executable, "-m", "pytest", "-p", "ledsim.pytest", "-p", "no:cacheprovider",
                        "-q", str(test), *map(str, args)], capture_output=True, text=True, cwd=tmp_path, env=env)
    return p.returncode, p.stdout + p.stderr


def test_failing_check_reports_the_first_difference_and_leaves_pictures(tmp_path):
    golden = os.path.join(GOLDEN, "fxstrip-effect-03.jsonl")
    status, out = pytest_run(tmp_path, """
        import ledsim

        def test_blue(fxstrip):
            fxstrip.press(at="frame:1")     # selects effect 1, not 3
            fxstrip.run(until_frames=482)
            ledsim.expect_frames(fxstrip, %r)
        """ % golden, "--junitxml", tmp_path / "reports" / "junit.xml")
    assert status == 1, out
    # The command line's report of the same run.
    _, cli_out, _ = cli(ledsim.image_path("fxstrip"), "--press", "frame:1", "--compare", golden)
    first = [line for line in cli_out.splitlines() if "first difference" in line]
    assert first and first[0].strip() in out
    assert "480 of 482 frames differ" in out
    gif = tmp_path / "reports" / "ledsim-artifacts" / "test_mine.py_test_blue-fxstrip.gif"
    timeline = tmp_path / "reports" / "ledsim-artifacts" / "test_mine.py_test_blue-fxstrip-timeline.png"
    assert gif.read_bytes()[:6] == b"GIF89a"
    assert timeline.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert str(gif) in out and str(timeline) in out
    props = {p.get("name"): p.get("value") for p in ET.parse(tmp_path / "reports" / "junit.xml").iter("property")}
    assert props == {"ledsim_fxstrip_gif": str(gif), "ledsim_fxstrip_timeline": str(timeline)}


def test_passing_test_leaves_nothing(tmp_path):
    status, out = pytest_run(tmp_path, """
        def test_setup(fxstrip, quadchain):
            fxstrip.run(until_frames=2)
            quadchain.run(until_frames=2)
            assert fxstrip.drivers == 1 and quadchain.drivers == 4
        """, "--junitxml", tmp_path / "junit.xml")
    assert status == 0, out
    assert not (tmp_path / "ledsim-artifacts").exists() or not os.listdir(tmp_path / "ledsim-artifacts")


def test_images_from_the_command_line_and_by_parameter(tmp_path):
    quad = ledsim.image_path("quadchain")
    status, out = pytest_run(tmp_path, """
        import pytest

        def test_replaced(fxstrip):
            assert fxstrip.drivers == 4          # --ledsim-image fxstrip=quadchain.elf

        @pytest.mark.parametrize("ledsim_board, drivers", [("quadchain", 4), (%r, 4)], indirect=["ledsim_board"])
        def test_by_parameter(ledsim_board, drivers):
            assert ledsim_board.drivers == drivers
        """ % quad, "--ledsim-image", "fxstrip=" + quad)
    assert status == 0, out
    assert "3 passed" in out
    status, out = pytest_run(tmp_path, "def test_x(fxstrip): pass\n", "--ledsim-image", tmp_path / "none.elf")
    assert status != 0 and "no such file" in out


# Under pytest-xdist (Debian's python3-pytest-xdist) each worker is a process
# of its own with its own boards: every test finds its board at reset,
# whatever its worker ran before, and the marks it leaves reach no other test.
XDIST_TESTS = """
    import json, os
    import pytest

    @pytest.mark.parametrize("n", range(1, 9))
    def test_own_board(fxstrip, quadchain, n, ledsim_artifacts):
        assert fxstrip.cycle == 0 and len(fxstrip.frames) == 0 and fxstrip.presses == 0
        fxstrip.run(until_ms=100)
        assert fxstrip.read("key_flag") == b"\\x00"   # no other test's mark
        fxstrip.write("key_flag", n)
        fxstrip.run(frames=2)
        assert fxstrip.effect == n
        quadchain.run(until_frames=2)
        assert quadchain.drivers == 4 and fxstrip.drivers == 1
        record = {"worker": os.environ["PYTEST_XDIST_WORKER"], "pid": os.getpid(), "n": n,
                  "artifacts": ledsim_artifacts}
        with open(os.path.join(%r, "%%d.json" %% n), "w") as f:
            json.dump(record, f)
    """


def test_under_xdist_every_worker_has_boards_of_its_own(tmp_path):
    import xdist  # noqa: F401  the plugin under test; scripts/deps.sh installs it
    records = tmp_path / "records"
    records.mkdir()
    status, out = pytest_run(tmp_path, XDIST_TESTS % str(records), "-n", "2")
    assert status == 0, out
    assert "8 passed" in out
    got = [json.loads(p.read_text()) for p in sorted(records.iterdir())]
    assert sorted(r["n"] for r in got) == list(range(1, 9))
    # Two workers, each a process of its own, neither of them this one.
    assert {r["worker"] for r in got} == {"gw0", "gw1"}
    pids = {r["pid"] for r in got}
    assert len(pids) == 2 and os.getpid() not in pids
    # Without --junitxml each worker's pictures go to a temporary directory of its own.
    dirs = {r["worker"]: r["artifacts"] for r in got}
    assert dirs["gw0"] != dirs["gw1"]


def test_under_xdist_failures_leave_pictures_and_properties(tmp_path):
    import xdist  # noqa: F401
    status, out = pytest_run(tmp_path, """
        import pytest

        @pytest.mark.parametrize("n", range(4))
        def test_fails(fxstrip, n):
            fxstrip.write("key_flag", 0)
            fxstrip.run(until_frames=3)
            assert fxstrip.effect == 99
        """, "-n", "2", "--junitxml", tmp_path / "reports" / "junit.xml")
    assert status == 1, out
    assert "4 failed" in out
    art = tmp_path / "reports" / "ledsim-artifacts"
    props = {}
    for case in ET.parse(tmp_path / "reports" / "junit.xml").iter("testcase"):
        props[case.get("name")] = {p.get("name"): p.get("value") for p in case.iter("property")}
    assert sorted(props) == ["test_fails[%d]" % n for n in range(4)]
    for n in range(4):
        # One directory next to the report for every worker, one file name per test.
        gif = art / ("test_mine.py_test_fails_%d-fxstrip.gif" % n)
        timeline = art / ("test_mine.py_test_fails_%d-fxstrip-timeline.png" % n)
        assert gif.read_bytes()[:6] == b"GIF89a"
        assert timeline.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert props["test_fails[%d]" % n] == {"ledsim_fxstrip_gif": str(gif),
                                                "ledsim_fxstrip_timeline": str(timeline)}
        assert str(gif) in out
