#!/usr/bin/env bash
# The ten largest source files and the ten largest functions (by lines, from the
# opening line to the closing brace) of the given folders; sim/ and tools/ when
# none are given. Functions are found with universal-ctags.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(sim tools)
count=${COUNT:-10}
files=$(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
echo "Largest files (lines):"
# shellcheck disable=SC2086
wc -l $files | grep -v ' total$' | sort -rn | head -n "$count"
echo
echo "Largest functions (lines):"
# shellcheck disable=SC2086
ctags --fields=+ne --c++-kinds=f --language-force=C++ -o - $files |
  awk -F'\t' '{
      line = ""; end = ""; scope = ""
      for (i = 4; i <= NF; i++) {
        if ($i ~ /^line:/) line = substr($i, 6)
        else if ($i ~ /^end:/) end = substr($i, 5)
        else if ($i ~ /^(class|struct|namespace):/) { scope = $i; sub(/^[a-z]+:/, "", scope) }
      }
      if (line != "" && end != "") {
        name = $1
        if (scope != "") { n = split(scope, parts, "::"); name = parts[n] "::" $1 }
        gsub(/__anon[0-9a-f]+::/, "", name)
        printf "%6d %s:%s %s\n", end - line + 1, $2, line, name
      }
    }' | sort -rn | head -n "$count"
