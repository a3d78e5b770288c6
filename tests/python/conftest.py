# Paths the Python tests share: the repository, the command line tool of the
# same build, the golden logs and the emulator's fixture images.
import os
import subprocess

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("LEDSIM_BUILD", os.path.join(ROOT, "build", "release"))
GOLDEN = os.path.join(ROOT, "tests", "golden")


def cli(*args):
    """ledsim of the same build: (exit status, stdout, stderr)."""
    p = subprocess.run([os.path.join(BUILD, "ledsim"), *map(str, args)], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


@pytest.fixture
def fixture_image():
    def find(name):
        path = os.path.join(BUILD, "tests", "sim", "fixtures", name + ".elf")
        if not os.path.isfile(path):
            pytest.fail("fixture image %s missing: build the target sim_fixtures" % path)
        return path
    return find
