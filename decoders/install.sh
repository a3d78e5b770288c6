#!/bin/sh
# Installs the link's protocol decoder (ledlink) into the user's sigrok
# decoder folder, where sigrok-cli and PulseView find it.
set -eu
dest="${XDG_DATA_HOME:-$HOME/.local/share}/libsigrokdecode/decoders"
mkdir -p "$dest"
rm -rf "$dest/ledlink"
cp -r "$(dirname "$0")/ledlink" "$dest/ledlink"
rm -rf "$dest/ledlink/__pycache__"
echo "installed the ledlink decoder in $dest/ledlink"
