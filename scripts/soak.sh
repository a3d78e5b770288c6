#!/usr/bin/env bash
# The soak run of fxstrip: by default 10 board-hours at 3 MHz with 10,000
# seeded random presses, every frame checked, for as many seeds side by side
# as there are cores (seeds 1, 2, ...). Builds the firmware and the optimised
# host build without sanitizers (the release preset), then runs
# ledsim-soak with the given options (see ledsim-soak --help), e.g.
#   scripts/soak.sh                                 # the full soak, one seed per core
#   scripts/soak.sh --jobs 1                        # seed 1 alone
#   scripts/soak.sh --jobs 4 --time 10min --seed 7  # seeds 7 to 10, a slice each
#   scripts/soak.sh --jobs 64 --shard 2/4 --report-json s2.json  # seeds 2, 6, ..., 62
#   scripts/soak.sh --merge s1.json s2.json s3.json s4.json      # the shards' verdict
# Environment: FIRMWARE_DIR (build/firmware), SOAK_BUILD (build/release).
set -euo pipefail
# The checkout's builds, but the caller's directory stays: report files given
# as relative paths are the caller's.
root=$(cd "$(dirname "$0")/.." && pwd)
fw=${FIRMWARE_DIR:-build/firmware}
out=${SOAK_BUILD:-build/release}
case "$fw" in /*) ;; *) fw="$root/$fw" ;; esac
case "$out" in /*) ;; *) out="$root/$out" ;; esac
cores=$(nproc 2>/dev/null || echo 2)
jobs_given=no
merge=no
for arg in "$@"; do
  case "$arg" in
    -j|-j*|--jobs|--jobs=*) jobs_given=yes ;;
    --merge|--merge=*) merge=yes ;;
  esac
done
if [ ! -f "$fw/fxstrip.elf" ]; then
  (cd "$root" && cmake --preset firmware -B "$fw" >/dev/null && cmake --build "$fw" -j "$cores" >/dev/null)
fi
if [ ! -f "$out/build.ninja" ]; then
  (cd "$root" && cmake --preset release -B "$out" -DFIRMWARE_DIR="$fw" >/dev/null)
fi
cmake --build "$out" -j "$cores" --target ledsim-soak >/dev/null
# A merge reads the shards' reports only: no image, no run options.
if [ "$merge" = yes ]; then
  exec "$out/ledsim-soak" "$@"
fi
if [ "$jobs_given" = no ]; then
  set -- --jobs "$cores" "$@"
fi
exec "$out/ledsim-soak" "$fw/fxstrip.elf" "$@"
