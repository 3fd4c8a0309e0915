#!/usr/bin/env bash
# What WebKitGTK gives back, measured with nothing of the program around it:
# whether a worker has WebGL on an OffscreenCanvas, and the web process's
# memory after the page drops a large WebAssembly memory or ArrayBuffer.
# Prints Markdown for BENCHMARKS.md.
#
# usage: bench/engine-memory.sh [seconds after the drop]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/app-bench.sh
start_bench desktop_engine_memory_bench

# The program's own setting for its web processes.
export JSC_useWasmIPInt=false
seconds=${1:-60}
"$bench" worker
"$bench" header "$seconds"
"$bench" wasm "$seconds"
"$bench" buffer "$seconds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
