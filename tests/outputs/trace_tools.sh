#!/usr/bin/env bash
# The link trace read by the field's own tools: sigrok-cli's SPI decoder (sclk
# as clock, data as MOSI, the latch line as chip select, one-bit words) gives
# every latch's bits, equal to ledsim's frame log of the same run; GTKWave's
# vcd2fst converts the trace without a message. The trace carries the frame
# and effect markers, which both must read past.
#   usage: trace_tools.sh LEDSIM IMAGE.elf DRIVERS MIN_LIT WORK_DIR [RUN OPTIONS...]
set -euo pipefail
ledsim=$1 image=$2 drivers=$3 min_lit=$4 work=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$image" .elf)
mkdir -p "$work"
cd "$work"

"$ledsim" "$image" "$@" --vcd "$name.vcd" --vcd-markers --frames "$name.jsonl" >/dev/null
sigrok-cli -i "$name.vcd" -P spi:clk=sclk:mosi=data:cs=latch:wordsize=1 -A spi=mosi-transfer >"$name.spi"
python3 "$here/spi_frames.py" "$name.jsonl" "$name.spi" "$drivers" "$min_lit"

rm -f "$name.fst"
said=$(vcd2fst "$name.vcd" "$name.fst" 2>&1)
[ -z "$said" ] || { echo "vcd2fst said: $said"; exit 1; }
[ -s "$name.fst" ] || { echo "vcd2fst wrote no $name.fst"; exit 1; }
echo "$name.vcd: vcd2fst converted it without a message"
