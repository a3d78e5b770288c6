# A bouncing press that must select once: contacts that come while the
# button's interrupt is still pending raise it only once, so the selector
# moves by one; contacts far enough apart each count (there is no debouncing).
def test_fast_bounce_selects_once(fxstrip):
    fxstrip.run(until_frames=2)
    fxstrip.bounce(3, spacing=2)            # three contacts 2 cycles apart
    fxstrip.run(frames=5)
    assert fxstrip.read("key_flag") == b"\x01"
    assert fxstrip.effect == 1


def test_slow_bounce_selects_three_times(fxstrip):
    fxstrip.run(until_frames=2)
    fxstrip.bounce(3, spacing="1ms")
    fxstrip.run(frames=5)
    assert fxstrip.read("key_flag") == b"\x03"
    # The first contact started the red breathing; the selector reads 3
    # when its cycle ends, and the green one (2) is skipped.
    assert fxstrip.effect == 1
    while fxstrip.effect == 1:
        fxstrip.run(frames=1)
    assert fxstrip.effect == 3
