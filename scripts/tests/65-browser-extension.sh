#!/usr/bin/env bash
# The browser extension: its pure parts under Node's test runner, then end to
# end in Debian's Chromium with the built extension loaded, against the real
# program (build/kinetta) on Xvfb, in a network namespace of its own so that
# the endpoint's port 17843 is private to the suite.
set -euo pipefail
cd "$(dirname "$0")/../.."

make --no-print-directory build
node --test tests/browser-extension/

source scripts/lib/own-network.sh
if ! can_have_own_network; then
  echo "65-browser-extension: cannot create a network namespace (unshare ${own_network_options[*]}); run as root or enable user namespaces" >&2
  exit 1
fi
source scripts/lib/virtual-display.sh
start_virtual_display

run_on_own_network timeout 900 node --test --test-concurrency=1 tests/browser-extension/e2e/*.e2e.mjs
