#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command, and what CI runs.
# Each stage fails the whole run; the last line counts the stages.
#
# After the first stage, the builds for other machines (Windows under Wine, two other
# architectures under qemu-user) and the static analysis run beside this machine's
# other stages, which wait on the clock more than on the processors (fuzzing, the
# fault sweep); each lane works in build directories of its own, so that the whole run
# takes about as long as the longer lane. The other lane's output is shown when it is
# done.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every stage's packages before the first stage, so that a missing one stops here.
scripts/packages.sh test

passed=0
stage() {
  local name=$1 start=$SECONDS
  shift
  echo
  echo "=== $name"
  "$@"
  passed=$((passed + 1))
  echo "=== $name: passed in $((SECONDS - start)) s"
}

stage "build with warnings as errors, and the test suite" cmake --workflow --preset ci

other_machines() {
  stage "the Windows build, tested under Wine" scripts/windows.sh
  # One 32-bit and the big-endian architecture, side by side; scripts/cross.sh alone runs all four.
  stage "the i386 and s390x builds, tested under qemu-user" scripts/cross.sh i386 s390x
  stage "static analysis" scripts/tidy_check.sh build/ci
  stage "static analysis of the files only the Windows build compiles" scripts/windows/tidy_check.sh
  echo "$passed" >"$lane_count"
}
lane_log=$(mktemp)
lane_count=$(mktemp)
# In a process group of its own, so that a failure here stops the whole lane too.
set -m
(passed=0 && other_machines) >"$lane_log" 2>&1 </dev/null &
lane=$!
set +m
trap 'kill -- -"$lane" 2>/dev/null || true; rm -f "$lane_log" "$lane_count"' EXIT

stage "the POSIX host with the Linux-only calls turned off (portable preset)" \
  cmake --workflow --preset portable
stage "formatting" scripts/format_check.sh
stage "the test suite under AddressSanitizer and UndefinedBehaviorSanitizer" scripts/sanitizers.sh
stage "bounded fuzzing of the state file reader, the number reader and whole runs" scripts/fuzz.sh
stage "faults injected at every system call of the real binary" \
  scripts/fault_sweep.sh build/ci/app/tambriol
stage "install, manual page and Debian package" scripts/install_check.sh
stage "the layout of a good run's code: current, and the laid-out program end to end" \
  scripts/layout_check.sh

lane_status=0
wait "$lane" || lane_status=$?
echo
echo "=== the builds for other machines and the static analysis, run beside the stages above:"
cat "$lane_log"
if ((lane_status != 0)); then
  echo "the builds for other machines or the static analysis failed (status $lane_status)" >&2
  exit "$lane_status"
fi
passed=$((passed + $(cat "$lane_count")))

echo
echo "stages: $passed passed, 0 failed"
