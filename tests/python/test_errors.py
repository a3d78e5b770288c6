# Errors are Python exceptions with the command line's messages.
import os
import signal
import threading
import time

import pytest

import ledsim
from conftest import cli


def cli_error(*args):
    status, _, err = cli(*args)
    assert status == 2
    line = err.strip().splitlines()[-1]
    assert line.startswith("ledsim: error: ")
    return line[len("ledsim: error: "):]


@pytest.mark.parametrize("content", [b"", b"not an elf at all", b"\x7fELF\x01\x01\x01" + b"\0" * 9])
def test_bad_image_is_an_image_error_with_the_command_lines_message(tmp_path, content):
    path = tmp_path / "bad.elf"
    path.write_bytes(content)
    with pytest.raises(ledsim.ImageError) as e:
        ledsim.Board(str(path))
    assert str(e.value) == cli_error(path)
    assert isinstance(e.value, ValueError)


def test_missing_image(tmp_path):
    with pytest.raises(ledsim.ImageError) as e:
        ledsim.Board(str(tmp_path / "none.elf"))
    assert str(e.value) == cli_error(tmp_path / "none.elf")


@pytest.mark.parametrize("at", ["12xs", "-3ms", "frame:", "1e400s"])
def test_bad_press_time_is_a_value_error_with_the_command_lines_message(fxstrip, at):
    with pytest.raises(ValueError) as e:
        fxstrip.press(at=at)
    assert cli_error(fxstrip.image, "--press", at) in str(e.value)


@pytest.mark.parametrize("kwargs", [{"until_ms": -1}, {"until_ms": float("nan")}, {},
                                    {"until_ms": 5, "frames": 2}])
def test_bad_stops_are_value_errors(fxstrip, kwargs):
    with pytest.raises(ValueError):
        fxstrip.run(**kwargs)
    assert fxstrip.cycle == 0


def test_bad_board_arguments(fxstrip):
    with pytest.raises(ValueError):
        ledsim.Board(fxstrip.image, drivers=3)
    with pytest.raises(ValueError):
        ledsim.Board(fxstrip.image, clock=0)
    with pytest.raises(ValueError):
        ledsim.Board(fxstrip.image, timing="fast")


def test_unknown_symbol(fxstrip):
    with pytest.raises(ledsim.SymbolError, match="no_such_thing"):
        fxstrip.symbol("no_such_thing")
    with pytest.raises(KeyError):
        fxstrip.read("no_such_thing")


@pytest.mark.parametrize("addr", [0x0, 0x100, 0x1FFFFFFF, 0x2000FFFF, 0x40004800])
def test_write_outside_ram_is_refused(fxstrip, addr):
    with pytest.raises(ValueError, match="not in RAM"):
        fxstrip.write(addr, b"\x00\x00")
    # The board runs on unchanged.
    fxstrip.run(until_frames=2)
    assert fxstrip.fault is None


def test_read_where_nothing_is_mapped(fxstrip):
    with pytest.raises(ValueError, match="nothing mapped"):
        fxstrip.read(0x30000000, 4)


def test_use_after_a_fault(fixture_image):
    board = ledsim.Board(fixture_image("fault_2"))  # reads an unmapped address
    assert board.run(until_ms=10) == "fault"
    f = board.fault
    assert f is not None and f.address == 0x30000000 and f.cycle <= board.cycle
    assert f.reason and str(f) == f.reason
    for act in (lambda: board.run(frames=1), board.press, lambda: board.write(0x20000000, b"\x01")):
        with pytest.raises(ledsim.FaultError, match="faulted"):
            act()
    # What it did stays readable: it faulted on its second instruction, before
    # touching the stack or the link.
    assert board.stack_peak == 0 and len(board.frames) == 0


def test_output_errors(fxstrip, tmp_path):
    fxstrip.run(until_frames=2)
    with pytest.raises(ledsim.OutputError):
        fxstrip.gif(tmp_path / "no" / "dir" / "a.gif")
    with pytest.raises(ledsim.OutputError):
        fxstrip.frames_log(tmp_path / "a.txt")
    with pytest.raises(ledsim.OutputError):
        ledsim.expect_frames(fxstrip, tmp_path / "missing.jsonl")


def test_bad_capture(tmp_path):
    p = tmp_path / "bad.vcd"
    p.write_text("$timescale 1 ns $end\n$scope module x $end\n")
    with pytest.raises(ledsim.CaptureError):
        ledsim.decode(str(p))


def test_ctrl_c_stops_the_run_and_leaves_the_board_consistent(fxstrip):
    fxstrip.press(at="frame:2")
    timer = threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            fxstrip.run(until_ms=3_600_000)  # an hour of emulated time
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5
    stopped = fxstrip.cycle
    assert 0 < stopped < 3_600_000 * 3000
    n = len(fxstrip.frames)
    assert n > 2 and fxstrip.link_report()["latches"] == n
    # It runs on from where it stopped, to the same frames as a run without the stop.
    fxstrip.run(until_frames=n + 20)
    other = ledsim.Board(fxstrip.image)
    other.press(at="frame:2")
    other.run(until_frames=n + 20)
    assert (other.frames.array() == fxstrip.frames.array()).all()
    assert [f.cycle for f in other.frames] == [f.cycle for f in fxstrip.frames]
