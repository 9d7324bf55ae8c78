#!/usr/bin/env bash
# Runs CTest on a build folder and fails when any test was skipped or
# disabled: such a test checked nothing, yet CTest's exit status counts it
# with the passes (a partial build skips every end-to-end browser test).
# A failure is printed with the machine's load when CTest reported it, and
# the tests that ran out of time are named apart from those that failed: a
# time-out on a loaded machine asks another question than a failed check.
#   bash scripts/run-ctest.sh BUILD_DIR [ctest options...]
set -euo pipefail
build=$1
shift
junit=$(mktemp)
log=$(mktemp)
trap 'rm -f "$junit" "$log"' EXIT
load() { read -r one five fifteen _ </proc/loadavg && echo "load $one $five $fifteen on $(nproc) cores"; }
status=0
set +e
ctest --test-dir "$build" --output-junit "$junit" "$@" 2>&1 | while IFS= read -r line; do
  case "$line" in
    *'***Failed'* | *'***Timeout'* | *'***Exception'*) printf '%s  [%s]\n' "$line" "$(load)" ;;
    *) printf '%s\n' "$line" ;;
  esac
done | tee "$log"
status=${PIPESTATUS[0]}
set -e
# CTest's own lines: " 12/646 Test #587: name ....***Timeout  90.1 sec".
named() { sed -nE "s/^.*Test +#[0-9]+: ([^ ]+) .*\*\*\*($1).*$/\1/p" "$log"; }
timedout=$(named 'Timeout')
failed=$(named 'Failed|Exception[^ ]*')
if [ -n "$timedout$failed" ]; then
  echo "At the end of the run: $(load)" >&2
  [ -z "$failed" ] || { echo "These tests failed:" >&2; sed 's/^/  /' <<<"$failed" >&2; }
  [ -z "$timedout" ] || { echo "These tests ran out of time (their limit, not a failed check):" >&2; sed 's/^/  /' <<<"$timedout" >&2; }
fi
# One <testcase ...> line per test; CTest writes status="notrun" for a
# skipped test and status="disabled" for a disabled one.
notrun=$(sed -nE 's/^[[:space:]]*<testcase name="([^"]*)".* status="(notrun|disabled)".*/\1 (\2)/p' "$junit")
if [ -n "$notrun" ]; then
  echo "These tests did not run, so the run fails:" >&2
  sed 's/^/  /' <<<"$notrun" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
