#!/usr/bin/env bash
# Installs the ledsim Python package as the README says (a virtual environment
# that sees Debian's packages, pip install --no-build-isolation, nothing
# downloaded) and runs the examples with that environment's pytest, the
# plugin loaded by its entry point, from outside the repository.
# The environment is made with the interpreter the module is built for: the
# one build/release/python/ledsim/_where.py names (Debian's /usr/bin/python3
# unless the release preset was configured with another Python_EXECUTABLE),
# never whichever python3 comes first on PATH (pyenv, conda).
# Usage: scripts/python_venv.sh [VENV_DIR]   (default build/release/venv)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
venv="${1:-build/release/venv}"
case "$venv" in /*) ;; *) venv="$root/$venv" ;; esac
where=build/release/python/ledsim/_where.py
python=$(sed -n 's/^PYTHON = "\(.*\)"$/\1/p' "$where" 2>/dev/null || true)
python="${python:-/usr/bin/python3}"
echo "python_venv: $venv from $python, the interpreter the module is built for"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install -q --no-build-isolation --no-index ./python
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
env -u PYTHONPATH -u LEDSIM_FIRMWARE "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  --junitxml="$venv/junit-examples.xml" "$root/examples/python"
test -s "$venv/junit-examples.xml"
