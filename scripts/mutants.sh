#!/usr/bin/env bash
# Deliberate faults, each applied alone to a scratch copy of the working
# tree, rebuilt incrementally, and run against the tests that guard the path
# it breaks: every fault must make those tests fail. A fault that survives
# is named, and the script exits 1.
#
#   usage: scripts/mutants.sh [--dir DIR] [--jobs N] [--list] [NAME...]
#     --dir DIR  the scratch copy and its builds (default: a fresh temporary
#                directory, removed at the end); give the same DIR again and
#                only what changed is copied and rebuilt
#     --jobs N   parallel build and test jobs (default: JOBS, else 6)
#     --list     the faults' names and what each breaks, then exit
#     NAME...    only these faults
#
# The copy is built with the firmware preset and the optimised host preset
# (no sanitizers), each in a build directory of its own under DIR; the tests
# are the real CTest tests, picked per fault. Before any fault the same tests
# must pass on the unchanged copy.
# Exit status: 0 every fault was caught, 1 one survived, 2 bad input or a
# fault that no longer applies or builds, or tests failing without a fault.
set -uo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-6}"
dir=""
list=0
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) [ $# -ge 2 ] || { echo "mutants: error: --dir needs a directory" >&2; exit 2; }; dir="$2"; shift 2 ;;
    --jobs) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "mutants: error: --jobs needs a count" >&2; exit 2; }; jobs="$2"; shift 2 ;;
    --list) list=1; shift ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "mutants: error: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
  esac
done

# ---- the faults ------------------------------------------------------------------
# Each: a name, what it breaks, the build targets of the optimised host tree
# it needs (the firmware is always rebuilt), the CTest names that must fail
# (a regular expression), and a function that applies it with `swap`.
names=() whats=() targets=() tests=()
fault() { names+=("$1"); whats+=("$2"); targets+=("$3"); tests+=("$4"); }

fault system-init-constants \
  "SystemInit writes CPACR and both flash read controls as constants (it still reads them)" \
  "system_init_test" '^Registers/SystemInitFrom\.'
apply_system-init-constants() {
  swap board/system.cpp 'write32(kCPACR, read32(kCPACR) | kCPACR_CP10_CP11_FULL);' \
    '(void)read32(kCPACR);
    write32(kCPACR, kCPACR_CP10_CP11_FULL);' &&
  swap board/system.cpp 'write32(kFLCTL_BANK0_RDCTL, read32(kFLCTL_BANK0_RDCTL) & ~kFLCTL_RDCTL_CLEAR);' \
    '(void)read32(kFLCTL_BANK0_RDCTL);
    write32(kFLCTL_BANK0_RDCTL, 0);' &&
  swap board/system.cpp 'write32(kFLCTL_BANK1_RDCTL, read32(kFLCTL_BANK1_RDCTL) & ~kFLCTL_RDCTL_CLEAR);' \
    '(void)read32(kFLCTL_BANK1_RDCTL);
    write32(kFLCTL_BANK1_RDCTL, 0);'
}

fault latch-line-left-as-powered-up \
  "quadchain's set-up drives only the data and clock lines low, the latch line stays as it powered up" \
  "quadchain_app_test sim_quadchain_image_test" '^PowerUp/Quadchain\.|^sim\.quadchain_image$'
apply_latch-line-left-as-powered-up() {
  swap quadchain/main.cpp 'GPIO_setOutputLowOnPin(3, 0xE0);' 'GPIO_setOutputLowOnPin(3, 0x60);'
}

fault caption-glyph-row \
  "one row of the caption font's R drawn wrong" \
  "ledsim outputs_image_test" '^LedsimCaptions\.'
apply_caption-glyph-row() {
  swap sim/outputs/canvas.cpp "{'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}}" \
    "{'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10100, 0b10001}}"
}

fault stack-bound-not-compared \
  "the stack bound prints a measured peak and never compares it with the bound" \
  "" '^stack_bound\.'
apply_stack-bound-not-compared() {
  swap scripts/stack_bound.py 'if a.measured is not None and a.measured > total:' 'if False:'
}

fault field-bit-order \
  "every field of a frame shifted lowest bit first" \
  "link_single_test link_chain_test" '^link\.|^chain\.'
apply_field-bit-order() {
  swap board/link.h '(bits & (1u << (width - 1 - i))) != 0' '(bits & (1u << i)) != 0'
}

fault breathing-fill-count \
  "the breathing's frame step sets 15 of the 16 LEDs" \
  "fxstrip_effects_test" '^AllThirteen/EffectCycle\.'
apply_breathing-fill-count() {
  swap fxstrip/LED.cpp 'for (int j = 0; j < kLeds; ++j) {
        LED_Set(j, lit.red' 'for (int j = 0; j < kLeds - 1; ++j) {
        LED_Set(j, lit.red'
}

fault latch-before-clock-low \
  "the latch sequence raises the latch before it takes the shift clock low" \
  "link_single_test link_chain_test" '^link\.|^chain\.'
apply_latch-before-clock-low() {
  swap board/link.h 'inline void latch() {
    Pins::low(kPort, kClock);
    Pins::high(kPort, kLatch);' 'inline void latch() {
    Pins::high(kPort, kLatch);
    Pins::low(kPort, kClock);'
}

fault selector-wraps-to-one \
  "the button handler wraps the selector from 13 to 1 instead of 0 (idle)" \
  "fxstrip_app_test" '^PowerUp/FxstripApp\.|^TwoIdleThreeRed/FxstripAfterCustom\.'
apply_selector-wraps-to-one() {
  swap fxstrip/main.cpp 'if (key_flag == kEffects + 1) {
        key_flag = 0;' 'if (key_flag == kEffects + 1) {
        key_flag = 1;'
}

# The button's flag stays set, so the interrupt is taken again and again:
# only the handler's own test, which calls it once, is run.
fault button-not-acknowledged \
  "the button handler acknowledges the neighbouring pin's flag instead of the pending one" \
  "fxstrip_app_test" 'HandlerAcknowledgesWhatIsPending'
apply_button-not-acknowledged() {
  swap fxstrip/main.cpp 'board::rom_call(kPortIrqTable, kPortIrqSlotClearFlags, kButtonPort, status);' \
    'board::rom_call(kPortIrqTable, kPortIrqSlotClearFlags, kButtonPort, status << 1);'
}

fault gamma-entry \
  "the gamma table's entry for level 200 one too high" \
  "link_single_test images_test" '^link\.Gamma\.|^FxstripImage\.'
apply_gamma-entry() {
  swap fxstrip/LED.cpp '33193, 33660' '33194, 33660'
}

fault chain-section-order \
  "the chained grayscale frame sends driver 2's section before driver 3's" \
  "link_chain_test quadchain_app_test" '^chain\.|^PowerUp/Quadchain\.'
apply_chain-section-order() {
  swap quadchain/Varnel.cpp 'grayscale_section(GSdata3);
    grayscale_section(GSdata2);' 'grayscale_section(GSdata2);
    grayscale_section(GSdata3);'
}

if [ "$list" -eq 1 ]; then
  for i in "${!names[@]}"; do printf '%-32s %s\n' "${names[$i]}" "${whats[$i]}"; done
  exit 0
fi
picked=()
for i in "${!names[@]}"; do
  if [ ${#only[@]} -eq 0 ] || printf '%s\n' "${only[@]}" | grep -qxF "${names[$i]}"; then picked+=("$i"); fi
done
for n in "${only[@]}"; do
  printf '%s\n' "${names[@]}" | grep -qxF "$n" || { echo "mutants: error: no fault named $n (see --list)" >&2; exit 2; }
done

# ---- the scratch copy ------------------------------------------------------------
start=$(date +%s)
if [ -z "$dir" ]; then
  dir="$(mktemp -d "${TMPDIR:-/tmp}/mutants.XXXXXX")"
  trap 'rm -rf "$dir"' EXIT
fi
mkdir -p "$dir/src" || exit 2
src="$dir/src" fw="$dir/build/firmware" host="$dir/build/release"
log="$dir/log"
: >"$log"

# Every file git knows of or would add, as it is in the working tree now;
# files whose content is unchanged keep their time, so builds stay incremental.
copied=0
while IFS= read -r -d '' f; do
  [ -f "$repo/$f" ] || continue
  if ! cmp -s "$repo/$f" "$src/$f"; then
    mkdir -p "$src/$(dirname "$f")" && cp -p "$repo/$f" "$src/$f" || exit 2
    copied=$((copied + 1))
  fi
done < <(git -C "$repo" ls-files -z --cached --others --exclude-standard)
echo "mutants: scratch copy $src ($copied files copied)"

# swap FILE OLD NEW: OLD, which must occur exactly once, becomes NEW.
swap() {
  OLD="$2" NEW="$3" python3 - "$src/$1" <<'EOF'
import os, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
old, new = os.environ["OLD"], os.environ["NEW"]
if text.count(old) != 1:
    sys.exit(f"{path}: the text to change occurs {text.count(old)} times, not once")
open(path, "w", encoding="utf-8").write(text.replace(old, new))
EOF
}

all_targets=$(printf '%s\n' "${targets[@]}" | tr ' ' '\n' | grep . | sort -u | tr '\n' ' ')
build() {  # the firmware, then the host targets named
  cmake --build "$fw" -j "$jobs" >>"$log" 2>&1 || return 1
  [ -z "$1" ] || cmake --build "$host" -j "$jobs" --target $1 >>"$log" 2>&1
}
run_tests() {  # regex: the matching tests, quietly; the status of ctest
  ctest --test-dir "$host" -R "$1" -j "$jobs" --timeout 300 --no-tests=error >"$dir/ctest.out" 2>&1
}
tally() {  # "K of N" failed, from ctest's summary line
  sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\).*/\1 of \2/p' "$dir/ctest.out"
}

echo "mutants: configuring and building the copy (log: $log)"
(cd "$src" && cmake --preset firmware -B "$fw" && cmake --preset release -B "$host" -DFIRMWARE_DIR="$fw") \
  >>"$log" 2>&1 ||
  { echo "mutants: error: the copy does not configure (see $log)" >&2; exit 2; }
build "$all_targets" || { echo "mutants: error: the unchanged copy does not build (see $log)" >&2; exit 2; }
baseline=$(for i in "${picked[@]}"; do printf '%s|' "${tests[$i]}"; done)
if ! run_tests "${baseline%|}"; then
  tail -20 "$dir/ctest.out"
  echo "mutants: error: the tests fail without a fault; fix that first" >&2
  exit 2
fi
echo "mutants: the unchanged copy passes all $(tally | cut -d' ' -f3) tests ($(( $(date +%s) - start )) s)"

# ---- each fault alone ------------------------------------------------------------
survived=() broken=()
for i in "${picked[@]}"; do
  name="${names[$i]}"
  t0=$(date +%s)
  files=$(grep -o "swap [^ ]*" <(declare -f "apply_$name") | cut -d' ' -f2 | sort -u)
  for f in $files; do cp -p "$src/$f" "$dir/orig.$(echo "$f" | tr / _)"; done
  if ! "apply_$name" 2>>"$log"; then
    broken+=("$name (no longer applies)")
    status="does not apply"
  elif ! build "${targets[$i]}"; then
    broken+=("$name (does not build)")
    status="does not build"
  elif run_tests "${tests[$i]}"; then
    survived+=("$name")
    status="SURVIVED: it fails $(tally) tests"
  else
    status="caught: it fails $(tally) tests"
  fi
  # Back to the unchanged file, with a new time so that the next build sees it.
  for f in $files; do cp "$dir/orig.$(echo "$f" | tr / _)" "$src/$f" && touch "$src/$f"; done
  printf 'mutants: %-32s %s (%d s)\n' "$name" "$status" $(( $(date +%s) - t0 ))
done
build "$all_targets" >/dev/null 2>&1  # the copy as it was, for the next run with --dir

echo "mutants: ${#picked[@]} faults in $(( $(date +%s) - start )) s"
if [ ${#broken[@]} -gt 0 ]; then
  printf 'mutants: error: %s\n' "${broken[@]}" >&2
  exit 2
fi
if [ ${#survived[@]} -gt 0 ]; then
  printf 'mutants: survived: %s\n' "${survived[@]}"
  exit 1
fi
echo "mutants: every fault was caught"
exit 0
