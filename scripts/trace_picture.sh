#!/usr/bin/env bash
# The picture of the link trace in docs/outputs.md: fxstrip's frame 31 (red
# breathing, LED 0's red value 135 in its last bits) ending in its latch
# pulse, as GTKWave shows it, taken under Xvfb.
#   usage: scripts/trace_picture.sh [OUT.png]   (default docs/link-trace.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/link-trace.png}")
ledsim=build/release/ledsim  # the optimised build; the sanitizer build's writes the same trace
[ -x "$ledsim" ] || ledsim=build/host/ledsim
[ -x "$ledsim" ] || { echo "trace_picture: error: no build/release/ledsim; run scripts/build.sh first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$ledsim" build/firmware/fxstrip.elf --press frame:2 --until-frames 31 \
  --vcd "$work/fx.vcd" --vcd-markers --frames "$work/fx.jsonl" >/dev/null
# The last latch, at 3 MHz and 1 ns per VCD unit; the window holds its last
# dozen bit steps and the pulse.
cycle=$(tail -n 1 "$work/fx.jsonl" | python3 -c 'import json, sys; print(json.load(sys.stdin)["cycle"])')
ns() { python3 -c "print(round(($1) * 1e9 / 3e6))"; }
cat >"$work/view.tcl" <<TCL
gtkwave::addSignalsFromList {link.data link.sclk link.latch link.frame}
gtkwave::setZoomRangeTimes $(ns "$cycle - 80") $(ns "$cycle + 8")
gtkwave::setMarker $(ns "$cycle")
TCL
cd "$work"
xvfb-run -a -s "-screen 0 1100x330x24" bash -c \
  'gtkwave -S view.tcl fx.vcd >gtkwave.log 2>&1 & pid=$!; sleep 4; import -window root shot.png; kill $pid'
mv shot.png "$out"
echo "wrote $out (latch at cycle $cycle)"
