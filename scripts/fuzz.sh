#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz/ with clang and AddressSanitizer
# in build-fuzz/, and runs them, several at a time (UBSan is left to
# scripts/sanitize.sh: Debian's clang 14 cannot compile the coroutines with
# the fuzzer's coverage, ASan and UBSan all at once):
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]   (600 s each, every harness)
# PELLOMAR_FUZZ_JOBS harnesses run at once (default 3), PELLOMAR_JOBS sets
# the build's parallelism. Each run starts from the committed seeds and keeps
# what it finds in build-fuzz/corpus/<name>/; an input that crashes, hangs or
# runs out of memory is kept in build-fuzz/crashes/<name>/ and fails the run.
# Add such an input to tests/fuzz/corpus/<name>/ once it is mended, so the
# test run replays it. The figures of each run are in build-fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
jobs="${PELLOMAR_JOBS:-$(nproc)}"
parallel="${PELLOMAR_FUZZ_JOBS:-3}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPELLOMAR_FUZZ=ON -DPELLOMAR_BENCH=OFF -DPELLOMAR_SANITIZE="fuzzer-no-link,address" "${launcher[@]}" >/dev/null
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in tests/fuzz/corpus/*/; do harnesses+=("$(basename "$f")"); done
fi
ninja -C build-fuzz -j "$jobs" "${harnesses[@]/#/fuzz_}"

mkdir -p build-fuzz/logs
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
run_one() {
  local name=$1 seconds=$2
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/crashes/$name"
  "build-fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$name/" \
    "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name" >"build-fuzz/logs/$name.log" 2>&1
}
export -f run_one
status=0
printf '%s\n' "${harnesses[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {} '"$seconds"' || { echo "[fuzz] {} FAILED (build-fuzz/logs/{}.log)"; exit 1; }' ||
  status=1
for name in "${harnesses[@]}"; do
  log="build-fuzz/logs/$name.log"
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)
  rss=$(sed -nE 's/^stat::peak_rss_mb: *([0-9]+).*/\1/p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "build-fuzz/crashes/$name" -type f | wc -l)
  echo "[fuzz] $name: ${runs:-?} executions in ${seconds} s, coverage ${cov:-?}, peak ${rss:-?} MB, ${found} crash/timeout/oom inputs"
done
exit "$status"
