#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command, and what CI runs.
# Each stage fails the whole run; the last line counts the stages.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every stage's packages before the first stage, so that a missing one stops here.
scripts/packages.sh test

passed=0
stage() {
  echo
  echo "=== $1"
  shift
  "$@"
  passed=$((passed + 1))
}

stage "build with warnings as errors, and the test suite" cmake --workflow --preset ci
stage "the POSIX host with the Linux-only calls turned off (portable preset)" \
  cmake --workflow --preset portable
stage "formatting" scripts/format_check.sh
stage "static analysis" scripts/tidy_check.sh build/ci
stage "the test suite under AddressSanitizer and UndefinedBehaviorSanitizer" scripts/sanitizers.sh
stage "bounded fuzzing of the state file reader, the number reader and whole runs" scripts/fuzz.sh
stage "faults injected at every system call of the real binary" \
  scripts/fault_sweep.sh build/ci/app/tambriol
stage "install, manual page and Debian package" scripts/install_check.sh
stage "the Windows build, tested under Wine" scripts/windows.sh
# One 32-bit and the big-endian architecture, side by side; scripts/cross.sh alone runs all four.
stage "the i386 and s390x builds, tested under qemu-user" scripts/cross.sh i386 s390x

echo
echo "stages: $passed passed, 0 failed"
