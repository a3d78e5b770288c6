#!/usr/bin/env bash
# Session files (.sr) and CSV, as sigrok-cli saves them, read directly by
# ledsim --decode: the same frames, faults and summary as the value change
# dump that sigrok-cli makes of the same file; one capture of each kind from
# an image's trace re-sampled at about 24 MHz and at 4 MHz, one from the
# test's own generator (a four-driver capture that begins inside a frame).
#   usage: sigrok_files.sh LEDSIM IMAGE.elf WORK_DIR [RUN OPTIONS...]
set -euo pipefail
ledsim=$1 image=$2 work=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$image" .elf)
mkdir -p "$work"
cd "$work"
"$ledsim" "$image" "$@" --vcd "$name.vcd" >/dev/null
python3 "$here/decoders_agree.py" --write-only four-drivers-cut-2 "$PWD/gen" >/dev/null
decode() {  # CAPTURE OUT: the summary lines that do not name the file, and the frame log
  set +e
  "$ledsim" --decode "$1" --frames "$2.jsonl" >"$2.txt"
  echo "status $?" >>"$2.txt"
  set -e
  grep -v '^capture: \|^lines: \|^sample period: ' "$2.txt" >"$2.summary"
}
for input in "$name.vcd:42" "$name.vcd:250" "gen/four-drivers-cut-2.vcd:5"; do
  vcd=${input%%:*} k=${input##*:}
  base=$(basename "$vcd" .vcd)-$k
  sigrok-cli -I "vcd:downsample=$k" -i "$vcd" -o "$base.sr"
  sigrok-cli -i "$base.sr" -O csv -o "$base.csv"
  sigrok-cli -i "$base.sr" -O vcd -o "$base-from-sr.vcd"
  decode "$base-from-sr.vcd" "$base-vcd"
  [ -s "$base-vcd.jsonl" ] || { cat "$base-vcd.txt"; echo "$base: no frames decoded"; exit 1; }
  for kind in sr csv; do
    decode "$base.$kind" "$base-$kind"
    grep -q "^capture: $base.$kind (sigrok " "$base-$kind.txt" || { cat "$base-$kind.txt"; exit 1; }
    cmp "$base-vcd.jsonl" "$base-$kind.jsonl" || { echo "$base.$kind: frames differ from the VCD's"; exit 1; }
    diff "$base-vcd.summary" "$base-$kind.summary" || { echo "$base.$kind: summary differs"; exit 1; }
  done
  echo "$base: .sr and .csv decode as sigrok-cli's VCD of them ($(wc -l <"$base-vcd.jsonl") records)"
done
