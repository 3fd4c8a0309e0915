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

own_display=no
if [ -z "${DISPLAY:-}" ]; then
  source scripts/lib/virtual-display.sh
  start_virtual_display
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

launcher=(bash -c "$inner" run-app "$own_display" "$app")
if ! has_session_bus; then launcher=(dbus-run-session -- "${launcher[@]}"); fi

# The app runs in a process group of its own. Ctrl-C or a TERM reaches it as a
# TERM, so it takes its hosts-file section out as on Quit, and only then does
# the virtual display go away.
setsid "${launcher[@]}" &
app_group=$!
stop_app() {
  kill -TERM -- "-$app_group" 2>/dev/null || true
  wait "$app_group" || true
}
trap 'stop_app; exit 130' INT TERM
wait "$app_group"
