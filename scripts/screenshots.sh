#!/usr/bin/env bash
# Takes the browser view's screenshots in docs/ (fxstrip during the red
# breathing, quadchain's pattern) by running the page tests with them on;
# LEDSIM_SCREENSHOTS_DIR writes them elsewhere (scripts/docs_pictures.sh).
# Needs the host and firmware builds (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
shots=$(realpath -m "${LEDSIM_SCREENSHOTS_DIR:-docs}")
cd tests/browser
LEDSIM="$PWD/../../build/host/ledsim" FIRMWARE_DIR="$PWD/../../build/firmware" \
  LEDSIM_SCREENSHOTS="$shots" node --test page.test.mjs
