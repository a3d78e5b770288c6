# A capture checked against the golden log: the link's three lines as a
# logic analyser records them (here written by the emulator as VCD), decoded
# back into frames and compared with the log made from the rules. A capture
# knows no effects: kinds and values are compared.
import ledsim
from conftest import GOLDEN


def test_quadchain_capture_matches_its_golden_log(quadchain, tmp_path):
    quadchain.run(until_ms=500)
    quadchain.vcd(tmp_path / "capture.vcd")
    capture = ledsim.decode(tmp_path / "capture.vcd")
    assert capture.drivers == 4 and capture.protocol_faults == []
    assert ledsim.expect_frames(capture, GOLDEN + "/quadchain.jsonl") == 3


def test_fxstrip_capture_of_the_red_breathing(fxstrip, tmp_path):
    fxstrip.run(until_frames=1)
    fxstrip.bounce(1, spacing=500)
    fxstrip.run(until_frames=482)
    fxstrip.vcd(tmp_path / "capture.vcd")
    capture = ledsim.decode(tmp_path / "capture.vcd", drivers=1)
    ledsim.expect_frames(capture, GOLDEN + "/fxstrip-effect-01.jsonl")
