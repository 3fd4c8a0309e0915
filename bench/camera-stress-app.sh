#!/usr/bin/env bash
# Many camera starts and stops in the program's own web view (the automation
# build, driven through the page's buttons): failed starts, start times and
# the web process's memory. Xvfb with a window manager and a private session
# bus, each start in a private mount namespace with a test hosts file, like
# the end-to-end tests. Prints Markdown for BENCHMARKS.md.
#
# usage: bench/camera-stress-app.sh [workout cycles] [switch cycles] [automation program]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/app-bench.sh
prepare_app_bench desktop_camera_stress_bench
source scripts/lib/own-network.sh
# A network of its own: the endpoint's fixed port never meets another run's.
run_on_own_network "$bench" "${1:-100}" "${2:-50}" ${3:+"$3"} 2> >(without_bus_chatter >&2)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
