#!/usr/bin/env bash
# The real program (build/kinetta) at rest and its status endpoint under load:
# CPU of all its processes over 60 s with the gate locked and the window
# shown, then requests per second and latency of GET /status with wrk at
# several connection counts. Runs on Xvfb with a window manager and a private
# session bus, in a network namespace of its own (port 17843 is fixed) and a
# private mount namespace with a test hosts file. Prints Markdown for
# BENCHMARKS.md.
#
# usage: bench/endpoint-app.sh [idle seconds] [wrk seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."

idle_seconds=${1:-60}
load_seconds=${2:-10}

if [ "${KINETTA_BENCH_INSIDE:-}" != 1 ]; then
  if [ ! -x build/kinetta ]; then
    echo "build/kinetta is missing: run make build" >&2
    exit 1
  fi
  source scripts/lib/virtual-display.sh
  start_virtual_display
  unset DBUS_SESSION_BUS_ADDRESS
  namespace=(--net)
  if [ "$(id -u)" -ne 0 ]; then namespace+=(--map-root-user); fi
  KINETTA_BENCH_INSIDE=1 unshare "${namespace[@]}" \
    dbus-run-session -- "$0" "$idle_seconds" "$load_seconds" 2> >(grep -v '^dbus-daemon' >&2)
  exit
fi

# --- inside the namespace, on the session bus -----------------------------------

ip link set lo up
scratch=$(mktemp -d)
app=0
finish() {
  if [ "$app" -gt 0 ]; then
    kill -TERM "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap finish EXIT

mkdir -p "$scratch"/{config,data,cache,runtime}
chmod 700 "$scratch/runtime"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n' > "$scratch/hosts"
XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
  XDG_RUNTIME_DIR="$scratch/runtime" NO_AT_BRIDGE=1 \
  unshare --mount --propagation private sh -c 'mount --bind "$0" /etc/hosts && exec "$1"' \
  "$scratch/hosts" "$PWD/build/kinetta" >/dev/null 2>"$scratch/app.stderr" &
app=$!

for _ in $(seq 300); do
  curl -fs -o /dev/null http://127.0.0.1:17843/health && break
  sleep 0.1
done
if ! curl -fs -o /dev/null http://127.0.0.1:17843/health; then
  echo "the endpoint never answered" >&2
  cat "$scratch/app.stderr" >&2
  exit 1
fi

# User plus system clock ticks of a process and everything below it.
tree_ticks() {
  local total=0 pid child
  local queue=("$1")
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    if [ -r "/proc/$pid/stat" ]; then
      # Fields after the name: utime and stime are the 12th and 13th.
      total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
    fi
    for child in $(pgrep -P "$pid" || true); do queue+=("$child"); done
  done
  echo "$total"
}

locked=$(curl -fs http://127.0.0.1:17843/status | grep -o '"locked":[a-z]*')
# Let start-up work (the web process loading the page) settle first.
sleep 15
ticks_per_second=$(getconf CLK_TCK)
before=$(tree_ticks "$app")
sleep "$idle_seconds"
after=$(tree_ticks "$app")
idle=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v s="$idle_seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }')
processes=$(( $(pgrep -P "$app" | wc -l) + 1 ))

echo "| At rest ($locked, window shown, $processes processes) | CPU over ${idle_seconds} s (100 % = one core) |"
echo "|---|---|"
echo "| kinetta and its WebKit processes | $idle % |"
echo
echo "| wrk, GET /status, ${load_seconds} s | requests/s | p50 | p99 | errors |"
echo "|---|---|---|---|---|"
for connections in 1 4 16; do
  threads=$((connections < 2 ? 1 : 2))
  out=$(wrk -t"$threads" -c"$connections" -d"${load_seconds}s" --latency http://127.0.0.1:17843/status)
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Socket errors|Non-2xx/ {sub(/^ +/, ""); printf "%s; ", $0}' <<<"$out")
  echo "| $connections connection(s), $threads thread(s) | $rps | $p50 | $p99 | ${errors:-none} |"
done
