#!/usr/bin/env bash
# Installs what the project needs from Debian's archive, if it is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libgtest-dev
  libunicorn-dev libcli11-dev
  libpng-dev libgif-dev nlohmann-json3-dev
  python3
  cppcheck clang-tidy  # scripts/lint.sh
  clang libclang-rt-14-dev  # libFuzzer for scripts/fuzz.sh
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
