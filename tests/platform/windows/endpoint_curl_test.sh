#!/bin/sh
# The Windows build's status endpoint, running under wine, answers curl on
# the Linux side: status lines, the five headers in their order, bodies.
#
# Usage: endpoint_curl_test.sh EMULATOR... SERVER.exe
# (the emulator is the wine runner with its prefix, as CMake passes it)
set -eu

work=$(mktemp -d)
server_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    echo "  expected: $2"
    echo "  actual:   $3"
    failures=$((failures + 1))
  fi
}

# The server serves until its standard input ends, which closing fd 3 does.
mkfifo "$work/control"
"$@" <"$work/control" >"$work/out" 2>"$work/err" &
server_pid=$!
exec 3>"$work/control"

# The port appears on the first line once the server listens (wine may take
# a few seconds to start a process in a fresh prefix).
port=
tries=0
while [ -z "$port" ]; do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "FAILED: the server ended early"; cat "$work/err"; exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then echo "FAILED: no port from the server"; exit 1; fi
  port=$(sed -n 's/^port \([0-9][0-9]*\)\r*$/\1/p' "$work/out")
  [ -n "$port" ] || sleep 0.1
done
base="http://127.0.0.1:$port"
check "endpoint status text" "$base/status" "$(sed -n 2p "$work/out" | tr -d '\r')"

# One request: the status line, the header lines and the body, each cut out
# of curl's output without the line ends.
ask() {  # ask NAME CURL-ARGS...
  name=$1
  shift
  curl -sS -i --max-time 20 "$@" >"$work/$name.raw"
  tr -d '\r' <"$work/$name.raw" | sed -n '1p' >"$work/$name.status"
  tr -d '\r' <"$work/$name.raw" | sed -n '2,/^$/p' | sed '/^$/d' >"$work/$name.headers"
  tr -d '\r' <"$work/$name.raw" | sed '1,/^$/d' >"$work/$name.body"
}

expected_headers='Content-Type: application/json
Access-Control-Allow-Origin: *
Cache-Control: no-store
Access-Control-Allow-Methods: GET
X-Content-Type-Options: nosniff'

ask status "$base/status"
check "GET /status status line" "HTTP/1.1 200 OK" "$(cat "$work/status.status")"
check "GET /status first five headers" "$expected_headers" "$(head -5 "$work/status.headers")"
body=$(cat "$work/status.body")
case "$body" in
  '{"blockedSites":['*'],"cycle":"2026-03-14","cycleReps":0,"exerciseReps":{},"exercises":[{"exercise":"pushups","target":10}],"locked":true,"repsToday":0,"siteStatus":"'*'","targetReps":10,"unlockMode":"any","version":"0.4.0"}')
    echo "ok: GET /status document" ;;
  *)
    echo "FAILED: GET /status document: $body"; failures=$((failures + 1)) ;;
esac

ask health "$base/health"
check "GET /health status line" "HTTP/1.1 200 OK" "$(cat "$work/health.status")"
check "GET /health document equals /status" "$body" "$(cat "$work/health.body")"

ask post -X POST --data 'x=1' "$base/status"
check "POST /status status line" "HTTP/1.1 405 Method Not Allowed" "$(cat "$work/post.status")"
check "POST /status first five headers" "$expected_headers" "$(head -5 "$work/post.headers")"
check "POST /status body" '{"error":"GET only"}' "$(cat "$work/post.body")"

for target in / /status?x=1 /status/ /STATUS; do
  ask missing "$base$target"
  check "GET $target status line" "HTTP/1.1 404 Not Found" "$(cat "$work/missing.status")"
  check "GET $target body" '{"error":"not found"}' "$(cat "$work/missing.body")"
done

exec 3>&-
code=0
wait "$server_pid" || code=$?
server_pid=
check "server exit code" 0 "$code"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all endpoint checks passed"
