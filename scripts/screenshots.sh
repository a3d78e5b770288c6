#!/usr/bin/env bash
# Takes the browser view's screenshots in docs/ (fxstrip during the red
# breathing, quadchain's pattern) by running the page tests with them on.
# Needs the host and firmware builds (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cd tests/browser
LEDSIM="$PWD/../../build/host/ledsim" FIRMWARE_DIR="$PWD/../../build/firmware" \
  LEDSIM_SCREENSHOTS="$PWD/../../docs" node --test page.test.mjs
