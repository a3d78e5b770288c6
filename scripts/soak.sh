#!/usr/bin/env bash
# The soak run of fxstrip: by default 10 board-hours at 3 MHz with 10,000
# seeded random presses, every frame checked. Builds the firmware and an
# optimised host build without sanitizers (the soak is a benchmark-style run),
# then runs ledsim-soak with the given options (see ledsim-soak --help), e.g.
#   scripts/soak.sh                       # the full soak
#   scripts/soak.sh --time 10min --seed 7 # a slice
# Environment: FIRMWARE_DIR (build/firmware), SOAK_BUILD (build/soak).
set -euo pipefail
cd "$(dirname "$0")/.."
fw=${FIRMWARE_DIR:-build/firmware}
out=${SOAK_BUILD:-build/soak}
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$fw/fxstrip.elf" ]; then
  cmake --preset firmware -B "$fw" >/dev/null
  cmake --build "$fw" -j "$jobs" >/dev/null
fi
if [ ! -f "$out/build.ninja" ]; then
  cmake --preset host -B "$out" -DCMAKE_BUILD_TYPE=Release -DLEDFW_SANITIZE=OFF \
        -DFIRMWARE_DIR="$PWD/$fw" >/dev/null
fi
cmake --build "$out" -j "$jobs" --target ledsim-soak >/dev/null
exec "$out/ledsim-soak" "$fw/fxstrip.elf" "$@"
