# What a board keeps of its run: every frame compactly, or with keep_frames
# only the newest N, numbered as the run numbers them; the line changes and
# coverage counts that vcd() and coverage() are written from; the presses,
# which all reach the run's session.
import re

import pytest

import ledsim
from conftest import cli

FIRST = ledsim.FIRST_FRAME_NUMBER


def fxstrip_run(frames, **keep):
    """fxstrip's red breathing (the press after the set-up's two control
    frames selects effect 1) run to `frames` frames since reset."""
    b = ledsim.Board(ledsim.image_path("fxstrip"), **keep)
    b.press(at="frame:2")
    b.run(until_frames=frames)
    return b


def same_frame(a, b):
    """Two Frame objects hold the same latch, every field of it."""
    assert (a.number, a.cycle, a.start_cycle, a.bits, a.kind, a.effect) == \
        (b.number, b.cycle, b.start_cycle, b.bits, b.kind, b.effect)
    assert (a.channels == b.channels).all()
    for da, db in zip(a.drivers, b.drivers, strict=True):
        assert da.kind == db.kind
        assert (da.bits == db.bits).all()
        if da.kind == "control":
            c, d = da.control, db.control
            assert (c.LSDVLT, c.ESPWM, c.RFRESH, c.TMGRST, c.DSPRPT, c.BC, c.MC, c.write_code) == \
                (d.LSDVLT, d.ESPWM, d.RFRESH, d.TMGRST, d.DSPRPT, d.BC, d.MC, d.write_code)
            assert (c.DC == d.DC).all()


# (image, frames run, frames kept): one kept, a few, more than a mark of the
# line log, and the control frames of the set-up still among those kept.
CASES = [
    ("fxstrip", 300, 1),
    ("fxstrip", 300, 7),
    ("fxstrip", 300, 150),
    ("fxstrip", 300, 299),
    ("quadchain", 3, 2),
]


@pytest.mark.parametrize("image, frames, keep", CASES)
def test_kept_frames_are_the_whole_runs_newest(image, frames, keep):
    def board(**kw):
        b = ledsim.Board(ledsim.image_path(image), **kw)
        if image == "fxstrip":
            b.press(at="frame:2")
            b.run(until_frames=frames)
        else:
            b.run(until_ms=300)  # quadchain sends its three frames and stops
        return b
    whole, kept = board(), board(keep_frames=keep)
    assert len(whole.frames) == frames and len(kept.frames) == keep
    assert kept.cycle == whole.cycle
    # The run's own numbers: frame N is the N-th latch since reset.
    assert [f.number for f in kept.frames] == list(range(FIRST + frames - keep, FIRST + frames))
    for a, b in zip(whole.frames[frames - keep:], kept.frames, strict=True):
        same_frame(a, b)
    assert (kept.frames.cycles() == whole.frames.cycles()[frames - keep:]).all()
    # array(): the rows of the frames kept, positions among the frames kept.
    index = kept.frames.grayscale_index()
    whole_index = whole.frames.grayscale_index()
    newest = whole_index >= frames - keep
    assert list(index) == list(whole_index[newest] - (frames - keep))
    assert (kept.frames.array() == whole.frames.array()[newest]).all()
    for r, i in enumerate(index):
        assert (kept.frames.array()[r] == kept.frames[int(i)].channels).all()


def test_a_long_run_keeps_n_frames_in_bounded_memory():
    # 2000 frames kept 10 at a time: the store holds what 10 frames take,
    # however long the run; with every frame kept it grows by at most 128
    # bytes a frame (one driver).
    small = fxstrip_run(200, keep_frames=10)
    at_200 = small.frames.nbytes
    small.run(until_frames=2000)
    assert len(small.frames) == 10
    assert small.frames[0].number == FIRST + 1990 and small.frames[-1].number == FIRST + 1999
    assert small.frames.nbytes <= 10 * 128 and small.frames.nbytes == at_200
    whole = fxstrip_run(2000, keep_lines=False, coverage=False)
    assert whole.frames.nbytes <= 2000 * 128
    quad = ledsim.Board(ledsim.image_path("quadchain"))
    quad.run(until_ms=300)
    assert quad.frames.nbytes <= len(quad.frames) * 4 * 128
    # The frames and array of the long run are the whole run's newest.
    for a, b in zip(whole.frames[-10:], small.frames, strict=True):
        same_frame(a, b)
    assert (small.frames.array() == whole.frames.array()[-10:]).all()


def test_a_frame_no_longer_kept_raises_index_error():
    b = fxstrip_run(50, keep_frames=5)
    oldest = b.frames[0]
    assert oldest.number == FIRST + 45
    array = b.frames.array()
    before = array.copy()
    b.run(frames=600)  # long enough for the rows let go to be moved out
    # The Frame names its frame still, which is gone: IndexError, saying so.
    assert oldest.number == FIRST + 45
    for read in (lambda: oldest.cycle, lambda: oldest.channels, lambda: oldest.drivers[0].kind):
        with pytest.raises(IndexError, match="frame %d is no longer kept" % (FIRST + 45)):
            read()
    with pytest.raises(IndexError):
        b.frames[5]
    assert b.frames[-5].number == FIRST + 645
    # An array taken before keeps what it had.
    assert (array == before).all()


def undated(text):
    return re.sub(r"\$date.*?\$end", "", text, count=1, flags=re.S)


@pytest.mark.parametrize("markers, frames", [(False, 0), (True, 0), (True, 4), (False, 9)])
def test_vcd_is_the_command_lines_trace_with_its_options(tmp_path, markers, frames):
    b = fxstrip_run(12)
    b.vcd(tmp_path / "py.vcd", markers=markers, frames=frames)
    args = ["--press", "frame:2", "--until-frames", 12, "--vcd", tmp_path / "cli.vcd"]
    if markers:
        args.append("--vcd-markers")
    if frames:
        args += ["--vcd-frames", frames]
    status, _, err = cli(b.image, *args)
    assert status == 0, err
    assert undated((tmp_path / "py.vcd").read_text()) == undated((tmp_path / "cli.vcd").read_text())


def test_vcd_of_the_frames_kept_is_the_end_of_the_command_lines_trace(tmp_path):
    b = fxstrip_run(200, keep_frames=20, keep_lines=True)
    b.vcd(tmp_path / "kept.vcd")
    status, _, err = cli(b.image, "--press", "frame:2", "--until-frames", 200, "--vcd", tmp_path / "cli.vcd")
    assert status == 0, err
    kept, whole = (tmp_path / "kept.vcd").read_text(), (tmp_path / "cli.vcd").read_text()
    stamps = re.findall(r"^#(\d+)$", kept, flags=re.M)
    # #0, then the levels where the trace starts, then the run's own changes.
    assert stamps[0] == "0" and len(stamps) > 3
    # It starts between the latch of the last frame let go and the first
    # clock edge of the first frame kept.
    whole_run = fxstrip_run(200, keep_lines=False, coverage=False)
    start = int(stamps[1]) * 3e6 / 1e9  # 1 ns units at 3 MHz
    assert whole_run.frames[179].cycle < start < whole_run.frames[180].start_cycle == b.frames[0].start_cycle
    tail = "#%s\n" % stamps[2]
    assert tail in whole
    assert kept[kept.index(tail):] == whole[whole.index(tail):]
    # A decoder reads exactly the frames kept from it.
    decoded = ledsim.decode(tmp_path / "kept.vcd")
    assert len(decoded) == 20 and decoded.protocol_faults == []
    for d, f in zip(decoded, b.frames, strict=True):
        assert d.kind == f.kind and (d.channels == f.channels).all()


def test_vcd_and_coverage_are_of_the_run_itself_writes_included(tmp_path):
    # The trace and the coverage are what this run did, a write to RAM in
    # the middle of it included: the selector set to 3 (blue breathing).
    b = ledsim.Board(ledsim.image_path("fxstrip"))
    b.run(until_ms=100)
    b.write("key_flag", 3)
    b.run(frames=30)
    assert b.effect == 3
    b.vcd(tmp_path / "run.vcd")
    decoded = ledsim.decode(tmp_path / "run.vcd")
    assert len(decoded) == len(b.frames) == 32
    for d, f in zip(decoded, b.frames, strict=True):
        assert d.kind == f.kind and (d.channels == f.channels).all()
    b.coverage(tmp_path / "run.info")
    text = (tmp_path / "run.info").read_text()
    entries = {name: int(count) for count, name in re.findall(r"^FNDA:(\d+),(\w+)$", text, flags=re.M)}
    assert entries["breath_fresh_Blue"] >= 1
    assert entries["breath_fresh_Red"] == 0  # never selected


# (Board keywords, method) that cannot be honoured: the error and the
# keyword its message names.
NOT_KEPT = [
    ({"keep_frames": 10}, "vcd", RuntimeError, "keep_lines=True"),
    ({"keep_lines": False}, "vcd", RuntimeError, "keep_lines=True"),
    ({"keep_frames": 10, "keep_lines": False}, "vcd", RuntimeError, "keep_lines=True"),
    ({"keep_frames": 10}, "coverage", ledsim.CoverageError, "coverage=True"),
    ({"coverage": False}, "coverage", ledsim.CoverageError, "coverage=True"),
    ({"keep_frames": 10, "coverage": False}, "coverage", ledsim.CoverageError, "coverage=True"),
]


@pytest.mark.parametrize("keep, method, error, keyword", NOT_KEPT)
def test_what_was_not_kept_is_refused_naming_the_keyword(tmp_path, keep, method, error, keyword):
    b = fxstrip_run(20, **keep)
    with pytest.raises(error, match=re.escape(keyword)):
        getattr(b, method)(tmp_path / "out")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("method, name, option", [("vcd", "o.vcd", "--vcd"), ("coverage", "o.info", "--coverage")])
def test_asked_for_with_keep_frames_they_are_kept(tmp_path, method, name, option):
    # keep_frames larger than the run: the window is the whole run, and the
    # output is the command line's.
    b = fxstrip_run(30, keep_frames=1000, keep_lines=True, coverage=True)
    getattr(b, method)(tmp_path / name)
    status, _, err = cli(b.image, "--press", "frame:2", "--until-frames", 30, option, tmp_path / ("cli-" + name))
    assert status == 0, err
    assert undated((tmp_path / name).read_text()) == undated((tmp_path / ("cli-" + name)).read_text())


@pytest.mark.parametrize("keep_frames, error", [(0, ValueError), (-1, ValueError), ("10", TypeError)])
def test_bad_keep_frames(keep_frames, error):
    with pytest.raises(error):
        ledsim.Board(ledsim.image_path("fxstrip"), keep_frames=keep_frames)


def test_coverage_asked_for_of_an_image_without_a_line_table(fixture_image):
    with pytest.raises(ledsim.CoverageError, match="DWARF"):
        ledsim.Board(fixture_image("fault_2"), coverage=True)
    # Not asked for by name: the board runs, coverage() says why there is none.
    b = ledsim.Board(fixture_image("fault_2"))
    with pytest.raises(ledsim.CoverageError, match="DWARF"):
        b.coverage("unused.info")


def test_every_press_reaches_the_session():
    # Each contact the board takes is counted where the run counts it,
    # whichever call made it; one asked for later counts once taken.
    b = ledsim.Board(ledsim.image_path("fxstrip"))
    b.press(at="frame:2")
    assert b.presses == 0
    b.run(until_frames=3)
    assert b.presses == 1
    b.bounce(3, spacing="1ms")
    b.run(until_ms=b.time_ms + 5)
    assert b.presses == 4
    b.hold()
    b.release()
    b.press(at=b.cycle + 3000)
    b.run(until_cycle=b.cycle + 6000)
    assert b.presses == 6
    # effects_once presses once after the set-up and once in each of the 13 effects.
    once = ledsim.Board(ledsim.image_path("fxstrip"))
    once.run(effects_once=True)
    assert once.presses == 14 == once.interrupts


# ---- every kind of frame given back exactly, from a capture made here ----

def grayscale_bits(values):
    """A grayscale frame: value k in bits 16k..16k+15 (bit 16k + 15 its
    highest), select bit 768 low."""
    bits = [0] * 769
    for k, v in enumerate(values):
        for j in range(16):
            bits[16 * k + j] = (v >> j) & 1
    return bits


def field(bits, low, width, value):
    for j in range(width):
        bits[low + j] = (value >> j) & 1


def control_bits(write_code=0x96, fn=(1, 0, 1, 1, 0), bc=(5, 70, 127), mc=(1, 6, 3), dc=None, rest=0):
    """A control frame: select bit high, the write code in 767..760, the
    function bits LSDVLT..DSPRPT in 370..366, BC in 345 + 7i, MC in 336 + 3i,
    DC in 7i; `rest` fills the bits the driver does not read."""
    bits = [0] * 769
    field(bits, 371, 389, rest)
    bits[768] = 1
    field(bits, 760, 8, write_code)
    for k, name_bit in enumerate((370, 369, 368, 367, 366)):
        bits[name_bit] = fn[k]
    for i in range(3):
        field(bits, 345 + 7 * i, 7, bc[i])
        field(bits, 336 + 3 * i, 3, mc[i])
    for i, v in enumerate(dc if dc is not None else [(5 * i + 3) % 128 for i in range(48)]):
        field(bits, 7 * i, 7, v)
    return bits


def capture(path, frames, pause_after_first_bit=()):
    """Writes a VCD (1 us units: a cycle each at 1 MHz) of `frames`, each a
    list of the drivers' 769 bits, driver 0 nearest: the farthest driver's
    bit 768 is shifted first, driver 0's bit 0 last. Data moves while the
    clock is high, the latch pulses with the clock low. Frame i in
    `pause_after_first_bit` waits 2^32 + 7 cycles after its first clock
    edge. Returns each frame's (first clock edge, latch) cycles."""
    t = 0
    out = ["$timescale 1 us $end", "$scope module link $end", "$var wire 1 D data $end",
           "$var wire 1 C sclk $end", "$var wire 1 L latch $end", "$upscope $end", "$enddefinitions $end",
           "#0", "$dumpvars", "0D", "0C", "0L", "$end"]
    data = 0
    times = []

    def at(step, *changes):
        nonlocal t
        t += step
        out.append("#%d" % t)
        out.extend(changes)

    for i, drivers in enumerate(frames):
        shifted = [b for bits in reversed(drivers) for b in reversed(bits)]
        first = None
        for k, b in enumerate(shifted):
            if b != data:  # the clock high from the bit before (low before the first)
                at(3, "%dD" % b)
                data = b
            if k:
                at(3, "0C")
            at(4, "1C")
            if first is None:
                first = t
                if i in pause_after_first_bit:
                    t += 2 ** 32 + 7
        at(3, "0C")
        at(4, "1L")
        times.append((first, t))
        at(5, "0L")
    at(10)
    path.write_text("\n".join(out) + "\n")
    return times


def test_every_kind_of_frame_is_given_back_bit_for_bit(tmp_path):
    gs = [[(1000 * d + 37 * k) % 65536 for k in range(48)] for d in range(4)]
    odd = control_bits(write_code=0x95, rest=0x5A5A5)  # an ignored frame: a wrong write code
    frames = [
        [control_bits(rest=(1 << 389) - 1 - d) for d in range(4)],        # control, unread bits set
        [grayscale_bits(gs[d]) for d in range(4)],                         # grayscale
        [grayscale_bits(gs[3]), control_bits(bc=(1, 2, 3)), odd, grayscale_bits(gs[0])],  # mixed
        [odd, odd, odd, odd],                                              # ignored only
        [grayscale_bits([65535] * 48)] * 4,                                # after 2^32 cycles
    ]
    times = capture(tmp_path / "c.vcd", frames, pause_after_first_bit={4})
    got = ledsim.decode(tmp_path / "c.vcd", drivers=4, clock=1e6)
    assert len(got) == len(frames) and got.protocol_faults == []
    kinds = {0: "grayscale", 1: "control"}
    shown = [[0] * 48 for _ in range(4)]
    rows = []
    for i, (f, want) in enumerate(zip(got, frames, strict=True)):
        assert f.number == FIRST + i
        assert (f.start_cycle, f.cycle) == times[i]
        assert f.bits == 4 * 769
        for d, (part, bits) in enumerate(zip(f.drivers, want, strict=True)):
            kind = "grayscale" if bits[768] == 0 else ("control" if bits is not odd else "ignored")
            assert part.kind == kind, (i, d)
            assert list(part.bits) == bits, (i, d)
            if kind == "grayscale":
                values = [sum(bits[16 * k + j] << j for j in range(16)) for k in range(48)]
                assert list(part.channels) == values and list(f.channels[d]) == values
                shown[d] = values
            else:
                assert part.channels is None and (f.channels[d] == 0).all()
            if kind == "control":
                c = part.control
                assert c.write_code == 0x96
                assert (c.LSDVLT, c.ESPWM, c.RFRESH, c.TMGRST, c.DSPRPT) == (True, False, True, True, False)
                assert c.MC == (1, 6, 3) and list(c.DC) == [(5 * k + 3) % 128 for k in range(48)]
                assert c.BC == ((1, 2, 3) if i == 2 else (5, 70, 127))
            else:
                assert part.control is None
        if any(bits[768] == 0 for bits in want):
            rows.append((i, [list(s) for s in shown]))
    # array(): one row for each frame in which a driver took grayscale, what
    # every driver shows after it (the mixed frame's others: their last values).
    assert list(got.grayscale_index()) == [i for i, _ in rows]
    assert got.array().tolist() == [r for _, r in rows]
