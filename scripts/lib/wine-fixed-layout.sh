# Sourced first by a script that runs wine, before it changes folder or its
# arguments: runs the script again with address space randomisation off, for
# itself and everything it starts (a script already run that way goes on).
# Debian's 64-bit wine has no preloader to keep its fixed addresses free, so
# about one wine start in two thousand otherwise ends at once, silently under
# WINEDEBUG=-all ("failed to map the shared user data"). Used by the wine
# suites and by cmake/wine-run.sh, which CTest puts before every test program.
# Where the system refuses the setting (some container profiles do), the
# script runs as it is.
if [ -z "${KINETTA_WINE_FIXED_LAYOUT:-}" ]; then
  export KINETTA_WINE_FIXED_LAYOUT=1
  if setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
    exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
  fi
fi
