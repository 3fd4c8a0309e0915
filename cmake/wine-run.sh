#!/bin/sh
# Runs one Windows program of the cross build under wine: the emulator that
# CMake and CTest put in front of every test program.
#
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# Everything runs in the build tree's own prefix, so a developer's ~/.wine is
# never touched. Wine stays quiet (no debug channels), does not offer to
# install Mono or Gecko, and opens no window unless KINETTA_WINE_DISPLAY names
# the X display to open them on (the tests of the windowed program). A prefix that does not exist
# yet is created first, once, under a lock, so that parallel test programs do
# not each start building it.
#
# Without a wineserver already running for the prefix, every program starts
# one of its own, and the server's helper programs keep the output streams
# open until it exits a few seconds after the program: about 3 seconds per
# test. scripts/tests/40-windows.sh runs one persistent server for all tests.
set -eu
# Wine with a fixed address layout (see the sourced file).
. "$(dirname "$0")/../scripts/lib/wine-fixed-layout.sh"
prefix=$1
shift

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ -n "${KINETTA_WINE_DISPLAY:-}" ]; then export DISPLAY="$KINETTA_WINE_DISPLAY"; fi

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot --init >/dev/null 2>&1
      # The registry reaches the disk only when the server goes idle.
      wineserver --wait
    fi
  ) 9>"$prefix.lock"
fi

exec wine "$@"
