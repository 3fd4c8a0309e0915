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
# Pictures of the app's views for a person to look at.
export KINETTA_TEST_OUTPUT="$PWD/build/test-output"

source scripts/lib/own-network.sh
if ! can_have_own_network; then
  echo "60-app: cannot create a network namespace (unshare ${own_network_options[*]}); run as root or enable user namespaces" >&2
  exit 1
fi

source scripts/lib/virtual-display.sh
start_virtual_display

# The packaged program has a suite of its own (70-package).
run_on_own_network timeout 1200 build/tests/desktop/desktop_e2e_tests --gtest_filter=-PackagedApp.* "$@"
