"""Builds the wheel from the release preset's build tree.

The module is compiled by CMake (the release preset, target ledsim_python),
not by setuptools: this script refuses, in one line, an interpreter other than
the one the module is built for (or one that does not see Debian's wheel and
NumPy), makes sure the module is built, copies the built
firmware images in beside it (so that the fixtures find them once installed)
and packages <root>/build/release/python/ledsim.
"""
import glob
import importlib.util
import os
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build", "release")
PACKAGE = os.path.join(BUILD, "python", "ledsim")
FIRMWARE = os.path.join(ROOT, "build", "firmware")


def interpreter_rules():
    """python/ledsim/_interpreter.py, loaded by its path (the package itself
    cannot be imported here: its module may not be built yet)."""
    spec = importlib.util.spec_from_file_location("ledsim_interpreter", os.path.join(HERE, "ledsim", "_interpreter.py"))
    rules = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(rules)
    return rules


def recorded_interpreter():
    """The interpreter the module is built for: as the build tree records it,
    else the one the release preset would configure (its cache's
    Python_EXECUTABLE, else Debian's /usr/bin/python3), asked about itself.
    None when there is none to ask."""
    where = os.path.join(PACKAGE, "_where.py")
    if os.path.isfile(where):
        values = {}
        with open(where) as f:
            exec(compile(f.read(), where, "exec"), values)
        if values.get("PYTHON"):
            return {"python": values["PYTHON"], "version": values.get("PYTHON_VERSION", ""),
                    "base_prefix": values.get("PYTHON_BASE_PREFIX", ""), "soabi": values.get("PYTHON_SOABI", "")}
    python = "/usr/bin/python3"
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            m = re.search(r"^Python_EXECUTABLE:[A-Z]+=(.+)$", f.read(), re.M)
            if m:
                python = m.group(1).strip()
    except OSError:
        pass
    if not os.path.isfile(python):
        return None
    ask = ("import sys, sysconfig; print(sys.base_prefix); print('%d.%d' % sys.version_info[:2]); "
           "print(sysconfig.get_config_var('SOABI') or '')")
    base_prefix, version, soabi = subprocess.check_output([python, "-c", ask], text=True).split("\n")[:3]
    return {"python": python, "version": version, "base_prefix": base_prefix, "soabi": soabi}


def check_interpreter():
    """One line and exit status 1, instead of a failure deep in the build
    (no module for this interpreter, no NumPy, "invalid command
    'bdist_wheel'"), when pip runs under another interpreter than the one the
    module is built for, or in a virtual environment without Debian's
    packages."""
    rules = interpreter_rules()
    built, run = recorded_interpreter(), rules.here()
    if built is not None:
        line = rules.wrong_interpreter(built, run, installing=True)
        if line:
            sys.exit(line)
    needed = [("wheel (Debian's python3-wheel)", ("wheel", "setuptools.command.bdist_wheel")),
              ("NumPy (Debian's python3-numpy)", ("numpy",))]
    for what, modules in needed:
        if not any(_found(m) for m in modules):
            sys.exit(rules.missing(built, run, what))


def _found(module):
    """Whether `module` can be imported here (a missing parent package counts as not)."""
    try:
        return importlib.util.find_spec(module) is not None
    except ImportError:
        return False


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


check_interpreter()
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
