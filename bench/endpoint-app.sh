#!/usr/bin/env bash
# The real program (build/kinetta) at rest and its status endpoint under wrk.
# Runs on Xvfb with a window manager and a private session bus, in a network
# namespace of its own (the endpoint's port 17843 is fixed), the program in a
# private mount namespace with a test hosts file, like the end-to-end tests.
# Prints Markdown for BENCHMARKS.md.
#
# usage: bench/endpoint-app.sh [idle seconds] [wrk seconds per run] [label=program ...]
# With 0 wrk seconds only the rows at rest are measured: CPU with the window
# shown and closed to the tray, and memory (PSS and RSS) of all processes.
# With programs (e.g. before=/tmp/old/build/kinetta after=build/kinetta) each
# is measured in turn in the same run; without, build/kinetta alone.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/app-bench.sh
start_bench desktop_endpoint_bench

source scripts/lib/own-network.sh
run_on_own_network "$bench" "${1:-60}" "${2:-10}" "${@:3}" 2> >(without_bus_chatter >&2)
