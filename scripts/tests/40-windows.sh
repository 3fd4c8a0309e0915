#!/usr/bin/env bash
# The core, the Windows platform layer, the status endpoint, the Windows app
# (kinetta.exe with its page) and their tests, cross-built for Windows with
# mingw-w64 and run under wine.
set -euo pipefail
source "$(dirname "$0")/../lib/wine-fixed-layout.sh"
cd "$(dirname "$0")/../.."

# One run at a time per work tree: a second run would rebuild the same tree
# and stop the wineserver under the first one's tests.
mkdir -p build/windows
exec 9>build/windows/.suite.lock
flock 9

# The app embeds the staged page, as the Linux one does.
node tools/stage-page.mjs build/page
cmake --preset windows >/dev/null
cmake --build --preset windows

export WINEPREFIX="$PWD/build/windows/wine"
export WINEDEBUG=-all
# Without these wine offers to download and install Mono and Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# A zone that is not UTC and has no daylight saving: the clock test can then
# tell the Win32 time zone (which follows this) from the C runtime's, which
# cannot read a Linux TZ and silently falls back to UTC.
export TZ=Asia/Kathmandu

run_under_wine() {
  # The prefix lives in the build tree and is made once (5 to 15 seconds).
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the wine prefix in $WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi

  # One wineserver for the whole run: started on demand, each test program
  # would pay about 3 seconds for its own. One left over from an interrupted
  # run would refuse to make room for it.
  wineserver --kill 2>/dev/null || true
  wineserver --wait
  wineserver --persistent
  trap 'wineserver --kill' EXIT
  # The first program of a server session starts wine's own background
  # services, which keep that program's output streams open for as long as
  # the server lives. Started here with nothing attached, they never hold the
  # pipes that CTest reads a test's output from.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1

  # A test that hangs fails after five minutes instead of holding up CI.
  ctest --preset windows -j2 --timeout 300 --label-exclude windows-app
  wineserver --kill || true
  trap - EXIT
}

# The windowed program itself (kinetta.exe, and kinetta-test.exe on fake web
# views): on a virtual display, in a wine prefix of its own, and in a network
# namespace of its own for the endpoint's fixed port.
run_the_program_under_wine() {
  source scripts/lib/own-network.sh
  if ! can_have_own_network; then
    echo "40-windows: cannot create a network namespace (unshare ${own_network_options[*]}); run as root or enable user namespaces" >&2
    exit 1
  fi
  source scripts/lib/virtual-display.sh
  start_virtual_display
  # A server for that prefix may be running still, or already gone.
  trap 'WINEPREFIX="$PWD/build/windows/wine-app" wineserver --kill 2>/dev/null || true; stop_virtual_display' EXIT
  export KINETTA_WINE_DISPLAY="$DISPLAY"
  run_on_own_network ctest --preset windows --timeout 900 --label-regex windows-app
}

# Nothing wine starts may inherit the lock: a server left behind by a killed
# run would hold it for good.
run_under_wine 9>&-
run_the_program_under_wine 9>&-
