#!/usr/bin/env bash
# End-to-end tests of the real program (build/kinetta) on Xvfb with a window
# manager and a private session bus, in a network namespace of their own.
# Every start runs in a private mount namespace with a test file bind-mounted
# over /etc/hosts, so the machine's hosts file is never touched; that needs
# root or user namespaces.
set -euo pipefail
cd "$(dirname "$0")/../.."

make --no-print-directory build
# Real people for the test camera to play (photos from Debian packages).
tests/desktop/e2e/make-camera-clips.sh build/test-data/camera-clips
export KINETTA_TEST_CAMERA_CLIPS="$PWD/build/test-data/camera-clips"

# The suite runs in a network namespace of its own with only loopback up, so
# the endpoint's fixed port 17843 and the inspector ports never meet another
# run's, or a Kinetta the user has running.
unshare_options=(--net)
if [ "$(id -u)" -ne 0 ]; then unshare_options+=(--map-root-user); fi
if ! unshare "${unshare_options[@]}" true 2>/dev/null; then
  echo "60-app: cannot create a network namespace (unshare ${unshare_options[*]}); run as root or enable user namespaces" >&2
  exit 1
fi

source scripts/lib/virtual-display.sh
start_virtual_display

unset DBUS_SESSION_BUS_ADDRESS
# The X server stays outside: clients reach it through its socket file.
timeout 1200 unshare "${unshare_options[@]}" sh -c 'ip link set lo up && exec dbus-run-session -- "$@"' sh \
  build/tests/desktop/desktop_e2e_tests "$@"
