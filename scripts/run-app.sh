#!/usr/bin/env bash
# Starts Kinetta (build/kinetta). Without a display it runs on Xvfb with a
# window manager (so the window keeps its size limits and can be raised) and a
# notification daemon; without a session bus it gets one of its own (the tray,
# the notifications and the single-instance hand-over use it).
set -euo pipefail
cd "$(dirname "$0")/.."

app=build/kinetta
if [ ! -x "$app" ]; then
  echo "$app is missing: run make build" >&2
  exit 1
fi

helpers=()
# Newest first: the window manager goes before its display.
cleanup() {
  for ((i = ${#helpers[@]} - 1; i >= 0; i--)); do kill "${helpers[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

own_display=no
if [ -z "${DISPLAY:-}" ]; then
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  helpers+=("$!")
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
  openbox >/dev/null 2>&1 &
  helpers+=("$!")
  own_display=yes
  echo "Kinetta runs on the virtual display $DISPLAY (Xvfb)." >&2
fi

has_session_bus() {
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then return 0; fi
  [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]
}

# On a display of our own nobody shows notifications: dunst does. The same
# shell runs inside a private bus when there is none.
inner='if [ "$1" = yes ]; then dunst >/dev/null 2>&1 & daemon=$!; fi
"$2"; status=$?
if [ -n "${daemon:-}" ]; then kill "$daemon" 2>/dev/null; fi
exit $status'

if has_session_bus; then
  bash -c "$inner" run-app "$own_display" "$app"
else
  dbus-run-session -- bash -c "$inner" run-app "$own_display" "$app"
fi
