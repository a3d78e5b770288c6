#!/usr/bin/env bash
# The pictures under docs/ against what the current build makes: every one
# scripts/docs_pictures.sh makes, made into a scratch directory and compared
# by decoded pixels. The browser view's two shots are left out: the page runs
# in real time, so they differ from one taking to the next.
#   usage: tests/docs/pictures_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$src/scripts/docs_pictures.sh" --no-browser "$work"
/usr/bin/python3 "$src/tests/docs/pictures_match.py" "$src/docs" "$work" \
  fxstrip-timeline.png quadchain.png coverage.png link-trace.png python-channel.png
