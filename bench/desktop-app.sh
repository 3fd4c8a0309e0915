#!/usr/bin/env bash
# Whole-process figures of the desktop program (build/kinetta): start-up until
# the first "gate-state", idle memory of all its processes, and the command
# round trip through the page bridge. Runs on Xvfb with a window manager and
# a private session bus, each start in a private mount namespace with a test
# hosts file, like the end-to-end tests. Prints Markdown for BENCHMARKS.md.
#
# usage: bench/desktop-app.sh [starts] [round trips]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/app-bench.sh
start_bench desktop_app_bench

unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- "$bench" "${1:-5}" "${2:-2000}" 2> >(without_bus_chatter >&2)
