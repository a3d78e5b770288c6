#!/usr/bin/env bash
# Capture benchmark, on the optimised build without sanitizers (the release
# preset, the ledsim users run):
# 1. ledsim-capture-bench makes a synthetic capture (1000 MB unless --size
#    says otherwise), times the VCD reader alone and ledsim --decode on it and
#    prints MB/s, the decoder's share of the reader's speed and peak memory
#    beside their targets. The capture is deleted afterwards.
# 2. On a 20 MB capture of the same kind (--sigrok-size), the link's sigrok
#    decoder (decoders/ledlink) through sigrok-cli beside sigrok's own spi
#    decoder and ledsim --decode on the same file: seconds each, as ratios.
#    Figures only; skipped with a note when sigrok-cli is missing
#    (scripts/deps.sh installs it).
# Usage: scripts/capture_bench.sh [--size MB] [--sigrok-size MB] [--dir DIR]
# Exit status: 0 when the decoder's two targets are met, 1 when one is
# missed, 2 on bad input or when a tool fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"
host="${BENCH_HOST_DIR:-build/release}"
size=1000
sigrok_size=20
dir="${TMPDIR:-/tmp}"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="${2:?--size needs MB}"; shift 2 ;;
    --sigrok-size) sigrok_size="${2:?--sigrok-size needs MB}"; shift 2 ;;
    --dir) dir="${2:?--dir needs a folder}"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "capture_bench.sh: error: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done
# A tree bench.sh or the build made is used as it is configured.
[ -f "$host/CMakeCache.txt" ] || cmake --preset release -B "$host" >/dev/null
cmake --build "$host" -j"$jobs" --target ledsim ledsim-capture-bench >/dev/null
status=0
"$host/ledsim-capture-bench" --ledsim "$host/ledsim" --size "$size" --dir "$dir" || status=$?
[ "$status" -le 1 ] || exit "$status"

if ! command -v sigrok-cli >/dev/null; then
  echo "sigrok decoders: not measured (no sigrok-cli; scripts/deps.sh installs it)"
  exit "$status"
fi
work="$(mktemp -d "$dir/capture-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
vcd="$work/capture.vcd"
"$host/ledsim-capture-bench" --write "$vcd" --size "$sigrok_size"
# "WALL CPU": seconds of a command whose output is not wanted (CPU: user and
# system, which other work on the machine disturbs less); a failure stops here.
seconds() {
  local t TIMEFORMAT='%R %U %S'
  if ! t=$( { time "$@" >"$work/out" 2>"$work/err"; } 2>&1 ); then
    echo "capture_bench.sh: error: $* failed: $(head -c 500 "$work/err")" >&2
    exit 2
  fi
  echo "$t" | awk '{ printf "%.2f %.2f", $1, $2 + $3 }'
}
export SIGROKDECODE_DIR="$PWD/decoders"
# The VCD opened as it is: sigrok's importer makes one sample per time unit
# (here 1 ns), the same samples for both decoders.
read -r w_ledlink c_ledlink <<<"$(seconds sigrok-cli -i "$vcd" -P ledlink -A ledlink=grayscale:control)"
frames_ledlink=$(grep -c ' grayscale: \| control: ' "$work/out" || true)
read -r w_spi c_spi <<<"$(seconds sigrok-cli -i "$vcd" -P spi:clk=sclk:mosi=data -A spi=mosi-data)"
words_spi=$(wc -l <"$work/out")
read -r w_ledsim c_ledsim <<<"$(seconds "$host/ledsim" --decode "$vcd")"
frames_ledsim=$(sed -n 's/^frames: \([0-9]*\).*/\1/p' "$work/out")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
echo "sigrok decoders on the ${sigrok_size} MB capture (sigrok-cli, one sample per ns as its VCD importer opens it;"
echo "seconds of wall time and of CPU, ratios of CPU time):"
echo "  ledlink (the link's decoder): ${w_ledlink} s, ${c_ledlink} s CPU, ${frames_ledlink} frames"
echo "  spi (sigrok's own, clock and data only): ${w_spi} s, ${c_spi} s CPU, ${words_spi} bytes;" \
     "ledlink takes $(ratio "$c_ledlink" "$c_spi") times its time"
echo "  ledsim --decode: ${w_ledsim} s, ${c_ledsim} s CPU, ${frames_ledsim} frames;" \
     "$(ratio "$c_spi" "$c_ledsim") times faster than spi, $(ratio "$c_ledlink" "$c_ledsim") than ledlink"
exit "$status"
