#!/usr/bin/env bash
# The main job: install what is missing, build everything, show what was built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh | grep -E "^-- size|Varnel object" || true
echo
echo "built:"
for f in build/firmware/*.elf build/firmware/*.bin build/firmware/*.hex build/firmware/*.map build/firmware/Varnel.o; do
  [ -e "$f" ] && printf '  %-36s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done
