#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer: configure,
# build and test with the asan presets. The sanitizers' runtimes are linked dynamically,
# so the preset keeps the program's static link off. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# Leaks count as failures; UBSan prints where it stopped. Settings from the caller win.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cmake --workflow --preset asan
