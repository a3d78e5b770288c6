#!/usr/bin/env bash
# Static analysis of the firmware, the board model and the emulator:
# cppcheck, the layout (clang-format), then clang-tidy with the checks named
# in .clang-tidy. Needs both presets configured (scripts/build.sh) for their
# compile databases.
# Usage: scripts/lint.sh [HOST_BUILD_DIR [FIRMWARE_BUILD_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."
host_build=${1:-build/host}
fw_build=${2:-build/firmware}
for db in "$host_build" "$fw_build"; do
  if [ ! -f "$db/compile_commands.json" ]; then
    echo "lint: error: no $db/compile_commands.json; run scripts/build.sh first" >&2
    exit 2
  fi
done

read -r -a dirs <<<"${LINT_DIRS:-board fxstrip quadchain model sim tools python}"
present=()
for d in "${dirs[@]}"; do [ -d "$d" ] && present+=("$d"); done

# cppcheck: warning, performance, portability and style checks. Left out, in
# .cppcheck-suppressions: missingIncludeSystem (the system headers are not
# given to it) and useStlAlgorithm (it asks for an algorithm call in place of
# every short loop, which the register and frame code reads better without).
echo "cppcheck: ${present[*]}" >&2
status=0
cppcheck --enable=warning,performance,portability,style --std=c++20 --error-exitcode=1 \
  --inline-suppr --quiet --suppressions-list=.cppcheck-suppressions -I . "${present[@]}" || status=1

# Layout: every tracked C++ file as .clang-format lays it out (clang-format -i
# on a file puts it right).
mapfile -d '' cxx_files < <(git ls-files -z -- '*.cpp' '*.h')
echo "clang-format: ${#cxx_files[@]} files" >&2
clang-format --dry-run --Werror "${cxx_files[@]}" || status=1

# Sources the host build compiles are checked with its flags; the target-only
# ones (start-up, ROM call, cycle delay) with the firmware build's, given the
# cross compiler's own header directories.
in_db() { grep -q "\"file\": \"$PWD/$1\"" "$2/compile_commands.json"; }
# The Python module is built by the release preset only: its database, when
# that preset is configured.
release_build=${LINT_RELEASE_BUILD:-build/release}
host_files=() fw_files=() release_files=()
while IFS= read -r f; do
  if in_db "$f" "$host_build"; then host_files+=("$f");
  elif in_db "$f" "$fw_build"; then fw_files+=("$f");
  elif [ -f "$release_build/compile_commands.json" ] && in_db "$f" "$release_build"; then release_files+=("$f"); fi
done < <(git ls-files -- "${present[@]/%//*.cpp}" "${present[@]/%//**/*.cpp}" | sort -u)

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
tidy() {  # tidy DB [EXTRA_ARGS...] -- FILES...: one clang-tidy per file, in parallel
  local db=$1; shift
  local args=()
  while [ "$1" != "--" ]; do args+=("$1"); shift; done
  shift
  local out rc=0
  out=$(printf '%s\0' "$@" | xargs -0 -n 1 -P "$jobs" clang-tidy --quiet -p "$db" "${args[@]}" 2>&1) || rc=$?
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed [0-9]+ warnings|^Use -header-filter' \
    <<<"$out" >&2 || true
  [ $rc -eq 0 ] || status=1
}
echo "clang-tidy (host flags): ${#host_files[@]} files"
[ ${#host_files[@]} -eq 0 ] || tidy "$host_build" -- "${host_files[@]}"
echo "clang-tidy (release flags): ${#release_files[@]} files"
[ ${#release_files[@]} -eq 0 ] || tidy "$release_build" -- "${release_files[@]}"
extra=(--extra-arg=--target=arm-none-eabi)
while IFS= read -r inc; do extra+=("--extra-arg=-isystem$inc"); done < <(
  echo | arm-none-eabi-g++ -std=c++20 -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard \
    -E -x c++ - -v 2>&1 | sed -n '/search starts here/,/End of search/p' | grep '^ /' | sed 's/^ //')
# clang does not know GCC's call-graph option; the target database is read
# through a copy without it.
fw_db=$(mktemp -d)
trap 'rm -rf "$fw_db"' EXIT
sed 's/ -fcallgraph-info=su//g' "$fw_build/compile_commands.json" >"$fw_db/compile_commands.json"
echo "clang-tidy (target flags): ${#fw_files[@]} files"
[ ${#fw_files[@]} -eq 0 ] || tidy "$fw_db" "${extra[@]}" -- "${fw_files[@]}"
[ $status -eq 0 ] && echo "lint: clean"
exit $status
