#!/usr/bin/env bash
# The main job: install what is missing, build both images, the Varnel object
# and ledsim, then run fxstrip through all 13 effects (one cycle each)
# and quadchain once in the emulator, writing pictures, a trace, a frame
# log and the coverage of the firmware source (out/coverage/) to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --main
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Only what this job runs: the images, Varnel.o and the optimised ledsim (the
# tests, the benchmark and the soak runner are built by scripts/test.sh).
# Ninja's [step/total] lines are the progress; a failed step stops the job.
echo "== build: both images and Varnel.o"
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$jobs"
echo "== build: ledsim (optimised, without sanitizers)"
cmake --preset release >/dev/null
cmake --build build/release --target ledsim -j "$jobs"
echo
for f in build/firmware/fxstrip.elf build/firmware/quadchain.elf build/firmware/Varnel.o; do
  printf '   %-32s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done

mkdir -p out
ledsim=build/release/ledsim  # the optimised build, without sanitizers

echo
echo "== fxstrip: reset, then one cycle of each of the 13 effects"
"$ledsim" build/firmware/fxstrip.elf --effects-once --link-report \
  --gif out/fxstrip.gif --speed 4 \
  --timeline out/fxstrip-timeline.png \
  --frames out/fxstrip-frames.jsonl \
  --coverage out/fxstrip.info

echo
echo "== fxstrip's link trace: eight presses in the set-up select the red chase (effect 8);"
echo "   frames 1-18 traced: the two control frames, then one lap with the lamps lit"
"$ledsim" build/firmware/fxstrip.elf --scenario scenarios/red-chase-lap.scn \
  --vcd out/fxstrip.vcd --vcd-markers | grep -E "steps? passed" | sed "s/^/   /"
cp scripts/fxstrip.gtkw out/fxstrip.gtkw

echo
echo "== quadchain: reset, set-up and the test pattern"
"$ledsim" build/firmware/quadchain.elf --until-ms 1000 --link-report \
  --snapshot out/quadchain.png \
  --coverage out/quadchain.info

echo
echo "== coverage of the firmware source by both runs (lcov -a merges them)"
lcov=(lcov -q --rc lcov_branch_coverage=1)
"${lcov[@]}" -a out/fxstrip.info -a out/quadchain.info -o out/coverage.info
"${lcov[@]}" --extract out/coverage.info "$PWD/board/*" "$PWD/fxstrip/*" "$PWD/quadchain/*" \
  -o out/coverage.info
rm -rf out/coverage
genhtml -q --branch-coverage --demangle-cpp --title "fxstrip (13 effects) and quadchain" \
  -o out/coverage out/coverage.info
lcov --rc lcov_branch_coverage=1 --list out/coverage.info | sed -e 1d -e "s|\[$PWD/\]|[./]|"

echo
echo "== written"
for f in out/fxstrip.gif out/fxstrip-timeline.png out/fxstrip.vcd out/fxstrip.gtkw out/fxstrip-frames.jsonl out/quadchain.png \
         out/coverage.info out/coverage/index.html; do
  printf '   %-28s %10d bytes\n' "$f" "$(stat -c %s "$f")"
done
echo "   open the pictures with an image viewer, the trace with gtkwave out/fxstrip.vcd out/fxstrip.gtkw"
echo "   (the lines and markers shown) or PulseView;"
echo "   the frame log is JSON Lines (see docs/outputs.md); the coverage page out/coverage/index.html"
echo "   opens in a browser"
