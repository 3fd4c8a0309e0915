#!/usr/bin/env bash
# The native build (app, core, platform, benchmarks) and its unit tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
make --no-print-directory build
ctest --preset default -j2
