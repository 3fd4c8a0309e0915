#!/usr/bin/env bash
# Watches the web processes below a running benchmark and saves the stacks
# of every thread (gdb), the web process's and the program's, when the web
# process's main thread has not waited for anything for 20 s: it is either
# stopped in one wait or running without a pause, in a loop. A page that
# has work (posture monitoring samples twice a second, a workout every
# frame) waits for its next timer or message many times a second, loaded
# machine or not. Caught that way, a stuck page is seen before the
# program's watchdog ends it 45 s after its last answer. At most three
# saves a process, each after a normal spell.
#
# usage: bench/watch-stuck-page.sh ancestor-pid stacks-file
# (the web processes watched are those below the ancestor, e.g. a benchmark)
set -uo pipefail
ancestor=${1:?the pid of a process the benchmark runs under}
out=${2:?file for the stacks}
# gdb is not among the project's dependencies: only this watcher needs it.
command -v gdb >/dev/null || { echo "watch-stuck-page: gdb is needed (apt-get install gdb)" >&2; exit 1; }
declare -A last still saves

# How many times the main thread has given up the processor of its own
# accord: it grows with every wait, and only with a wait.
waits_of_main_thread() {
  awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$1/task/$1/status" 2>/dev/null
}

below_ancestor() {
  local pid=$1
  while [ "$pid" -gt 1 ]; do
    [ "$pid" -eq "$ancestor" ] && return 0
    pid=$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null) || return 1
    [ -n "$pid" ] || return 1
  done
  return 1
}

save_stacks() {
  local web=$1 parent
  parent=$(awk '{print $4}' "/proc/$web/stat")
  { echo "== $(date -u +%FT%TZ) web process $web: no wait of its main thread for ${still[$web]} s"
    grep -E '^(State|voluntary|nonvoluntary)' "/proc/$web/task/$web/status"
    gdb -p "$web" -batch -ex 'thread apply all bt 40' 2>&1
    # A web process can wait on the program's answer to a message.
    echo "== the program ($parent)"
    gdb -p "$parent" -batch -ex 'thread apply all bt 40' 2>&1; } >> "$out"
  echo "stacks of web process $web saved in $out" >&2
}

while kill -0 "$ancestor" 2>/dev/null; do
  for web in $(pgrep -x WebKitWebProces); do
    below_ancestor "$web" || continue
    waits=$(waits_of_main_thread "$web")
    [ -n "$waits" ] || continue
    if [ "${last[$web]:-}" = "$waits" ]; then still[$web]=$(( ${still[$web]:-0} + 2 )); else still[$web]=0; fi
    if [ "${still[$web]}" -eq 20 ] && [ "${saves[$web]:-0}" -lt 3 ]; then
      saves[$web]=$(( ${saves[$web]:-0} + 1 ))
      save_stacks "$web"
    fi
    last[$web]=$waits
  done
  sleep 2
done
