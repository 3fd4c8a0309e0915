# Sourced by the scripts that run the desktop program without a screen:
# `start_virtual_display` starts Xvfb with a window manager (so windows keep
# their size limits and can be raised), exports DISPLAY, and stops both when
# the calling script exits.

virtual_display_helpers=()

# Newest first: the window manager goes before its display.
stop_virtual_display() {
  for ((i = ${#virtual_display_helpers[@]} - 1; i >= 0; i--)); do
    kill "${virtual_display_helpers[i]}" 2>/dev/null || true
  done
}

start_virtual_display() {
  trap stop_virtual_display EXIT
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  virtual_display_helpers+=("$!")
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
  openbox >/dev/null 2>&1 &
  virtual_display_helpers+=("$!")
  # The window manager is ready once it has announced itself on the root window.
  for _ in $(seq 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
    sleep 0.1
  done
}
