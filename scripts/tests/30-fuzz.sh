#!/usr/bin/env bash
# Each fuzz target under libFuzzer for a few seconds (the file readers, the
# hosts-file rewrite, the page's commands, the status endpoint's request
# reading, the privileged hosts helper's request reading); any crash,
# sanitizer report or broken property fails the suite. The targets come from
# the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan >/dev/null
cmake --build --preset asan
seconds=${KINETTA_FUZZ_SECONDS:-8}
for target in build/asan/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=build/asan/corpus/$name
  mkdir -p "$corpus"
  cp -n tests/fuzz/seeds/"${name#fuzz_}"/* "$corpus"/ 2>/dev/null || true
  dict=()
  [ -f tests/fuzz/"${name#fuzz_}".dict ] && dict=(-dict=tests/fuzz/"${name#fuzz_}".dict)
  echo "fuzzing $name for ${seconds}s"
  # Entropic scheduling spends most of its time ranking the many features of
  # the JSON library; the plain scheduler runs about 25 times more inputs.
  # With -timeout=10 libFuzzer's timer signal comes every 6 s instead of
  # every 10 minutes, so a wait that a signal cuts short (in a target or in
  # the program's threads) shows in these few seconds too.
  "$target" -max_total_time="$seconds" -timeout=10 -entropic=0 -print_final_stats=0 "${dict[@]}" "$corpus" >/dev/null 2>build/asan/"$name".log \
    || { tail -50 build/asan/"$name".log; exit 1; }
done
