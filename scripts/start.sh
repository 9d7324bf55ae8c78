#!/usr/bin/env bash
# Installs what is needed, builds the program alone (not the tests and
# benchmarks) with the sounds it plays and the icons an install puts in place
# (so `cmake --install build` works after it), and starts it (under Xvfb with
# a window manager when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh pellomar pellomar_sounds pellomar_icons
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" sh -c 'openbox & exec ./build/pellomar'
fi
exec ./build/pellomar
