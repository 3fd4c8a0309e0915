#!/usr/bin/env bash
# Every benchmark of the project, in the order BENCHMARKS.md lists them:
# the core and blockers (Google Benchmark), the page's camera and pose cost,
# and the whole program's start-up, memory, bridge and camera CPU. Figures go
# to standard output; copy them into BENCHMARKS.md with the load noted.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "## Core and blockers"
build/bench/kinetta_bench

echo
echo "## Page: camera and pose"
node tests/ui/browser/camera-bench/run.mjs
node bench/ui/counter-bench.mjs 200000

echo
echo "## Desktop shell"
bench/desktop-app.sh 5 2000

echo
echo "## At rest and the status endpoint"
bench/endpoint-app.sh 60 10

echo
echo "## Posture monitor in the app"
bench/posture-app.sh 30
