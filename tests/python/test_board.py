# The Board's main paths against the rules of the images and the command line.
import os
import re

import numpy as np
import pytest

import ledsim
from conftest import GOLDEN, cli

# Start-up control data of fxstrip: function bits 1, 0, 1, 1, 1, brightness
# 1, 1, 1, maximum current 3, 3, 3, every dot correction 127.
FX_BITS = (True, False, True, True, True)


def test_reset_sends_two_control_frames_with_the_setup_settings(fxstrip):
    assert fxstrip.cycle == 0 and len(fxstrip.frames) == 0
    assert fxstrip.run(until_frames=2) == "until_frames"
    assert len(fxstrip.frames) == 2
    for f in fxstrip.frames:
        assert f.kind == "control"
        assert f.bits == 769
        c = f.control
        assert (c.LSDVLT, c.ESPWM, c.RFRESH, c.TMGRST, c.DSPRPT) == FX_BITS
        assert c.BC == (1, 1, 1) and c.MC == (3, 3, 3)
        assert c.DC.dtype == np.uint8 and (c.DC == 127).all()
        assert f.drivers[0].channels is None
    assert fxstrip.frames[0].cycle < fxstrip.frames[1].cycle <= fxstrip.cycle
    assert fxstrip.frames[0].number == ledsim.FIRST_FRAME_NUMBER == 1  # frames count from 1
    assert fxstrip.frames[1].number == ledsim.FIRST_FRAME_NUMBER + 1
    assert fxstrip.time_ms == pytest.approx(fxstrip.cycle / 3e3)


def test_both_time_models_send_the_same_frames_the_core_later(fxstrip):
    # The default is the core's instruction timings, as ledsim's --timing.
    one = ledsim.Board(fxstrip.image, timing="one")
    for b in (fxstrip, one):
        b.run(until_frames=2)
        b.press()
        b.run(frames=3)
    assert len(fxstrip.frames) == len(one.frames) == 5
    for c, o in zip(fxstrip.frames, one.frames):
        assert (c.drivers[0].bits == o.drivers[0].bits).all()
        assert c.cycle > o.cycle


def test_idle_selector_sends_nothing_until_a_press(fxstrip):
    fxstrip.run(until_ms=500)
    assert len(fxstrip.frames) == 2 and fxstrip.effect == 0
    fxstrip.press()
    assert fxstrip.run(frames=3) == "frames"
    assert len(fxstrip.frames) == 5
    assert fxstrip.effect == 1
    assert fxstrip.read("key_flag") == b"\x01"
    assert all(f.kind == "grayscale" and f.effect == 1 for f in fxstrip.frames[2:])


def test_red_breathing_lights_red_channels_only(fxstrip):
    fxstrip.run(until_frames=2)
    fxstrip.press()
    fxstrip.run(frames=200)  # well into the rise
    gs = fxstrip.frames[-1].channels[0]
    assert gs.dtype == np.uint16 and gs.shape == (48,)
    assert (gs[0::3] > 0).all() and (gs[0::3] == gs[0]).all()
    assert (gs[1::3] == 0).all() and (gs[2::3] == 0).all()
    leds = fxstrip.leds
    assert leds.shape == (1, 16, 3) and leds.dtype == np.uint16
    assert (leds[0, :, 0] == gs[0]).all()
    assert fxstrip.led(0, 7) == (gs[0], 0, 0)
    with pytest.raises(IndexError):
        fxstrip.led(1, 0)
    with pytest.raises(IndexError):
        fxstrip.led(0, 16)


def test_array_is_every_grayscale_frame_without_copies(fxstrip):
    fxstrip.run(until_frames=2)
    fxstrip.press()
    fxstrip.run(frames=50)
    a = fxstrip.frames.array()
    assert a.shape == (50, 1, 48) and a.dtype == np.uint16
    rows = fxstrip.frames.grayscale_index()
    assert list(rows) == list(range(2, 52))
    for r, i in enumerate(rows):
        assert (a[r] == fxstrip.frames[int(i)].channels).all()
    # Two arrays of the same frames share one buffer; it cannot be written.
    assert np.shares_memory(a, fxstrip.frames.array())
    with pytest.raises(ValueError):
        a[0, 0, 0] = 1
    # Running on leaves an array taken before as it was.
    before = a.copy()
    fxstrip.run(frames=50)
    assert (a == before).all()
    b = fxstrip.frames.array()
    assert b.shape == (100, 1, 48) and (b[:50] == before).all()


def test_frames_index_like_a_sequence(fxstrip):
    # Idle after the set-up: the frame count is never reached, as ledsim
    # (exit 3) says it.
    with pytest.raises(ledsim.StopNotReached, match=r"^stopped by no frame for 60 s \(the frame count was not reached\)$"):
        fxstrip.run(until_frames=4)
    assert len(fxstrip.frames) == 2
    fxstrip.press()
    assert fxstrip.run(until_frames=4) == "until_frames"
    f = fxstrip.frames
    assert f[-1].number == f[3].number
    assert [x.number for x in f[1:3]] == [f[1].number, f[2].number]
    assert [x.cycle for x in f] == list(f.cycles())
    with pytest.raises(IndexError):
        f[4]


def test_quadchain_latches_brightness_per_driver():
    board = ledsim.Board(ledsim.image_path("quadchain"))
    assert board.drivers == 4
    board.run(until_ms=200)
    controls = [f for f in board.frames if f.kind == "control"]
    assert len(controls) == 2
    for f in controls:
        assert f.bits == 4 * 769
        assert [d.control.BC for d in f.drivers] == [(15,) * 3, (31,) * 3, (47,) * 3, (63,) * 3]
    assert board.leds.shape == (4, 16, 3)


def test_write_to_key_flag_selects_an_effect(fxstrip):
    fxstrip.run(until_ms=100)
    fxstrip.write("key_flag", 3)
    assert fxstrip.read("key_flag") == b"\x03"
    fxstrip.run(frames=2)
    assert fxstrip.effect == 3  # blue breathing
    gs = fxstrip.frames[-1].channels[0]
    assert (gs[0::3] == 0).all() and (gs[1::3] == 0).all()
    addr = fxstrip.symbol("key_flag")
    assert 0x20000000 <= addr < 0x20010000
    assert fxstrip.read(addr, 1) == b"\x03"


def test_effects_once_is_the_command_lines_run_byte_for_byte(fxstrip, tmp_path):
    assert fxstrip.run(effects_once=True) == "effects_once"
    fxstrip.frames_log(tmp_path / "py.jsonl")
    status, out, err = cli(fxstrip.image, "--effects-once", "--frames", tmp_path / "cli.jsonl")
    assert status == 0, err
    assert (tmp_path / "py.jsonl").read_bytes() == (tmp_path / "cli.jsonl").read_bytes()
    assert "frames: %d," % len(fxstrip.frames) in out
    assert "stack peak: %d of 512 bytes" % fxstrip.stack_peak in out
    assert fxstrip.effect == 0 and fxstrip.fault is None
    report = fxstrip.link_report()
    status, out, err = cli(fxstrip.image, "--effects-once", "--link-report")
    assert report["text"] in out
    assert report["latches"] == len(fxstrip.frames) and report["bad_latches"] == 0
    assert report["expected_bits"] == 769 and report["protocol_fault_count"] == 0
    # The report's frame numbers are the frames' own: a pause after frame N
    # runs from frame N's latch to frame N + 1's first clock edge.
    by_number = {f.number: f for f in fxstrip.frames}
    assert report["groups"][0]["first"] == fxstrip.frames[0].number
    assert report["groups"][-1]["last"] == fxstrip.frames[-1].number
    assert report["pauses"]
    for p in report["pauses"]:
        after, following = by_number[p["after_frame"]], by_number[p["after_frame"] + 1]
        assert following.start_cycle - after.cycle == p["cycles"]


def test_press_points_and_bounces(fxstrip):
    fxstrip.press(at="frame:2")
    fxstrip.run(until_frames=3)
    assert fxstrip.effect == 1
    fxstrip.bounce(2, spacing="2ms")
    fxstrip.run(until_ms=fxstrip.time_ms + 10)
    assert fxstrip.read("key_flag") == b"\x03"
    fxstrip.hold(at=fxstrip.cycle + 1000)
    assert fxstrip.held
    with pytest.raises(ValueError, match="held"):
        fxstrip.press()
    fxstrip.release()
    fxstrip.run(until_cycle=fxstrip.cycle + 5000)
    assert fxstrip.read("key_flag") == b"\x04"


def test_outputs_are_written(fxstrip, tmp_path):
    fxstrip.press(at="frame:2")
    fxstrip.run(until_frames=40)
    for name, write in (("a.gif", fxstrip.gif), ("t.png", fxstrip.timeline), ("s.png", fxstrip.snapshot),
                        ("f.csv", fxstrip.frames_log), ("l.vcd", fxstrip.vcd), ("c.info", fxstrip.coverage)):
        write(tmp_path / name)
        assert (tmp_path / name).stat().st_size > 0, name
    assert (tmp_path / "a.gif").read_bytes()[:6] == b"GIF89a"
    assert (tmp_path / "t.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert len((tmp_path / "f.csv").read_text().splitlines()) == 41  # header and 40 frames
    assert "SF:" in (tmp_path / "c.info").read_text()


def test_vcd_is_the_command_lines_trace(fxstrip, tmp_path):
    fxstrip.press(at="frame:2")
    fxstrip.run(until_frames=6)
    fxstrip.vcd(tmp_path / "py.vcd")
    status, _, err = cli(fxstrip.image, "--press", "frame:2", "--until-frames", 6, "--vcd", tmp_path / "cli.vcd")
    assert status == 0, err
    # The same trace, apart from the date each was written at.
    def undated(path):
        return re.sub(rb"\$date.*?\$end", b"", path.read_bytes(), count=1, flags=re.S)
    assert b"#" in undated(tmp_path / "py.vcd")
    assert undated(tmp_path / "py.vcd") == undated(tmp_path / "cli.vcd")


def test_capture_decodes_to_the_same_frames(fxstrip, tmp_path):
    fxstrip.press(at="frame:2")
    fxstrip.run(until_frames=10)
    fxstrip.vcd(tmp_path / "c.vcd")
    frames = ledsim.decode(tmp_path / "c.vcd")
    assert len(frames) == 10 and frames.drivers == 1
    for a, b in zip(frames, fxstrip.frames):
        assert a.kind == b.kind and (a.channels == b.channels).all()
        assert a.effect == 0  # a recording knows no effect
    fxstrip.frames_log(tmp_path / "run.jsonl")
    assert ledsim.expect_frames(frames, tmp_path / "run.jsonl") == 10


def test_two_boards_at_once_in_threads():
    import threading
    path = ledsim.image_path("fxstrip")
    boards = [ledsim.Board(path) for _ in range(2)]
    for b in boards:
        b.press(at="frame:2")
    threads = [threading.Thread(target=b.run, kwargs={"until_frames": 600}) for b in boards]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    alone = ledsim.Board(path)
    alone.press(at="frame:2")
    alone.run(until_frames=600)
    for b in boards:
        assert b.cycle == alone.cycle
        assert (b.frames.array() == alone.frames.array()).all()


def test_one_board_is_not_run_from_two_threads_at_once(fxstrip):
    import threading
    fxstrip.press(at="frame:2")
    errors = []
    t = threading.Thread(target=lambda: fxstrip.run(until_ms=200000))
    t.start()
    try:
        while fxstrip.cycle == 0 and t.is_alive():  # until the run has begun
            pass
        try:
            fxstrip.press()
        except RuntimeError as e:
            errors.append(str(e))
        running = t.is_alive()
    finally:
        t.join()
    assert running, "the run ended before the press: make it longer"
    assert errors and "another thread" in errors[0]


@pytest.mark.parametrize("method, option, name", [
    ("gif", "--gif", "o.gif"),
    ("timeline", "--timeline", "o.png"),
    ("snapshot", "--snapshot", "o.png"),
    ("frames_log", "--frames", "o.csv"),
    ("coverage", "--coverage", "o.info"),
])
def test_outputs_equal_the_command_lines(fxstrip, tmp_path, method, option, name):
    fxstrip.press(at="frame:2")
    fxstrip.press(at="400ms")
    fxstrip.run(until_frames=60)
    (tmp_path / "py").mkdir()
    (tmp_path / "cli").mkdir()
    getattr(fxstrip, method)(tmp_path / "py" / name)
    status, _, err = cli(fxstrip.image, "--press", "frame:2", "--press", "400ms", "--until-frames", 60,
                         option, tmp_path / "cli" / name)
    assert status == 0, err
    assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()


def test_frames_read_while_another_thread_runs_the_board(fxstrip):
    import threading
    fxstrip.press(at="frame:2")
    t = threading.Thread(target=fxstrip.run, kwargs={"until_frames": 3000})
    t.start()
    while fxstrip.cycle == 0 and t.is_alive():  # until the run has begun
        pass
    seen = 0
    reads = 0  # reads of a count the run had not reached yet
    while t.is_alive():
        n = len(fxstrip.frames)
        if n:
            last = fxstrip.frames[n - 1]
            assert last.kind in ("control", "grayscale") and last.bits == 769
            assert fxstrip.frames.array().shape[0] <= len(fxstrip.frames)
        if n < 3000:
            reads += 1
        seen = max(seen, n)
    t.join()
    assert len(fxstrip.frames) == 3000 and seen <= 3000
    assert reads > 0, "no read while the run was going: make it longer"
    assert seen > 0, "the frames were never seen while the run was going"
