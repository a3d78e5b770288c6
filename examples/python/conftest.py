# The examples load the pytest plugin themselves, so that `pytest examples/python`
# works from the build tree as well as with the package installed.
import os

GOLDEN = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "tests", "golden"))
