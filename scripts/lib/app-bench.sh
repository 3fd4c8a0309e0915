# Sourced by the whole-program benchmarks under bench/.
#
# `start_bench NAME` checks that the benchmark program build/tests/desktop/NAME
# is built (and sets `bench` to it), starts a virtual display (stopped when
# the calling script exits) and prints the load average the run starts at.
start_bench() {
  bench=build/tests/desktop/$1
  if [ ! -x "$bench" ]; then
    echo "$bench is missing: run make build" >&2
    exit 1
  fi
  source scripts/lib/virtual-display.sh
  start_virtual_display
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
}

# `prepare_app_bench NAME` does the same for a benchmark that uses the test
# camera, whose clips it makes first.
prepare_app_bench() {
  tests/desktop/e2e/make-camera-clips.sh build/test-data/camera-clips
  export KINETTA_TEST_CAMERA_CLIPS="$PWD/build/test-data/camera-clips"
  start_bench "$1"
}

# The benchmark's standard error without the session bus's own chatter,
# line by line as it comes: `"$bench" ... 2> >(without_bus_chatter >&2)`.
without_bus_chatter() {
  grep --line-buffered -v '^dbus-daemon'
}
