#!/usr/bin/env bash
# End-to-end tests of the real program (build/kinetta) on Xvfb with a window
# manager and a private session bus. Every start runs in a private mount
# namespace with a test file bind-mounted over /etc/hosts, so the machine's
# hosts file is never touched; that needs root or user namespaces.
set -euo pipefail
cd "$(dirname "$0")/../.."

make --no-print-directory build
# Real people for the test camera to play (photos from Debian packages).
tests/desktop/e2e/make-camera-clips.sh build/test-data/camera-clips
export KINETTA_TEST_CAMERA_CLIPS="$PWD/build/test-data/camera-clips"

unshare_options=(--mount --propagation private)
if [ "$(id -u)" -ne 0 ]; then unshare_options+=(--map-root-user); fi
if ! unshare "${unshare_options[@]}" true 2>/dev/null; then
  echo "60-app: cannot create a mount namespace (unshare ${unshare_options[*]}); run as root or enable user namespaces" >&2
  exit 1
fi
# The tests read the status endpoint on its fixed port.
if (exec 3<>/dev/tcp/127.0.0.1/17843) 2>/dev/null; then
  echo "60-app: 127.0.0.1:17843 is already in use (is Kinetta running?); stop it first" >&2
  exit 1
fi

source scripts/lib/virtual-display.sh
start_virtual_display

unset DBUS_SESSION_BUS_ADDRESS
timeout 1200 dbus-run-session -- build/tests/desktop/desktop_e2e_tests "$@"
