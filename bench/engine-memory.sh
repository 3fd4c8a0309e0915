#!/usr/bin/env bash
# What WebKitGTK gives back, measured with nothing of the program around it:
# whether a worker has WebGL on an OffscreenCanvas, and the web process's
# memory after the page drops a large WebAssembly memory or ArrayBuffer.
# Prints Markdown for BENCHMARKS.md.
#
# usage: bench/engine-memory.sh [seconds after the drop]
set -euo pipefail
cd "$(dirname "$0")/.."

bench=build/tests/desktop/desktop_engine_memory_bench
if [ ! -x "$bench" ]; then
  echo "$bench is missing: run make build" >&2
  exit 1
fi
source scripts/lib/virtual-display.sh
start_virtual_display
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

# The program's own setting for its web processes.
export JSC_useWasmIPInt=false
seconds=${1:-60}
"$bench" worker
"$bench" header "$seconds"
"$bench" wasm "$seconds"
"$bench" buffer "$seconds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
