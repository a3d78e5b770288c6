"""The LED board's emulator as a Python module.

    import ledsim
    board = ledsim.Board("build/firmware/fxstrip.elf")
    board.run(until_frames=2)          # the two control frames of the set-up
    board.press()                      # select the red breathing
    board.run(frames=10)
    print(board.frames[-1].channels)   # (drivers, 48) uint16

Board runs a firmware image on the emulated board (the same core, board model
and outputs as the ledsim command); decode() reads a capture of the link
recorded from a real board; expect_frames() checks frames against a golden
frame log as ``ledsim --compare`` does. The pytest plugin (ledsim.pytest)
gives fixtures on top of it.
"""

import numpy  # noqa: F401  (every array of the API is NumPy's)

from ._ledsim import (  # noqa: F401
    FIRST_FRAME_NUMBER,
    Board,
    CaptureError,
    Control,
    CoverageError,
    DriverFrame,
    Fault,
    FaultError,
    Frame,
    Frames,
    ImageError,
    OutputError,
    StopNotReached,
    SymbolError,
    decode,
)
from ._expect import expect_frames  # noqa: F401
from ._images import image_path  # noqa: F401
from ._version import __version__, __revision__  # noqa: F401  (written by the build)

__all__ = [
    "Board", "Frames", "Frame", "DriverFrame", "Control", "Fault", "decode", "expect_frames",
    "image_path", "ImageError", "OutputError", "CaptureError", "FaultError", "SymbolError",
    "CoverageError", "StopNotReached", "FIRST_FRAME_NUMBER",
]
