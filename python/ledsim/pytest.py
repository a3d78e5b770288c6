"""The pytest plugin of ledsim: boards as fixtures, and pictures of a failure.

Loaded by its entry point once the package is installed, or with
``pytest -p ledsim.pytest``. Fixtures:

- ``fxstrip``, ``quadchain``: a fresh board at reset from the built image;
- ``ledsim_board``: a board of the image named by the test's parameter
  (``@pytest.mark.parametrize("ledsim_board", ["fxstrip", "path/x.elf"],
  indirect=True)``), else of the first ``--ledsim-image``, else fxstrip;
- ``ledsim_artifacts``: the directory the pictures of failing tests go to.

``--ledsim-image [NAME=]PATH`` (repeatable) replaces the image of the fixture
NAME (default: the file's name without .elf). When a test that used a board
(a fixture, or one given to ``ledsim.expect_frames``) fails, the plugin writes
that board's GIF and timeline into ``ledsim-artifacts/`` next to the JUnit
report (``--junitxml``), else into ``--ledsim-artifacts DIR`` or pytest's
temporary directory, prints their paths with the failure and records them as
the test's properties in the report.

Under pytest-xdist (``-n auto``) each worker is a process of its own: the
fixtures are per test, so every worker makes its own boards. The pictures go
next to the JUnit report the controller writes (one file name per test, so
workers never write the same file), else into each worker's own temporary
directory.
"""

import os
import re

import pytest

import ledsim
from ledsim import _expect

_BOARDS = pytest.StashKey()


def pytest_addoption(parser):
    group = parser.getgroup("ledsim", "the emulated LED board")
    group.addoption("--ledsim-image", action="append", default=[], metavar="[NAME=]PATH",
                    help="image of the fixture NAME (default: the file's name without .elf); repeatable")
    group.addoption("--ledsim-artifacts", default=None, metavar="DIR",
                    help="where a failing test's GIF and timeline go (default: next to --junitxml, "
                         "else pytest's temporary directory)")


def _images(config):
    out = {}
    for spec in config.getoption("ledsim_image"):
        name, sep, path = spec.partition("=")
        if not sep:
            path = spec
            name = os.path.splitext(os.path.basename(spec))[0]
        if not os.path.isfile(path):
            raise pytest.UsageError("--ledsim-image %s: no such file" % spec)
        out[name] = path
    return out


def _image(config, name):
    return _images(config).get(name) or ledsim.image_path(name)


def _track(request, name, board):
    request.node.stash.setdefault(_BOARDS, []).append((name, board))
    return board


@pytest.fixture
def fxstrip(request):
    """A fxstrip board at reset (one driver, the 13 effects)."""
    return _track(request, "fxstrip", ledsim.Board(_image(request.config, "fxstrip")))


@pytest.fixture
def quadchain(request):
    """A quadchain board at reset (four drivers, the test pattern)."""
    return _track(request, "quadchain", ledsim.Board(_image(request.config, "quadchain")))


@pytest.fixture
def ledsim_board(request):
    """A board at reset of the image the test's parameter names (an image name
    or a path), else of the first --ledsim-image, else fxstrip."""
    name = getattr(request, "param", None)
    if name is None:
        given = _images(request.config)
        name = next(iter(given)) if given else "fxstrip"
    label = os.path.splitext(os.path.basename(os.fspath(name)))[0]
    return _track(request, label, ledsim.Board(_image(request.config, os.fspath(name))))


def _artifact_dir(config):
    d = config.getoption("ledsim_artifacts")
    if d is None:
        xml = getattr(config.option, "xmlpath", None)
        if xml:
            d = os.path.join(os.path.dirname(os.path.abspath(xml)), "ledsim-artifacts")
    if d is None:
        factory = getattr(config, "_tmp_path_factory", None)
        d = str(factory.getbasetemp() / "ledsim-artifacts") if factory else "ledsim-artifacts"
    os.makedirs(d, exist_ok=True)
    return d


@pytest.fixture
def ledsim_artifacts(request):
    """The directory a failing test's pictures are written to."""
    return _artifact_dir(request.config)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    _expect.checked_boards.clear()
    yield
    for board in _expect.checked_boards:
        boards = item.stash.setdefault(_BOARDS, [])
        if all(b is not board for _, b in boards):
            boards.append((os.path.splitext(os.path.basename(board.image))[0], board))
    _expect.checked_boards.clear()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when != "call" or not report.failed:
        return
    boards = item.stash.get(_BOARDS, [])
    if not boards:
        return
    d = _artifact_dir(item.config)
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid).strip("_")
    lines = []
    seen = set()
    for name, board in boards:
        if id(board) in seen:
            continue
        seen.add(id(board))
        base = os.path.join(d, "%s-%s" % (stem, name))
        for kind, path, write in (("gif", base + ".gif", board.gif),
                                  ("timeline", base + "-timeline.png", board.timeline)):
            try:
                write(path)
            except Exception as e:  # a picture that cannot be made must not hide the failure
                lines.append("%s %s: not written: %s" % (name, kind, e))
                continue
            lines.append("%s %s: %s" % (name, kind, path))
            item.user_properties.append(("ledsim_%s_%s" % (name, kind), path))
    report.sections.append(("ledsim", "\n".join(lines)))
