#!/usr/bin/env bash
# CPU of the desktop program (build/kinetta) and its WebKit processes while
# the camera runs: posture monitoring at 2 fps with the window shown and
# closed to the tray, idle with the camera off, and a workout. The test
# camera plays clips of real people; each start runs in a private mount
# namespace with a test hosts file, on Xvfb with a window manager and a
# private session bus, like the end-to-end tests. Prints Markdown for
# BENCHMARKS.md.
#
# usage: bench/posture-app.sh [seconds per window] [label=program ...]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/app-bench.sh
prepare_app_bench desktop_posture_bench
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- "$bench" "${1:-30}" "${@:2}" 2> >(without_bus_chatter >&2)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
