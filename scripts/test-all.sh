#!/usr/bin/env bash
# Runs every test suite of the project, stopping at the first that fails.
# Each suite lives in a script of its own under scripts/tests/, run in name order.
set -euo pipefail
cd "$(dirname "$0")/.."

for suite in scripts/tests/*.sh; do
  echo "=== $(basename "$suite" .sh)"
  start=$(date +%s)
  "$suite"
  echo "=== $(basename "$suite" .sh) passed in $(( $(date +%s) - start )) s"
done
echo "All test suites passed."
