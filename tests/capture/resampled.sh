#!/usr/bin/env bash
# Captures ledsim did not write: an image's link trace re-sampled and
# re-written by sigrok-cli's own VCD writer at about 24 MHz and at 4 MHz is
# decoded by ledsim --decode into the run's frame log; and the sigrok protocol
# decoder's frame annotations on the trace equal the same log.
#   usage: resampled.sh LEDSIM IMAGE.elf DECODERS_DIR WORK_DIR [RUN OPTIONS...]
set -euo pipefail
ledsim=$1 image=$2 decoders=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$image" .elf)
mkdir -p "$work"
cd "$work"

"$ledsim" "$image" "$@" --vcd "$name.vcd" --frames "$name-run.jsonl" --link-report >"$name-run.txt"
timing() { sed -n '/bit step timing/,/last falling sclk/p' "$1"; }
frames=$(wc -l <"$name-run.jsonl")
echo "$name: $frames records in the run's frame log"

# The trace's time unit is 1 ns: downsample 42 is 23.8 MHz, 250 is 4 MHz.
for k in 42 250; do
  sigrok-cli -I "vcd:downsample=$k" -i "$name.vcd" -O vcd -o "$name-$k.vcd"
  grep -q '^\$version libsigrok' "$name-$k.vcd"
  out=$("$ledsim" --decode "$name-$k.vcd" --compare "$name-run.jsonl" --frames "$name-$k.jsonl" --link-report)
  echo "$out" >"$name-$k.txt"
  echo "$out" | grep -q '^protocol faults: 0$' || { echo "$out"; echo "$name at downsample $k: faults"; exit 1; }
  echo "$out" | grep -q 'frames match' || { echo "$out"; exit 1; }
  # One sample is k ns, at most 0.75 cycles of the 3 MHz clock: the latch
  # lands on the next sample after the run's edge, within one cycle.
  python3 "$here/check_frames.py" cycles "$name-run.jsonl" "$name-$k.jsonl" 1
done
# At 24 MHz every edge is sampled less than half a cycle late: the link
# timing measured on the capture is the run's, cycle for cycle.
[ -n "$(timing "$name-run.txt")" ] || { echo "$name: the run's link report has no timing"; exit 1; }
diff <(timing "$name-run.txt") <(timing "$name-42.txt")
echo "$name: link timing at 24 MHz equals the run's"

SIGROKDECODE_DIR="$decoders" sigrok-cli -I vcd:downsample=42 -i "$name.vcd" -P ledlink \
  -A ledlink=grayscale:control:ignored >"$name-annotations.txt"
python3 "$here/check_frames.py" annotations "$name-run.jsonl" "$name-annotations.txt"

# The decoder's field rows: a write code and function bits per control
# record, a named value per channel of each grayscale record, a latch per frame.
SIGROKDECODE_DIR="$decoders" sigrok-cli -I vcd:downsample=42 -i "$name.vcd" -P ledlink \
  -A ledlink=write-code:function:bc:mc:dc:channel:latch >"$name-fields.txt"
count() { grep -c -- "$1" "$2" || true; }
controls=$(count '"kind":"control"' "$name-run.jsonl")
grays=$(count '"kind":"grayscale"' "$name-run.jsonl")
latches=$(python3 -c 'import json,sys; print(len({json.loads(l)["frame"] for l in open(sys.argv[1])}))' "$name-run.jsonl")
[ "$(count 'Write code 0x96' "$name-fields.txt")" -eq "$controls" ] || { echo "$name: write codes"; exit 1; }
[ "$(count 'LSDVLT 1' "$name-fields.txt")" -eq "$controls" ] || { echo "$name: function bits"; exit 1; }
[ "$(count ': D[0-9] LED 15 blue: ' "$name-fields.txt")" -eq "$grays" ] || { echo "$name: channel values"; exit 1; }
# (A latch is annotated at its falling edge: the run may stop inside the last pulse.)
pulses=$(count 'Latch (' "$name-fields.txt")
[ "$pulses" -eq "$latches" ] || [ "$pulses" -eq $((latches - 1)) ] || { echo "$name: $pulses latches"; exit 1; }
echo "$name: field annotations for $controls control and $grays grayscale records, $latches latches"

# One rising clock edge taken out of the second frame: ledsim --decode and
# the sigrok decoder both see the short frame.
awk 'BEGIN { n = 0; done = 0 } $0 == "1L" { n++ } n == 1 && !done && $0 == "1C" { done = 1; next } { print }' \
  "$name.vcd" >"$name-short.vcd"
set +e
out=$("$ledsim" --decode "$name-short.vcd")
status=$?
set -e
[ "$status" -eq 1 ] || { echo "$out"; echo "$name: a short frame must exit 1, not $status"; exit 1; }
echo "$out" | grep -q 'wrong bit count at a latch' || { echo "$out"; exit 1; }
SIGROKDECODE_DIR="$decoders" sigrok-cli -I vcd:downsample=42 -i "$name-short.vcd" -P ledlink \
  -A ledlink=warning >"$name-short.txt"
grep -q 'bits at the latch, [0-9]* expected' "$name-short.txt" || { cat "$name-short.txt"; exit 1; }
echo "$name: a frame one bit short is a fault to both decoders"
