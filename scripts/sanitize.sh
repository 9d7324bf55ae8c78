#!/usr/bin/env bash
# Builds the C++ tests with sanitizers, each in a folder of its own with the
# unity build off (so each file is checked as it compiles alone), and runs
# them: the whole C++ suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# the network, market, sync and application tests under ThreadSanitizer.
#   bash scripts/sanitize.sh [asan|tsan]...   (both when none is given)
# PELLOMAR_JOBS sets the build's and CTest's parallelism (default: nproc).
# Any sanitizer report fails the test it came from, so the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${PELLOMAR_JOBS:-$(nproc)}"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
fi

# Reports stop the test (a UB report would otherwise only print).
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitize/tsan.supp}"

build() {  # folder, sanitizers
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLOMAR_UNITY=OFF -DPELLOMAR_BENCH=OFF \
    -DPELLOMAR_SANITIZE="$2" "${launcher[@]}" >/dev/null
  # The C++ test programs only: the page and browser tests run no C++ of
  # their own beyond the test host, which the shell tests cover.
  local targets
  targets=$(ninja -C "$1" -t targets all | sed -nE 's/^(test_[a-z_]+|fuzz_replay): .*/\1/p' | sort -u)
  # shellcheck disable=SC2086
  ninja -C "$1" -j "$jobs" $targets
}

for kind in "${kinds[@]}"; do
  start=$(date +%s)
  case "$kind" in
    asan)
      build build-asan "address,undefined"
      bash scripts/run-ctest.sh build-asan -L '^(cpp|fuzz)$' -j "$jobs" --output-on-failure
      ;;
    tsan)
      build build-tsan thread
      bash scripts/run-ctest.sh build-tsan -L '^cpp$' -R '^(net|market|sync|app)\.' -j "$jobs" --output-on-failure
      ;;
    *) echo "unknown sanitizer run: $kind (asan or tsan)" >&2; exit 2 ;;
  esac
  echo "[sanitize] $kind passed in $(( $(date +%s) - start )) s"
done
