# Fails on purpose: docs/python.md runs it to show what a failing test of a
# board reports. One press selects the red breathing (effect 1), and the
# golden log is the blue one's (effect 3).
# Run from the repository's root.
import ledsim

GOLDEN = "tests/golden/fxstrip-effect-03.jsonl"


def test_blue_breathing(fxstrip):
    fxstrip.run(until_frames=2)        # the set-up's two control frames
    fxstrip.press()                    # the first press: effect 1, not 3
    fxstrip.run(until_frames=482)
    ledsim.expect_frames(fxstrip, GOLDEN)
