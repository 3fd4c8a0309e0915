#!/usr/bin/env bash
# A long day in little: posture monitoring from the tray throughout, a workout
# every few minutes (the window opened from the tray, the page's buttons, the
# window closed again), and every process's memory (PSS) and CPU each minute.
# The automation build, on Xvfb with a window manager and a private session
# bus, in a private mount namespace with a test hosts file, like the
# end-to-end tests. Prints Markdown for BENCHMARKS.md.
#
# usage: bench/long-day-app.sh [minutes] [minutes between workouts] [workout seconds] [automation program]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/app-bench.sh
prepare_app_bench desktop_long_day_bench
source scripts/lib/own-network.sh
# A network of its own: the endpoint's fixed port never meets another run's.
run_on_own_network "$bench" "${1:-15}" "${2:-5}" "${3:-60}" ${4:+"$4"} 2> >(without_bus_chatter >&2)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
