#!/usr/bin/env bash
# The long fuzzing campaign: every target side by side for FUZZ_SECONDS each (600 by
# default), each growing its corpus in build/fuzz/campaign so that a later campaign
# goes on from there. Prints each target's executions, rate, coverage and findings.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${FUZZ_SECONDS:-600}" FUZZ_PARALLEL=1 FUZZ_CORPUS="${FUZZ_CORPUS:-build/fuzz/campaign}" \
  exec scripts/fuzz.sh
