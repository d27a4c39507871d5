#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Windows window's pictures from the Qt window's own drawings (app/picture_drawing.cpp): the
# two connection pictures as 24-bit BMP files (drawn on the dialog's face colour) and the application
# icon with its sizes. The Windows build has no Qt, so the results
# are kept in winapp/pictures/; run this again after a change to the drawings.
#   scripts/windows-pictures.sh [LINUX_BUILD_DIR]   (default build/; needs ImageMagick's convert)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=winapp/pictures

cmake --build "$build" --target kestrove_draw_pictures >/dev/null
drawn=$(mktemp -d)
trap 'rm -rf "$drawn"' EXIT
"$build/app/kestrove_draw_pictures" "$drawn"

mkdir -p "$out"
for picture in connected disconnected; do
  # BMP3: a plain BITMAPINFOHEADER, which every resource compiler and LoadImage read.
  convert "$drawn/$picture.png" -type TrueColor "BMP3:$out/$picture.bmp"
done
convert "$drawn"/kestrove-{16,32,48,64,128,256}.png "$out/kestrove.ico"
ls -l "$out"
