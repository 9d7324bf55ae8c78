#!/usr/bin/env bash
# Pictures of every screen of the real window at 1280x720, 1920x1080 and
# 3840x2160 (scale 2), in a dark and a light theme, into the folder given
# (default tests/artifacts/screens). Needs a build (scripts/build.sh
# pellomar-smoke) and Xvfb, openbox, xdotool and ImageMagick's import.
# Runs under the lock the smoke tests share: one real window at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
exec flock /tmp/pellomar-smoke.lock node tests/smoke/screens.js "$@"
