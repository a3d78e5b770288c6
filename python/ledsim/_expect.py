"""expect_frames: a board's frames (or a capture's) against a golden frame log."""

import os

from ._ledsim import Board, Frames

# Boards checked by expect_frames during the running test (the pytest plugin
# writes their pictures when the test fails).
checked_boards = []


def expect_frames(subject, golden, effects=None):
    """Asserts that the frames of `subject` (a Board, or the Frames of a
    capture from decode()) match the frame log `golden` (the format of
    ``ledsim --frames``), as ``ledsim --compare`` compares them: frame by
    frame and driver by driver, the kind, the values and, unless
    ``effects=False`` (the default for a capture), the running effect.

    Returns the number of frames that matched. Raises AssertionError with the
    command line's report (the first differing frame: number, time, driver,
    channel, expected and actual value, and how many differ).
    """
    __tracebackhide__ = True  # pytest shows the caller's line, not this one
    golden = os.fspath(golden)
    if isinstance(subject, Board):
        checked_boards.append(subject)
        result = subject.frames.compare(golden, effects, subject.cycle)
    elif isinstance(subject, Frames):
        result = subject.compare(golden, effects)
    else:
        raise TypeError("expect_frames: a Board or Frames, not %s" % type(subject).__name__)
    if not result["ok"]:
        raise AssertionError(result["text"].rstrip("\n"))
    return result["expected"]
