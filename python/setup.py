"""Builds the wheel from the release preset's build tree.

The module is compiled by CMake (the release preset, target ledsim_python),
not by setuptools: this script makes sure it is built, copies the built
firmware images in beside it (so that the fixtures find them once installed)
and packages <root>/build/release/python/ledsim.
"""
import glob
import os
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build", "release")
PACKAGE = os.path.join(BUILD, "python", "ledsim")
FIRMWARE = os.path.join(ROOT, "build", "firmware")


def build_module():
    os.makedirs(os.path.join(BUILD, "python-setuptools"), exist_ok=True)
    if not os.path.isfile(os.path.join(BUILD, "build.ninja")):
        subprocess.check_call(["cmake", "--preset", "release"], cwd=ROOT)
    subprocess.check_call(["cmake", "--build", "--preset", "release", "--target", "ledsim_python"], cwd=ROOT)
    images = os.path.join(PACKAGE, "images")
    os.makedirs(images, exist_ok=True)
    for name in ("fxstrip", "quadchain"):
        src = os.path.join(FIRMWARE, name + ".elf")
        if os.path.isfile(src):
            shutil.copy2(src, images)


class BuildPy(build_py):
    def run(self):
        build_module()
        super().run()


class BinaryDistribution(Distribution):
    def has_ext_modules(self):  # a compiled module: a platform wheel
        return True


def version():
    """The project's version, as the build wrote it into ledsim/_version.py."""
    found = {}
    with open(os.path.join(PACKAGE, "_version.py"), encoding="utf-8") as f:
        exec(f.read(), found)
    return found["__version__"]


os.makedirs(os.path.join(BUILD, "python-setuptools"), exist_ok=True)
built = glob.glob(os.path.join(PACKAGE, "_ledsim*.so")) and os.path.isfile(os.path.join(PACKAGE, "_version.py"))
if os.environ.get("LEDSIM_SKIP_CMAKE") != "1" and not built:
    build_module()

setup(
    version=version(),
    packages=["ledsim"],
    package_dir={"ledsim": os.path.relpath(PACKAGE, HERE)},
    package_data={"ledsim": ["_ledsim*.so", "*.pyi", "py.typed", "images/*.elf"]},
    cmdclass={"build_py": BuildPy},
    distclass=BinaryDistribution,
    zip_safe=False,
    # Nothing written into the source tree.
    # Nor beside the build tree's package: its metadata there would make the
    # build tree's plugin load twice (by entry point and by -p).
    options={"build": {"build_base": os.path.join(BUILD, "python-setuptools")},
             "egg_info": {"egg_base": os.path.relpath(os.path.join(BUILD, "python-setuptools"), HERE)}},
)
