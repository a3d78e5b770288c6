# quadchain's latched brightness: two control frames at start-up configure the
# four drivers with global brightness 15, 31, 47 and 63 (drivers 1 to 4, all
# three colour groups), and every driver keeps them.
import ledsim


def test_each_driver_latches_its_brightness(quadchain):
    quadchain.run(until_ms=500)
    controls = [f for f in quadchain.frames if f.kind == "control"]
    assert len(controls) == 2
    for frame in controls:
        assert [d.control.BC for d in frame.drivers] == [(15, 15, 15), (31, 31, 31), (47, 47, 47), (63, 63, 63)]
    # And the golden log of its three frames, as ledsim --compare checks it.
    from conftest import GOLDEN
    ledsim.expect_frames(quadchain, GOLDEN + "/quadchain.jsonl")
