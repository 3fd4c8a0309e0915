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

bench=build/tests/desktop/desktop_app_bench
if [ ! -x "$bench" ]; then
  echo "$bench is missing: run make build" >&2
  exit 1
fi

helpers=()
# Newest first: the window manager goes before its display.
cleanup() {
  for ((i = ${#helpers[@]} - 1; i >= 0; i--)); do kill "${helpers[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
helpers+=("$!")
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"
openbox >/dev/null 2>&1 &
helpers+=("$!")
for _ in $(seq 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.1
done

unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- "$bench" "${1:-5}" "${2:-2000}" 2> >(grep -v '^dbus-daemon' >&2)
