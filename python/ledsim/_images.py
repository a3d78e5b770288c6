"""Where the built firmware images are."""

import os

_HERE = os.path.dirname(os.path.abspath(__file__))


def _candidates():
    env = os.environ.get("LEDSIM_FIRMWARE")
    if env:
        yield env
    try:
        from . import _where  # written by the build: its firmware directory
        yield _where.FIRMWARE_DIR
    except ImportError:
        pass
    yield os.path.join(_HERE, "images")  # copied in by pip install


def image_path(name):
    """The path of a built image by name ("fxstrip", "quadchain"), or `name`
    itself when it is a path to a file. Looked up in $LEDSIM_FIRMWARE, in the
    firmware directory of the build the package came from, then among the
    images installed with the package. Raises FileNotFoundError naming where it looked."""
    name = os.fspath(name)
    if os.sep in name or name.endswith(".elf"):
        return name
    looked = []
    for d in _candidates():
        p = os.path.join(d, name + ".elf")
        if os.path.isfile(p):
            return p
        looked.append(d)
    raise FileNotFoundError("no image %r: looked in %s (set LEDSIM_FIRMWARE or build the firmware preset)"
                            % (name + ".elf", ", ".join(looked) or "nowhere"))
