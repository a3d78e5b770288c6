#!/usr/bin/env bash
# Makes every picture under docs/ from the current build, with the commands
# the README and docs/outputs.md show:
#   fxstrip-timeline.png  the 13-effect run's timeline (as the main job makes it)
#   quadchain.png         quadchain's snapshot after start-up (as the main job)
#   coverage.png          genhtml's page for board/ after both runs, in headless chromium
#   link-trace.png        the end of a frame and its latch in GTKWave (scripts/trace_picture.sh)
#   python-channel.png    examples/python/plot_channel.py's plot of the red breathing
#   serve-fxstrip.png, serve-quadchain.png
#                         the browser view (scripts/screenshots.sh; left out with
#                         --no-browser: the page runs in real time, so these two
#                         differ from one taking to the next)
# The genhtml page's date is the last commit of the firmware sources (or
# SOURCE_DATE_EPOCH when set), so that the page depends on the sources only.
#   usage: scripts/docs_pictures.sh [--no-browser] [OUTDIR]   (default docs/)
# Needs the firmware and release builds (scripts/build.sh); the browser shots
# also the host build.
set -euo pipefail
cd "$(dirname "$0")/.."
browser=1
if [ "${1:-}" = "--no-browser" ]; then
  browser=0
  shift
fi
out=$(realpath -m "${1:-docs}")
ledsim=build/release/ledsim
for f in "$ledsim" build/firmware/fxstrip.elf build/firmware/quadchain.elf build/release/python/ledsim/_where.py; do
  [ -e "$f" ] || { echo "docs_pictures: error: no $f; run scripts/build.sh first" >&2; exit 2; }
done
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== fxstrip-timeline.png: fxstrip through the 13 effects (and its coverage)"
"$ledsim" build/firmware/fxstrip.elf --effects-once \
  --timeline "$out/fxstrip-timeline.png" --coverage "$work/fxstrip.info" >/dev/null

echo "== quadchain.png: quadchain after start-up (and its coverage)"
"$ledsim" build/firmware/quadchain.elf --until-ms 1000 \
  --snapshot "$out/quadchain.png" --coverage "$work/quadchain.info" >/dev/null

echo "== coverage.png: genhtml's page for board/, both runs merged"
lcov=(lcov -q --rc lcov_branch_coverage=1)
"${lcov[@]}" -a "$work/fxstrip.info" -a "$work/quadchain.info" -o "$work/all.info"
"${lcov[@]}" --extract "$work/all.info" "$PWD/board/*" "$PWD/fxstrip/*" "$PWD/quadchain/*" \
  -o "$work/coverage.info"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct -- board fxstrip quadchain 2>/dev/null || true)
  [ -n "$SOURCE_DATE_EPOCH" ] || SOURCE_DATE_EPOCH=0
fi
SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH genhtml -q --branch-coverage --demangle-cpp \
  --title "fxstrip (13 effects) and quadchain" -o "$work/coverage" "$work/coverage.info"
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
  --window-size=1000,440 --screenshot="$work/coverage.png" \
  "file://$work/coverage/board/index.html" >"$work/chromium.log" 2>&1 ||
  { cat "$work/chromium.log" >&2; exit 1; }
mv "$work/coverage.png" "$out/coverage.png"

echo "== link-trace.png: GTKWave under Xvfb"
scripts/trace_picture.sh "$out/link-trace.png" | sed 's/^/   /'

echo "== python-channel.png: examples/python/plot_channel.py"
PYTHONPATH=build/release/python PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg \
  /usr/bin/python3 examples/python/plot_channel.py --effect 1 --channel 0 -o "$out/python-channel.png" |
  sed 's/^/   /'

if [ "$browser" = 1 ]; then
  echo "== serve-fxstrip.png, serve-quadchain.png: the browser view (the page tests)"
  [ -x build/host/ledsim ] || { echo "docs_pictures: error: no build/host/ledsim; run scripts/build.sh first" >&2; exit 2; }
  LEDSIM_SCREENSHOTS_DIR="$out" scripts/screenshots.sh >"$work/browser.log" 2>&1 ||
    { cat "$work/browser.log" >&2; exit 1; }
fi
echo "== written to $out"
