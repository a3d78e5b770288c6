#!/usr/bin/env bash
# The main job: install what is missing, build both images, the Varnel object
# and the host tools, then run fxstrip through all 13 effects (one cycle each)
# and quadchain once in the emulator, writing pictures, a trace and a frame
# log to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
echo "== build"
scripts/build.sh | grep -E "^-- size|Varnel object" || true
for f in build/firmware/fxstrip.elf build/firmware/quadchain.elf build/firmware/Varnel.o; do
  printf '   %-32s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done

mkdir -p out
ledsim=build/host/ledsim

echo
echo "== fxstrip: reset, then one cycle of each of the 13 effects"
"$ledsim" build/firmware/fxstrip.elf --effects-once --link-report \
  --gif out/fxstrip.gif --speed 4 \
  --timeline out/fxstrip-timeline.png \
  --vcd out/fxstrip.vcd --vcd-markers --vcd-frames 8 \
  --frames out/fxstrip-frames.jsonl

echo
echo "== quadchain: reset, set-up and the test pattern"
"$ledsim" build/firmware/quadchain.elf --until-ms 1000 --link-report \
  --snapshot out/quadchain.png

echo
echo "== written"
for f in out/fxstrip.gif out/fxstrip-timeline.png out/fxstrip.vcd out/fxstrip-frames.jsonl out/quadchain.png; do
  printf '   %-28s %10d bytes\n' "$f" "$(stat -c %s "$f")"
done
echo "   open the pictures with an image viewer, the trace with gtkwave or PulseView;"
echo "   the frame log is JSON Lines (see docs/outputs.md)"
