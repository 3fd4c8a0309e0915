#!/usr/bin/env bash
# The pose landmarker task assembled by tools/build-pose-model.mjs, checked in
# headless Chromium with the page's pose runtime on photos of real people.
# The first run fetches the photos (Debian package opencv-doc) into build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
node tests/ui/model/verify-model.mjs
