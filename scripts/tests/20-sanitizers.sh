#!/usr/bin/env bash
# Core and platform tests again under AddressSanitizer + UndefinedBehaviorSanitizer
# (clang), and the service's concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j2

cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan -L concurrency --no-tests=error
