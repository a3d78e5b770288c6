# The selector walk: each press during an effect's cycle selects the next one
# when the cycle ends; the press during the 13th returns the selector to idle,
# after which no frame is sent.
def run_until_effect(board, effect, limit=3000):
    for _ in range(limit):
        if board.effect == effect:
            return
        board.run(frames=1)
    raise AssertionError("effect %d never started (running: %d)" % (effect, board.effect))


def test_walk_through_the_13_effects_and_back_to_idle(fxstrip):
    fxstrip.run(until_frames=2)              # the set-up's two control frames
    for effect in range(1, 14):
        fxstrip.press()
        run_until_effect(fxstrip, effect)
        assert fxstrip.read("key_flag")[0] == effect
    fxstrip.press()                          # during the 13th: back to 0
    fxstrip.run(frames=1)
    assert fxstrip.read("key_flag")[0] == 0
    while fxstrip.effect == 13:              # its routine returns after its last frame
        fxstrip.run(until_ms=fxstrip.time_ms + 50)
    sent = len(fxstrip.frames)
    fxstrip.run(until_ms=fxstrip.time_ms + 5000)
    assert len(fxstrip.frames) == sent       # idle: nothing more on the link
    ran = [f.effect for f in fxstrip.frames[2:]]
    assert [e for i, e in enumerate(ran) if i == 0 or ran[i - 1] != e] == list(range(1, 14))
