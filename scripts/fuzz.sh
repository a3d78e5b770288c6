#!/usr/bin/env bash
# Fuzzes ledsim's input with libFuzzer: the ELF loader, the press-script
# parser, the scenario parser, the debugger protocol's packet decoder and the
# VCD reader with the capture decoder, SECONDS each (default 60). Builds the targets with clang, seeds the
# loader from the real images and malformed variants of them, and copies every
# crashing input to fuzz/regressions/<target>/ (run by the CTest regression).
#   usage: scripts/fuzz.sh [SECONDS]      environment: FUZZ_BUILD (build/fuzz), FIRMWARE_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz.sh: error: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
out=${FUZZ_BUILD:-build/fuzz}
fw=${FIRMWARE_DIR:-build/firmware}
mkdir -p "$out"
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: error: clang++ not found (scripts/deps.sh installs clang and libclang-rt-14-dev)" >&2
  exit 2
fi
if [ ! -f "$fw/fxstrip.elf" ] || [ ! -f "$fw/quadchain.elf" ]; then
  cmake --preset firmware -B "$fw" >/dev/null
  cmake --build "$fw" >/dev/null
fi

# The targets are those of the fuzz preset (fuzz/CMakeLists.txt), which the
# test command builds too: one link line for each, kept by CMake.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bin=build/fuzz/fuzz

python3 fuzz/make_corpus.py "$out/seeds-elf" "$fw/fxstrip.elf" "$fw/quadchain.elf" >/dev/null
mkdir -p "$out/corpus-elf" "$out/corpus-presses" "$out/corpus-scenario" "$out/corpus-rsp" "$out/corpus-vcd" \
    "$out/crashes" fuzz/regressions/elf fuzz/regressions/presses fuzz/regressions/scenario fuzz/regressions/rsp \
    fuzz/regressions/vcd

status=0
for target in elf presses scenario rsp vcd; do
  case $target in
    elf) seeds="$out/seeds-elf" ;;
    presses) seeds=fuzz/seeds/presses ;;
    scenario) seeds=scenarios ;;
    rsp) seeds=fuzz/seeds/rsp ;;
    vcd) seeds=fuzz/seeds/vcd ;;
  esac
  log="$out/$target.log"
  echo "$target: fuzzing for $seconds s (log: $log)"
  # Progress as it comes: libFuzzer's pulse lines (executions, coverage,
  # speed) at each doubling of the executions, and what it finds.
  set +e
  "$bin/${target}_fuzz" "$out/corpus-$target" "$seeds" fuzz/regressions/$target \
      -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$out/crashes/$target-" -print_final_stats=1 2>&1 |
    tee "$log" | grep --line-buffered -E '(pulse|DONE|ERROR|SUMMARY|Test unit written)' |
    sed -u "s/^/  $target: /"
  rc=${PIPESTATUS[0]}
  set -e
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1)
  echo "$target: ${runs:-?} executions in $seconds s, exit $rc (log: $log)"
  for f in "$out"/crashes/"$target"-*; do
    [ -e "$f" ] || continue
    cp "$f" fuzz/regressions/$target/
    echo "$target: crashing input kept as fuzz/regressions/$target/$(basename "$f")"
    status=1
  done
  [ "$rc" -ne 0 ] && status=1
done
exit $status
