# Sourced by the whole-program benchmarks under bench/: `prepare_app_bench
# NAME` checks that the benchmark program build/tests/desktop/NAME is built
# (and sets `bench` to it), makes the test camera's clips, starts a virtual
# display (stopped when the calling script exits) and prints the load average
# the run starts at.
prepare_app_bench() {
  bench=build/tests/desktop/$1
  if [ ! -x "$bench" ]; then
    echo "$bench is missing: run make build" >&2
    exit 1
  fi
  tests/desktop/e2e/make-camera-clips.sh build/test-data/camera-clips
  export KINETTA_TEST_CAMERA_CLIPS="$PWD/build/test-data/camera-clips"

  source scripts/lib/virtual-display.sh
  start_virtual_display
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
}
