#!/usr/bin/env bash
# ledsim --calibrate on captures ledsim made itself with hidden clocks and
# wait states under --timing core, some re-sampled by sigrok-cli's VCD writer
# at about 24 MHz and at 4 MHz, one read as a sigrok session: the fit finds the clock (to 1 ppm) and both
# wait states exactly. A capture made by a core whose cost of one class of
# instruction differs from the processor's table is not explained (exit 1),
# and captures the calibration cannot use are one error line (exit 2).
#   usage: recover.sh LEDSIM FIRMWARE_DIR WORK_DIR
set -euo pipefail
ledsim=$1 firmware=$2 work=$3
mkdir -p "$work"
cd "$work"

# name image clock flash bus sample-rate(0: the trace itself) skew(-: none) run options...
cases=(
  "fx-3m-00       fxstrip   3e6   0 0 0   -         --press frame:2 --until-frames 250"
  "fx-48m-21      fxstrip   48e6  2 1 0   -         --press frame:2 --until-frames 250"
  "fx-16m-13-24m  fxstrip   16e6  1 3 24e6 -        --press 30ms --until-frames 250"
  "fx-3m-32-4m    fxstrip   3e6   3 2 4e6 -         --press frame:2 --until-frames 250"
  "fx-3m-03-24m   fxstrip   3e6   0 3 24e6 -        --press 60ms --until-frames 60"
  "qc-48m-10      quadchain 48e6  1 0 0   -         --until-frames 3"
  "qc-16m-02-24m  quadchain 16e6  0 2 24e6 -        --until-frames 3"
  "fx-16m-11-st   fxstrip   16e6  1 1 0   store:+1  --press frame:2 --until-frames 250"
  "fx-16m-11-mu   fxstrip   16e6  1 1 24e6 multi:+1 --press frame:2 --until-frames 250"
  "qc-48m-00-al   quadchain 48e6  0 0 0   alu:+1    --until-frames 3"
)

printf '%-15s %-9s %10s %12s %5s %5s %5s %5s %s\n' case image hidden fitted fw fit bw fit verdict
for row in "${cases[@]}"; do
  read -r name image clock flash bus rate skew opts <<<"$row"
  elf="$firmware/$image.elf"
  skew_opt=()
  [ "$skew" = - ] || skew_opt=(--timing-skew "$skew")
  # shellcheck disable=SC2086
  "$ledsim" "$elf" --timing core --clock "$clock" --flash-wait "$flash" --bus-wait "$bus" "${skew_opt[@]}" \
    $opts --vcd "$name.vcd" >"$name-run.txt"
  capture=$name.vcd
  if [ "$rate" != 0 ]; then
    # The trace's time unit, from its header, to a whole number of units per sample.
    unit=$(awk '$1 == "$timescale" { print $2, $3; exit }' "$name.vcd")
    k=$(python3 -c 'import sys
n, u = sys.argv[1].split(); s = {"ns": 1e-9, "ps": 1e-12}[u] * int(n)
print(round(1 / (float(sys.argv[2]) * s)))' "$unit" "$rate")
    sigrok-cli -I "vcd:downsample=$k" -i "$name.vcd" -O vcd -o "$name-resampled.vcd"
    grep -q '^\$version libsigrok' "$name-resampled.vcd"
    capture=$name-resampled.vcd
  fi
  set +e
  "$ledsim" "$elf" --calibrate "$capture" >"$name.txt" 2>&1
  status=$?
  set -e
  fit=$(grep '^fit: ' "$name.txt") || { cat "$name.txt"; echo "$name: no fit"; exit 1; }
  got_clock=$(sed -E 's/^fit: clock ([0-9.]+) MHz.*/\1/' <<<"$fit")
  got_flash=$(sed -E 's/.*--flash-wait ([0-9]+),.*/\1/' <<<"$fit")
  got_bus=$(sed -E 's/.*--bus-wait ([0-9]+);.*/\1/' <<<"$fit")
  verdict=explained
  [ "$status" -eq 0 ] || verdict="not explained (exit $status)"
  printf '%-15s %-9s %10s %12s %5s %5s %5s %5s %s\n' "$name" "$image" "$(python3 -c "print($clock/1e6)") MHz" \
    "$got_clock" "$flash" "$got_flash" "$bus" "$got_bus" "$verdict"
  if [ "$skew" = - ]; then
    [ "$status" -eq 0 ] || { cat "$name.txt"; echo "$name: the model's own capture must be explained"; exit 1; }
    grep -q '^verdict: the model explains this capture$' "$name.txt"
    [ "$got_flash" = "$flash" ] && [ "$got_bus" = "$bus" ] || { cat "$name.txt"; echo "$name: wait states"; exit 1; }
    python3 -c 'import sys
got, want = float(sys.argv[1]) * 1e6, float(sys.argv[2])
sys.exit(0 if abs(got / want - 1) < 1e-6 else 1)' "$got_clock" "$clock" || { cat "$name.txt"; echo "$name: clock"; exit 1; }
    # Every kind of interval the capture has is there with its residual.
    for kind in 'clock high' 'clock low' 'set-up' 'hold' 'latch pulse' 'frame time'; do
      grep -Eq "^  $kind +[1-9][0-9]* " "$name.txt" || { cat "$name.txt"; echo "$name: no $kind"; exit 1; }
    done
  else
    [ "$status" -eq 1 ] || { cat "$name.txt"; echo "$name: a skewed core's capture must exit 1, not $status"; exit 1; }
    grep -q '^verdict: the model cannot explain this board' "$name.txt"
  fi
done

# The presses as given: the time runs on across them, and the fit is as exact.
"$ledsim" "$firmware/fxstrip.elf" --calibrate fx-48m-21.vcd --press frame:2 >given.txt
grep -q '^presses: 1 as given$' given.txt
grep -q -- '--flash-wait 2, --bus-wait 1;' given.txt
echo "presses as given: $(grep '^fit: ' given.txt)"

# A sigrok session file of the same capture as the 24 MHz one (sigrok-cli
# writes one by default): the same fit.
sigrok-cli -I vcd:downsample=417 -i fx-16m-13-24m.vcd -o session.sr
"$ledsim" "$firmware/fxstrip.elf" --calibrate session.sr >session.txt
grep -q -- '--flash-wait 1, --bus-wait 3;' session.txt || { cat session.txt; echo "session file: wait states"; exit 1; }
grep -q '^fit: clock 16.0000' session.txt || { cat session.txt; echo "session file: clock"; exit 1; }
echo "session file: $(grep '^fit: ' session.txt)"

# What the calibration cannot use: one error line, exit 2.
expect_error() {
  local want=$1
  shift
  set +e
  out=$("$ledsim" "$@" 2>&1)
  status=$?
  set -e
  [ "$status" -eq 2 ] || { echo "$out"; echo "$*: exit $status, not 2"; exit 1; }
  [ "$(wc -l <<<"$out")" -eq 1 ] || { echo "$out"; echo "$*: more than one line"; exit 1; }
  grep -q -- "$want" <<<"$out" || { echo "$out"; echo "$*: not '$want'"; exit 1; }
  echo "error as expected: $out"
}
expect_error 'missing.vcd' "$firmware/fxstrip.elf" --calibrate missing.vcd
printf 'not a capture\n' >garbage.vcd
expect_error 'garbage.vcd' "$firmware/fxstrip.elf" --calibrate garbage.vcd
"$ledsim" "$firmware/fxstrip.elf" --until-cycle 2000 --vcd nolatch.vcd >/dev/null
expect_error 'shows no latch' "$firmware/fxstrip.elf" --calibrate nolatch.vcd
expect_error 'image/capture mismatch' "$firmware/fxstrip.elf" --calibrate qc-48m-10.vcd
expect_error 'image/capture mismatch' "$firmware/quadchain.elf" --calibrate fx-48m-21.vcd
