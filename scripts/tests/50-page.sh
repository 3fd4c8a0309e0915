#!/usr/bin/env bash
# The page: its modules checked for imports that point up a layer or go in a
# circle, staged as the app serves it, its logic under Node's test runner,
# then the browser tests in Debian's Chromium against the staged page.
set -euo pipefail
cd "$(dirname "$0")/../.."

node tools/check-imports.mjs
node tools/stage-page.mjs build/page
node --test tests/ui/ tests/tools/
node --test tests/ui/browser/*.browser.mjs
