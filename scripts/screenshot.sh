#!/usr/bin/env bash
# Starts the program under Xvfb (with a setting.ini beside it) and saves a PNG of its window.
#   scripts/screenshot.sh [output.png] [program]
# Defaults: docs/kestrove-window.png and build/app/kestrove. Needs xvfb, x11-utils and imagemagick
# (scripts/install-deps.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/kestrove-window.png}
program=${2:-$root/build/app/kestrove}
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program reads setting.ini from its own folder: run a copy from a folder of its own.
mkdir -p "$work/bin" "$work/run"
chmod 700 "$work/run"
cp "$program" "$work/bin/kestrove"
cat > "$work/bin/setting.ini" <<'INI'
[Device]
VendorID=0A5C
ProductID=4502
UsagePage=1
Usage=3
ShowDetails=0
IgnoreLowBatLevel=0
INI

# A display of our own; Xvfb tells us its number once it is ready.
exec 3<> "$work/displayfd" || true
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  display=$(tr -dc '0-9' < "$work/displayfd" || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

# Its own lock folder, so a program already running for this user does not stop this one.
XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb "$work/bin/kestrove" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 100); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/Kestrove 2\.00/ {print $1; exit}')
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { echo "the program ended:" >&2; cat "$work/app.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "no window appeared" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 1  # let it paint
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "saved $out"
