#!/usr/bin/env bash
# Every test: install what is missing, build both presets, run the test suites,
# the static analysis and the stack bound of both images.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
ctest --preset host -j "$(nproc 2>/dev/null || echo 2)"
echo "== the image tests against the optimised build"
ctest --preset release -j "$(nproc 2>/dev/null || echo 2)"
echo "== the Python package installed into a virtual environment (its pytest plugin by entry point)"
scripts/python_venv.sh build/release/venv
echo "== static analysis"
scripts/lint.sh build/host build/firmware
echo "== stack bound (computed), beside the peak measured in the emulator"
peak() { build/host/ledsim "$@" | sed -n 's/^stack peak: \([0-9]*\).*/\1/p'; }
scripts/stack_bound.py build/firmware fxstrip \
  --measured "$(peak build/firmware/fxstrip.elf --effects-once)"
scripts/stack_bound.py build/firmware quadchain \
  --measured "$(peak build/firmware/quadchain.elf --until-ms 1000)"
echo "== deliberate faults, each of which the tests must catch (scripts/mutants.sh)"
scripts/mutants.sh
