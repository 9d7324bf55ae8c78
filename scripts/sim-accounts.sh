#!/usr/bin/env bash
# Runs the simulated-account oracle of the account synchronisations over many
# seeds: scripts/sim-accounts.sh [seeds per exchange] [first seed].
# Counts each failure's kind and prints the first failing seed's history.
set -euo pipefail
cd "$(dirname "$0")/.."
export PELLOMAR_SIM_SEEDS="${1:-10000}" PELLOMAR_SIM_FIRST="${2:-1}" PELLOMAR_SIM_ALL=1
start=$(date +%s.%N)
./build/tests/cpp/test_sync --gtest_filter='SimulatedAccounts.*' | grep -E '^\[SIM\]|^seed [0-9]+:|FAILED|OK \]'
echo "wall $(echo "$(date +%s.%N) - $start" | bc) s"
