#!/usr/bin/env bash
# Installs the ledsim Python package as the README says (a virtual environment
# that sees Debian's packages, pip install --no-build-isolation, nothing
# downloaded) and runs the examples with that environment's pytest, the
# plugin loaded by its entry point, from outside the repository.
# Usage: scripts/python_venv.sh [VENV_DIR]   (default build/release/venv)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
venv="${1:-build/release/venv}"
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install -q --no-build-isolation --no-index ./python
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
env -u PYTHONPATH -u LEDSIM_FIRMWARE "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider \
  --junitxml="$root/$venv/junit-examples.xml" "$root/examples/python"
test -s "$root/$venv/junit-examples.xml"
