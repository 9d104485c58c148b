#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command, and what CI runs.
# Each stage fails the whole run; the last line counts the stages.
set -euo pipefail
cd "$(dirname "$0")/.."

passed=0
stage() {
  echo
  echo "=== $1"
  shift
  "$@"
  passed=$((passed + 1))
}

stage "build with warnings as errors, and the test suite" cmake --workflow --preset ci
stage "formatting" scripts/format_check.sh
stage "static analysis" scripts/tidy_check.sh build/ci
stage "the test suite under AddressSanitizer and UndefinedBehaviorSanitizer" \
  cmake --workflow --preset asan
for optional in fuzz.sh fault_sweep.sh install_check.sh windows.sh; do
  [[ -x scripts/$optional ]] && stage "$optional" "scripts/$optional"
done

echo
echo "stages: $passed passed, 0 failed"
