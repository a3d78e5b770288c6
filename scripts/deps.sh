#!/usr/bin/env bash
# Installs what the project needs from Debian's archive, if it is missing,
# and the browser tests' npm packages.
#   usage: scripts/deps.sh [--main]   (--main: leave out the npm packages)
set -euo pipefail

packages=(
  cmake ninja-build g++ make
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libgtest-dev
  libunicorn-dev libcli11-dev
  libpng-dev libgif-dev nlohmann-json3-dev
  python3
  sigrok-cli  # tests: captures re-sampled by its VCD writer, the protocol decoder
  gtkwave xvfb xauth imagemagick  # tests: vcd2fst reads the traces; docs: the waveform picture under Xvfb
  cppcheck clang-tidy clang-format  # scripts/lint.sh
  clang libclang-rt-14-dev  # libFuzzer for scripts/fuzz.sh
  libcpp-httplib-dev  # ledsim --serve
  chromium firefox-esr tmux  # the browser view's tests (both browsers) and the live view's
  libdw-dev libelf-dev  # ledsim --coverage: the DWARF line table
  libzip-dev  # ledsim --decode: sigrok session files (.sr) are zip archives
  gdb-multiarch lcov  # the debugger tests, genhtml for the coverage page
  python3-dev pybind11-dev python3-pybind11  # import ledsim: the module over the emulator
  python3-numpy python3-pytest python3-matplotlib  # its arrays, the pytest plugin, the plot example
  python3-pytest-xdist  # tests: the plugin under pytest -n (a board per worker)
  python3-pil  # tests/docs: the docs pictures compared by decoded pixels
  python3-venv python3-pip python3-setuptools python3-wheel  # pip install --no-build-isolation ./python
  lldb  # the debugger tests with the other debugger
  binutils dpkg-dev  # cmake --install strips (objcopy, readelf); cpack -G DEB runs dpkg-shlibdeps
)
# Node.js and npm for the browser tests, unless the machine has them already.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The browser tests' npm packages, at the versions the lock file pins (not
# for the main job, `--main`, which runs no browser test).
[ "${1:-}" = "--main" ] && exit 0
browser="$(dirname "$0")/../tests/browser"
stamp="$browser/node_modules/.installed-from-lock"
if ! cmp -s "$browser/package-lock.json" "$stamp" 2>/dev/null; then
  echo "installing the browser tests' npm packages" >&2
  (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error >&2)
  cp "$browser/package-lock.json" "$stamp"
fi
