#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time, from a scratch copy of its
# seed corpus so that the committed corpus never changes. Fails on any crash, broken
# rule or sanitizer report; the input that caused it is kept under build/fuzz/findings.
#   FUZZ_SECONDS   the time per target (30 by default)
#   FUZZ_PARALLEL  1: the targets run side by side rather than one after another
#   FUZZ_CORPUS    a directory that keeps each target's corpus from one run to the next
#                  (seeded from the committed corpus), rather than a scratch copy
# scripts/fuzz_campaign.sh runs the long campaign with all three.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
parallel="${FUZZ_PARALLEL:-0}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
findings="build/fuzz/findings"

# name, longest input: a state file must reach past the 32,767-byte line limit and
# fill the text space (a whole run's input is a 7-byte header and a state file); a
# stored number is read no further than 255 characters.
targets=("state_file 100000" "number_reader 1024" "whole_run 100007")

# Runs one target; its report goes to $scratch/<name>/report.
fuzz_one() {
  local name="$1" max_len="$2"
  local corpus="$scratch/$name/corpus" artifacts="$scratch/$name/artifacts"
  local log="$scratch/$name/log" report="$scratch/$name/report"
  mkdir -p "$artifacts"
  if [[ -n "${FUZZ_CORPUS:-}" ]]; then
    corpus="$FUZZ_CORPUS/$name"
    mkdir -p "$corpus"
  else
    mkdir -p "$corpus"
  fi
  cp -n fuzz/corpus/"$name"/* "$corpus"/
  {
    echo "== ${name}_fuzzer: ${seconds} s from $(ls "$corpus" | wc -l) inputs"
    # A quarantine of 16 MB still holds far more than one run frees, so every use after
    # free within a run is caught, and the memory that runs reuse stays warm.
    if ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build/fuzz/fuzz/${name}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
      grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1
      grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log"
    else
      echo "!! ${name}_fuzzer failed:"
      grep -E 'broken rule|ERROR: |SUMMARY: |runtime error:' "$log" || tail -n 40 "$log"
      mkdir -p "$findings/$name"
      cp "$log" "$findings/$name/log"
      cp "$artifacts"/* "$findings/$name"/ 2>/dev/null || true
      echo "!! input and log kept in $findings/$name"
      return 1
    fi
  } >"$report"
}

failed=0
pids=()
for target in "${targets[@]}"; do
  read -r name max_len <<<"$target"
  mkdir -p "$scratch/$name"
  if [[ "$parallel" == 1 ]]; then
    fuzz_one "$name" "$max_len" &
    pids+=($!)
  else
    fuzz_one "$name" "$max_len" || failed=1
    cat "$scratch/$name/report"
  fi
done
if [[ "$parallel" == 1 ]]; then
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  for target in "${targets[@]}"; do
    read -r name _ <<<"$target"
    cat "$scratch/$name/report"
  done
fi
exit "$failed"
