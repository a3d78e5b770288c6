#!/usr/bin/env bash
# Configures and builds the presets: the target images, the host build (tests
# under ASan and UBSan), the optimised host tools (the ledsim users run) and
# the fuzz targets (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
# The fuzz targets are built (not run) so that one that no longer links fails here.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
