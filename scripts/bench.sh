#!/usr/bin/env bash
# Benchmark: builds both images and the optimised host build without
# sanitizers (the release preset, the ledsim users run), then prints the table of figures, each beside its target and as
# a ratio to its yardstick (instructions per frame and per bit step against
# the bit step's lower bound, and in cycles of the core's instruction timings,
# frame rates on the board at 3 and 48 MHz and the link's timing under both time
# models, flash and RAM, the emulator's speed against bare Unicorn over the same
# run and what the core's time model costs of it, stack peaks); then the Python module's figures (scripts/bench_python.py:
# the 13-effect run against ledsim, frames.array(), the frame store's bytes per frame, an hour on keep_frames=1000),
# the debugger's single-step speed (scripts/bench_stepi.sh), the capture
# decoder's (scripts/capture_bench.sh) and the live views' pace and answer
# times (scripts/bench_serve.sh).
# Usage: scripts/bench.sh [ledsim-bench options, e.g. --no-raw or --clock 48e6]
# Exit status: 0 when every target is met, 1 when one is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"
fw="${BENCH_FIRMWARE_DIR:-build/firmware}"
host="${BENCH_HOST_DIR:-build/release}"
cmake --preset firmware -B "$fw" >/dev/null
cmake --build "$fw" -j"$jobs" >/dev/null
cmake --preset release -B "$host" -DFIRMWARE_DIR="$PWD/$fw" >/dev/null
cmake --build "$host" -j"$jobs" --target ledsim-bench ledsim ledsim_python >/dev/null
status=0
"$host/ledsim-bench" --fxstrip "$fw/fxstrip.elf" --quadchain "$fw/quadchain.elf" "$@" || status=$?
# The Python module beside them: the 13-effect run against ledsim, frames.array(),
# bytes per frame and the peak memory of an hour on keep_frames=1000.
PYTHONPATH="$host/python" /usr/bin/python3 scripts/bench_python.py "$host/ledsim" "$fw/fxstrip.elf" || status=1
# The debugger's stepi speed, as it comes and with gdb trusting the image's
# read-only sections (a figure without a target).
scripts/bench_stepi.sh "$host/ledsim" "$fw/fxstrip.elf" || echo "gdb stepi: not measured"
# ledsim --decode on a 1000 MB capture (BENCH_CAPTURE_MB), and the sigrok
# decoder beside sigrok's own spi decoder on 20 MB (scripts/capture_bench.sh).
BENCH_HOST_DIR="$host" scripts/capture_bench.sh --size "${BENCH_CAPTURE_MB:-1000}" || status=1
# The browser view with many pages and clients, and a frame from a pipe to
# the page (the figures the browser and capture tests do not assert).
BENCH_HOST_DIR="$host" BENCH_FIRMWARE_DIR="$fw" scripts/bench_serve.sh || status=1
exit "$status"
