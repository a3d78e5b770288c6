#!/usr/bin/env bash
# The soak run of fxstrip: by default 10 board-hours at 3 MHz with 10,000
# seeded random presses, every frame checked, for as many seeds side by side
# as there are cores (seeds 1, 2, ...). Builds the firmware and the optimised
# host build without sanitizers (the release preset), then runs
# ledsim-soak with the given options (see ledsim-soak --help), e.g.
#   scripts/soak.sh                                 # the full soak, one seed per core
#   scripts/soak.sh --jobs 1                        # seed 1 alone
#   scripts/soak.sh --jobs 4 --time 10min --seed 7  # seeds 7 to 10, a slice each
# Environment: FIRMWARE_DIR (build/firmware), SOAK_BUILD (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
fw=${FIRMWARE_DIR:-build/firmware}
out=${SOAK_BUILD:-build/release}
cores=$(nproc 2>/dev/null || echo 2)
jobs_given=no
for arg in "$@"; do
  case "$arg" in
    -j|-j*|--jobs|--jobs=*) jobs_given=yes ;;
  esac
done
if [ ! -f "$fw/fxstrip.elf" ]; then
  cmake --preset firmware -B "$fw" >/dev/null
  cmake --build "$fw" -j "$cores" >/dev/null
fi
if [ ! -f "$out/build.ninja" ]; then
  cmake --preset release -B "$out" -DFIRMWARE_DIR="$PWD/$fw" >/dev/null
fi
cmake --build "$out" -j "$cores" --target ledsim-soak >/dev/null
if [ "$jobs_given" = no ]; then
  set -- --jobs "$cores" "$@"
fi
exec "$out/ledsim-soak" "$fw/fxstrip.elf" "$@"
