#!/usr/bin/env bash
# Every test: install what is missing, build both presets, run the test suites.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
ctest --preset host -j "$(nproc 2>/dev/null || echo 2)"
