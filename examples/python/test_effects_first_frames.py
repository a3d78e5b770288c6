# Every effect's frames against the rules: k presses during fxstrip's set-up
# start the selector at effect k, and the effect's first cycle must equal the
# golden log written from the effects' rules (tests/golden).
import os

import pytest

import ledsim
from conftest import GOLDEN


def frames_in(log):
    with open(log) as f:
        return sum(1 for line in f if line.strip())  # one driver: one line per frame


@pytest.mark.parametrize("effect", range(1, 14))
def test_first_cycle_of_each_effect(fxstrip, effect):
    golden = os.path.join(GOLDEN, "fxstrip-effect-%02d.jsonl" % effect)
    fxstrip.run(until_frames=1)                  # the first control frame is out
    fxstrip.bounce(effect, spacing=500)          # k contacts, each one handled
    fxstrip.run(until_frames=frames_in(golden))
    ledsim.expect_frames(fxstrip, golden)
