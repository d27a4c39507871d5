#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A screenshot of the Windows window under Wine and Xvfb: kestrove-demo.exe --headless upgrades the
# emulated device in a Wine desktop of its own (Wine draws the window's frame there), stays open, and
# the display is taken with ImageMagick's import, cut to the window.
#   scripts/windows-screenshot.sh [WINDOWS_BUILD_DIR] [OUTPUT_PNG]
#   (default build-windows/, docs/kestrove-window-windows.png; needs wine, xvfb, imagemagick)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
out=${2:-docs/kestrove-window-windows.png}
demo=$(pwd)/$build/demo/kestrove-demo.exe
[ -x "$demo" ] || { echo "no $demo: run scripts/build-windows.sh first" >&2; exit 1; }

# Wine's own fonts (Tahoma, Marlett for the caption's buttons), a font with the title's Chinese letters.
scripts/install-packages.sh wine wine64 xvfb xauth imagemagick fonts-wine fonts-wqy-microhei
export WINEPREFIX=${WINEPREFIX:-$(pwd)/$build/wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
[ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i
# The letters the window's fonts lack are taken from that font, as Windows links fonts.
for face in Tahoma "Microsoft Sans Serif" "MS Shell Dlg" "MS Sans Serif"; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
    /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f >/dev/null
done
# Fonts installed after the prefix was made are found once Wine's list of them is made again.
wine reg delete 'HKCU\Software\Wine\Fonts\Cache' /f >/dev/null 2>&1 || true
wineserver -w
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -e
  wine explorer /desktop=kestrove,640x480 "$1" --headless --latency-ms 0 --stay-s 20 >"$2/out" 2>&1 &
  for _ in $(seq 120); do grep -q "^-- Current Ver:" "$2/out" 2>/dev/null && break; sleep 0.5; done
  sleep 2  # the last lines drawn
  import -window root "$2/screen.png"
  wineserver -k' shot "$demo" "$work"
grep -q "^-- Current Ver:" "$work/out" || { cat "$work/out"; echo "the demo did not finish" >&2; exit 1; }
# The window alone: what differs from the desktop's plain background around it.
convert "$work/screen.png" -crop 640x480+0+0 +repage -bordercolor "$(convert "$work/screen.png" -format '%[pixel:p{1,1}]' info:)" \
  -border 1 -trim +repage "$out"
identify "$out"
