#!/usr/bin/env bash
# Capture benchmark: an optimised host build without sanitizers, then
# ledsim-capture-bench, which makes a synthetic capture (1000 MB unless --size
# says otherwise), times the VCD reader and ledsim --decode on it and prints
# MB/s and peak memory beside their targets. The capture is deleted afterwards.
# Usage: scripts/capture_bench.sh [--size MB] [--dir DIR]
# Exit status: 0 when both targets are met, 1 when one is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"
host="${BENCH_HOST_DIR:-build/bench}"
cmake --preset host -B "$host" -DLEDFW_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$host" -j"$jobs" --target ledsim ledsim-capture-bench >/dev/null
exec "$host/ledsim-capture-bench" --ledsim "$host/ledsim" "$@"
