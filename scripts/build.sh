#!/usr/bin/env bash
# Configures and builds the program, its tests and benchmarks into build/;
# given targets, builds only those (and what they need).
# ccache is used when it is installed (several work trees share one cache).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${PELLOMAR_JOBS:-$(nproc)}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the work tree are hashed relative to it, so a fresh clone
  # elsewhere finds the compiles of the tree before it.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
ninja -C build -j "$jobs" "$@"
