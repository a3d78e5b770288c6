#!/usr/bin/env bash
# scripts/stack_bound.py against a built image: the bound it computes holds
# a measured peak up to the bound itself, a peak one byte above it fails
# (exit 1) with both figures in the message, and bad input is status 2.
#   usage: stack_bound.sh FIRMWARE_DIR IMAGE
set -uo pipefail
fw="$1"
image="$2"
tool="$(dirname "$0")/../../scripts/stack_bound.py"
failed=0
check() {  # what, the status wanted, the status got
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: exit status $3, wanted $2"
    failed=1
  fi
}

out=$(python3 "$tool" "$fw" "$image")
check "no measured peak" 0 $?
bound=$(sed -n 's/^.*: worst case \([0-9]*\) bytes.*/\1/p' <<<"$out")
if [ -z "$bound" ]; then
  echo "FAIL: no worst case in: $out"
  exit 1
fi
echo "$image: computed bound $bound bytes"

python3 "$tool" "$fw" "$image" --measured "$bound" >/dev/null
check "a peak equal to the bound" 0 $?
python3 "$tool" "$fw" "$image" --measured 0 >/dev/null
check "a peak of 0" 0 $?

for over in $((bound + 1)) 99999; do
  err=$(python3 "$tool" "$fw" "$image" --measured "$over" 2>&1 >/dev/null)
  check "a peak of $over" 1 $?
  for figure in "measured peak $over bytes" "computed bound of $bound bytes"; do
    if ! grep -qF "$figure" <<<"$err"; then
      echo "FAIL: a peak of $over: the message lacks \"$figure\": $err"
      failed=1
    fi
  done
done

python3 "$tool" "$fw" "$image" --measured -1 >/dev/null 2>&1
check "a negative peak" 2 $?
python3 "$tool" "$fw" "$image" --margin 100 >/dev/null 2>&1
check "a margin of 100" 2 $?
python3 "$tool" "$fw" no-such-image >/dev/null 2>&1
check "an image without a map file" 2 $?
exit "$failed"
