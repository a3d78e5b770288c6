#!/usr/bin/env bash
# The debugger's single-step speed: gdb-multiarch steps N instructions
# (stepi) through fxstrip's start-up against ledsim --gdb, once as it comes
# and once with `set trust-readonly-sections on` (gdb then reads code from
# the image's read-only sections instead of asking the stub); prints the
# steps per second of each and the packets one step costs.
#   usage: scripts/bench_stepi.sh LEDSIM IMAGE [STEPS]
set -euo pipefail
ledsim=$1 image=$2 steps=${3:-300}
if ! command -v gdb-multiarch >/dev/null; then
  echo "stepi: gdb-multiarch not found (scripts/deps.sh installs it)" >&2
  exit 2
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
one() {  # one session of $2 steps: $1 extra gdb command (or empty); prints "start end packets"
  "$ledsim" "$image" --gdb 0 --until-ms 1 >"$dir/out" 2>"$dir/err" &
  local pid=$! port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$dir/err")
    [ -n "$port" ] && break
    sleep 0.05
  done
  { echo "$1"; echo "stepi $2"; } >"$dir/cmds"
  local t0 t1
  t0=$(date +%s.%N)
  gdb-multiarch -q -batch -nx -ex "set remotelogfile $dir/packets" -ex "target remote 127.0.0.1:$port" \
      -x "$dir/cmds" "$image" >"$dir/gdb" 2>&1
  t1=$(date +%s.%N)
  wait "$pid" || true
  local packets
  packets=$(grep -cE '^w \+?\$' "$dir/packets" || true)
  echo "$t0 $t1 $packets"
}
report() {  # $1 label, $2 extra gdb command: a session of one step is the baseline
  read -r s0 s1 p1 < <(one "$2" 1)
  read -r t0 t1 packets < <(one "$2" "$steps")
  awk -v l="$1" -v a="$t0" -v b="$t1" -v c="$s0" -v d="$s1" -v p="$packets" -v q="$p1" -v n="$steps" \
    'BEGIN { printf "gdb stepi %-34s %7.0f steps/s, %5.1f packets a step\n", l, (n - 1) / ((b - a) - (d - c)), (p - q) / (n - 1) }'
}
report "(as it comes)" ""
report "(set trust-readonly-sections on)" "set trust-readonly-sections on"
