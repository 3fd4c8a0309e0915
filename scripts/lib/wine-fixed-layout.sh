# Sourced first by a suite that runs wine, before it changes folder: runs the
# suite again with address space randomisation off, for itself and everything
# it starts. Debian's 64-bit wine has no preloader to keep its fixed addresses
# free, so about one wine start in two thousand otherwise ends at once,
# silently under WINEDEBUG=-all ("failed to map the shared user data").
# cmake/wine-run.sh does the same for the test programs CTest starts.
if [ -z "${KINETTA_WINE_FIXED_LAYOUT:-}" ]; then
  export KINETTA_WINE_FIXED_LAYOUT=1
  exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
fi
