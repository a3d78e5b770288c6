# The type stubs describe the compiled module as it is: every public class,
# function and member on one side is on the other, and everything has a docstring.
import ast
import inspect
import os

import ledsim
from ledsim import _ledsim

STUB = os.path.join(os.path.dirname(_ledsim.__file__), "_ledsim.pyi")


def stub_names():
    tree = ast.parse(open(STUB).read())
    top, members = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            top.add(node.name)
            members[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        elif isinstance(node, ast.FunctionDef):
            top.add(node.name)
        elif isinstance(node, (ast.AnnAssign,)) and isinstance(node.target, ast.Name):
            top.add(node.target.id)
    return top, members


def public(obj):
    return {n for n in vars(obj) if not n.startswith("_")}


def test_stubs_match_the_module():
    top, members = stub_names()
    runtime = {n for n in dir(_ledsim) if not n.startswith("_")}
    assert runtime == top
    for name in top:
        obj = getattr(_ledsim, name)
        if inspect.isclass(obj) and not issubclass(obj, BaseException):
            assert public(obj) == {m for m in members[name] if not m.startswith("_")}, name


def test_everything_public_has_a_docstring():
    for name in ledsim.__all__:
        obj = getattr(ledsim, name)
        if isinstance(obj, int):
            continue
        assert (obj.__doc__ or "").strip(), name
        if inspect.isclass(obj) and not issubclass(obj, BaseException):
            for m in public(obj):
                assert (getattr(obj, m).__doc__ or "").strip(), "%s.%s" % (name, m)
