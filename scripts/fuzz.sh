#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time, from a scratch copy of its
# seed corpus so that the committed corpus never changes. Fails on any crash, broken
# rule or sanitizer report; the input that caused it is kept under build/fuzz/findings.
# FUZZ_SECONDS sets the time per target (30 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
findings="build/fuzz/findings"

# name, longest input: a state file must reach past the 32,767-byte line limit and
# fill the text space; a stored number is read no further than 255 characters.
targets=("state_file 100000" "number_reader 1024")

failed=0
for target in "${targets[@]}"; do
  read -r name max_len <<<"$target"
  corpus="$scratch/$name/corpus"
  artifacts="$scratch/$name/artifacts"
  log="$scratch/$name/log"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$name"/* "$corpus"/
  echo "== ${name}_fuzzer: ${seconds} s from $(ls "$corpus" | wc -l) seeds"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/fuzz/${name}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log"
  else
    failed=1
    echo "!! ${name}_fuzzer failed:"
    grep -E 'broken rule|ERROR: |SUMMARY: |runtime error:' "$log" || tail -n 40 "$log"
    mkdir -p "$findings/$name"
    cp "$log" "$findings/$name/log"
    cp "$artifacts"/* "$findings/$name"/ 2>/dev/null || true
    echo "!! input and log kept in $findings/$name"
  fi
done
exit "$failed"
