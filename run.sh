#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs the Kestrove window on an emulated device (kestrove-demo):
# a device that runs an older firmware, and a HEX file of a newer one beside the program.
# With a display the window opens: Browse... to the sample file, then press Upgrade.
# Without one it runs under Xvfb, upgrades by itself, prints the activity log as it goes, and saves
# screenshots in the build folder. Arguments go to kestrove-demo (see: ./run.sh --help).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --run
build=${KESTROVE_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target kestrove-demo kestrove kestrove-cli kestrove-settings
demo="$build/demo/kestrove-demo"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$demo" "$@"
fi
echo "No display: running the demo under Xvfb, upgrading by itself."
exec xvfb-run -a -s "-screen 0 1280x800x24" "$demo" --headless "$@"
