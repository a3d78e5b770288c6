#!/usr/bin/env bash
# Every test: install what is missing, build both presets, run the test suites,
# the static analysis and the stack bound of both images.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
ctest --preset host -j "$(nproc 2>/dev/null || echo 2)"
echo "== static analysis"
scripts/lint.sh build/host build/firmware
echo "== stack bound"
for image in fxstrip quadchain; do
  scripts/stack_bound.py build/firmware "$image"
done
