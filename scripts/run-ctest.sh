#!/usr/bin/env bash
# Runs CTest on a build folder and fails when any test was skipped or
# disabled: such a test checked nothing, yet CTest's exit status counts it
# with the passes (a partial build skips every end-to-end browser test).
#   bash scripts/run-ctest.sh BUILD_DIR [ctest options...]
set -euo pipefail
build=$1
shift
junit=$(mktemp)
trap 'rm -f "$junit"' EXIT
status=0
ctest --test-dir "$build" --output-junit "$junit" "$@" || status=$?
# One <testcase ...> line per test; CTest writes status="notrun" for a
# skipped test and status="disabled" for a disabled one.
notrun=$(sed -nE 's/^[[:space:]]*<testcase name="([^"]*)".* status="(notrun|disabled)".*/\1 (\2)/p' "$junit")
if [ -n "$notrun" ]; then
  echo "These tests did not run, so the run fails:" >&2
  sed 's/^/  /' <<<"$notrun" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
