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

bench=build/tests/desktop/desktop_camera_stress_bench
if [ ! -x "$bench" ]; then
  echo "$bench is missing: run make build" >&2
  exit 1
fi
tests/desktop/e2e/make-camera-clips.sh build/test-data/camera-clips
export KINETTA_TEST_CAMERA_CLIPS="$PWD/build/test-data/camera-clips"

source scripts/lib/own-network.sh
source scripts/lib/virtual-display.sh
start_virtual_display

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
# A network of its own: the endpoint's fixed port never meets another run's.
run_on_own_network "$bench" "${1:-100}" "${2:-50}" ${3:+"$3"} 2> >(grep -v '^dbus-daemon' >&2)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
