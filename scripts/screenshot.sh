#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the program under Xvfb (with a setting.ini beside it) and saves a PNG of its window.
#   scripts/screenshot.sh [--settings-message] [output.png] [program]
# Defaults: docs/kestrove-window.png and build/app/kestrove. With --settings-message the program gets
# no setting.ini and the picture is of its settings message instead. Needs xvfb, x11-utils and
# imagemagick (scripts/install-deps.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
message=0
if [ "${1:-}" = "--settings-message" ]; then
  message=1
  shift
fi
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
name=$(basename "$program")
cp "$program" "$work/bin/$name"
if [ "$message" = 0 ]; then
  cat > "$work/bin/setting.ini" <<'INI'
[Device]
VendorID=0A5C
ProductID=4502
UsagePage=1
Usage=3
ShowDetails=0
IgnoreLowBatLevel=0
INI
fi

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
XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb "$work/bin/$name" >"$work/app.log" 2>&1 &
app_pid=$!

# The main window by its title; the settings message by its caption, the program file's name.
if [ "$message" = 0 ]; then pattern='"Kestrove 2\.00'; else pattern="\"${name%.*}\":"; fi
window=""
for _ in $(seq 100); do
  for id in $(xwininfo -root -tree 2>/dev/null | awk -v p="$pattern" '$0 ~ p {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then window=$id; break; fi
  done
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { echo "the program ended:" >&2; cat "$work/app.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "no window appeared" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 1  # let it paint
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "saved $out"
