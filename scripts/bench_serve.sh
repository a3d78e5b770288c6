#!/usr/bin/env bash
# The live views' figures of speed, beside their targets, on the optimised
# build: the browser view's pace, updates and answer times with many pages
# and clients (tests/browser/bench.mjs, in Debian's chromium), and how long a
# latched frame takes from a pipe to the page (tests/capture/live_pipe.py).
# The tests check what these do; how fast they are on this machine is here.
#   usage: scripts/bench_serve.sh   (BENCH_HOST_DIR, BENCH_FIRMWARE_DIR as for scripts/bench.sh)
# Exit status: 0 when every target is met, 1 when one is missed, 2 when a
# figure could not be measured.
set -uo pipefail
cd "$(dirname "$0")/.."
host="${BENCH_HOST_DIR:-build/release}"
fw="${BENCH_FIRMWARE_DIR:-build/firmware}"
for f in "$host/ledsim" "$fw/fxstrip.elf"; do
  [ -e "$f" ] || { echo "bench_serve: error: no $f (build the release and firmware presets)" >&2; exit 2; }
done
status=0
echo "== the browser view"
(cd tests/browser && LEDSIM="$PWD/../../$host/ledsim" FIRMWARE_DIR="$PWD/../../$fw" node bench.mjs) || status=$?
echo "== a latched frame from a pipe to the page"
out=$(python3 tests/capture/live_pipe.py "$host/ledsim") || { echo "$out"; echo "bench_serve: the live pipe failed" >&2; exit 2; }
echo "$out"
worst=$(grep -o '[0-9.]* ms' <<<"$out" | sort -n | tail -1 | cut -d' ' -f1)
if [ -z "$worst" ]; then
  echo "bench_serve: error: the live pipe printed no delay" >&2
  exit 2
fi
if awk -v w="$worst" 'BEGIN { exit !(w <= 100) }'; then
  echo "the slowest frame on the page after $worst ms, target <= 100 ms"
else
  echo "the slowest frame on the page after $worst ms, target <= 100 ms  MISSED"
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
