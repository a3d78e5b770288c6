#!/usr/bin/env bash
# The main job's trace opened as its README says, `gtkwave out/fxstrip.vcd
# out/fxstrip.gtkw`, under Xvfb: the save file puts the three link lines and
# the frame and effect markers in the wave window at once (without it GTKWave
# shows none). GTKWave itself lists what it shows, through its Tcl interface.
#   usage: gtkw_view.sh LEDSIM FXSTRIP.elf SCENARIO SAVE_FILE WORK_DIR
set -euo pipefail
ledsim=$1 image=$2 scenario=$3 save=$4 work=$5
mkdir -p "$work"
cd "$work"
rm -f shown.txt
"$ledsim" "$image" --scenario "$scenario" --vcd fxstrip.vcd --vcd-markers >/dev/null
cp "$save" fxstrip.gtkw
cat >shown.tcl <<'TCL'
set f [open "shown.txt" w]
puts $f [gtkwave::getDisplayedSignals]
close $f
gtkwave::/File/Quit
TCL
timeout 120 xvfb-run -a gtkwave -S shown.tcl fxstrip.vcd fxstrip.gtkw >gtkwave.log 2>&1 || {
  echo "gtkwave failed:"; cat gtkwave.log; exit 1; }
shown=$(tr -s ' \n' ' ' <shown.txt | sed 's/ *$//')
want="link.data link.sclk link.latch link.frame link.effect"
[ "$shown" = "$want" ] || { echo "gtkwave shows '$shown', expected '$want'"; exit 1; }
echo "gtkwave shows: $shown"
