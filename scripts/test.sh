#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test through CTest
# (C++ tests, page tests under node, browser tests in headless Chromium and the
# desktop smoke test under Xvfb); a run in which any test was skipped fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --loglevel=error; fi
# The chart benchmark's two libraries it is measured beside (its short run is a test).
npm ci --prefix bench/page --no-audit --no-fund --loglevel=error
bash scripts/build.sh
bash scripts/run-ctest.sh build --output-on-failure -j "${PELLOMAR_TEST_JOBS:-$(nproc)}" "$@"
