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

# The interpreter first: the module loads only into the one it was built for
# (ledsim._where.PYTHON), which also has NumPy. Any other gets one ImportError
# that names the interpreter to use.
from . import _interpreter

try:
    from . import _where
except ImportError:  # not from a build tree or a package made from one
    _where = None
_interpreter.check(_where)

import numpy  # noqa: E402,F401  (every array of the API is NumPy's)

from ._ledsim import (  # noqa: E402,F401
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
from ._expect import expect_frames  # noqa: E402,F401
from ._images import image_path  # noqa: E402,F401
from ._version import __version__, __revision__  # noqa: E402,F401  (written by the build)

__all__ = [
    "Board", "Frames", "Frame", "DriverFrame", "Control", "Fault", "decode", "expect_frames",
    "image_path", "ImageError", "OutputError", "CaptureError", "FaultError", "SymbolError",
    "CoverageError", "StopNotReached", "FIRST_FRAME_NUMBER",
]
