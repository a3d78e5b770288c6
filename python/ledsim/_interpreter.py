"""The interpreter the compiled module is built for, and the check that the
running one is it, made before the module is loaded.

The module is compiled against one interpreter (Debian's /usr/bin/python3
unless the build was configured with another Python_EXECUTABLE), and NumPy
comes from that interpreter's packages. Under any other one (pyenv, conda, a
virtual environment without the system's packages) the import would fail on
the module or on NumPy, saying nothing of what to do; this says it in one
line. setup.py loads this file by its path too, so it imports nothing of the
package, and it keeps to syntax that old interpreters still read.
"""

import os
import platform
import sys
import sysconfig


def here():
    """What identifies the running interpreter."""
    return {
        "python": sys.executable or "python3",
        "version": "%d.%d" % sys.version_info[:2],
        "full_version": platform.python_version(),
        "base_prefix": getattr(sys, "base_prefix", sys.prefix),
        "prefix": sys.prefix,
        "soabi": sysconfig.get_config_var("SOABI") or "",
    }


def built_for(where):
    """What identifies the interpreter a build is for, from the build's
    _where module (or anything with its attributes); None when it does not
    say."""
    python = getattr(where, "PYTHON", None)
    if not python:
        return None
    return {
        "python": python,
        "version": getattr(where, "PYTHON_VERSION", ""),
        "base_prefix": getattr(where, "PYTHON_BASE_PREFIX", ""),
        "soabi": getattr(where, "PYTHON_SOABI", ""),
    }


def same(built, run):
    """Whether the running interpreter is the one the build is for: the same
    installation (a virtual environment of it counts), version and ABI."""
    return (os.path.realpath(run["base_prefix"]) == os.path.realpath(built["base_prefix"])
            and run["version"] == built["version"]
            and (not built["soabi"] or run["soabi"] == built["soabi"]))


def described(run):
    """The running interpreter as the messages name it: its path and version,
    and the installation a virtual environment was made from."""
    if os.path.realpath(run["prefix"]) != os.path.realpath(run["base_prefix"]):
        return "%s (%s, a virtual environment of %s)" % (run["python"], run["full_version"], run["base_prefix"])
    return "%s (%s)" % (run["python"], run["full_version"])


def venv(built):
    return "%s -m venv --system-site-packages" % (built["python"] if built else "/usr/bin/python3")


def wrong_interpreter(built, run, installing=False):
    """The one line for an interpreter the build is not for, else None."""
    if same(built, run):
        return None
    if installing:
        return ("ledsim is built for %s (%s); pip runs under %s: install it from a virtual "
                "environment made with %s" % (built["python"], built["version"], described(run), venv(built)))
    return ("ledsim was built for %s (%s); this is %s: run it with %s, or make a venv with %s"
            % (built["python"], built["version"], described(run), built["python"], venv(built)))


def missing(built, run, what):
    """The one line for a package that the build's interpreter has from
    Debian and the running one does not see."""
    if run["prefix"] != run["base_prefix"]:
        return ("ledsim needs %s, which this virtual environment (%s) does not see: make it with %s"
                % (what, run["prefix"], venv(built)))
    return "ledsim needs %s, which %s does not have" % (what, run["python"])


def check(where):
    """Raises ImportError with one line when the running interpreter is not
    the one the build is for, or does not see NumPy. `where` is the build's
    _where module, or None."""
    built = built_for(where) if where is not None else None
    run = here()
    if built is not None:
        line = wrong_interpreter(built, run)
        if line:
            raise ImportError(line)
    try:
        import numpy  # noqa: F401
    except ImportError:
        line = missing(built, run, "NumPy (Debian's python3-numpy)")
    else:
        return
    raise ImportError(line)
