#!/usr/bin/env bash
# Checks the program whose good run's code is laid out together (cmake/good_run_layout.cmake):
# that its ordering, app/good_run_order.txt, is current, and that the laid-out program
# passes the end-to-end suite that the ci preset runs on its own build.
#
# Usage: scripts/layout_check.sh [BUILD_DIR]
#   BUILD_DIR (default build/install-check, left by scripts/install_check.sh) holds a static
#   x86-64 build; build/ci holds the end-to-end suite (the ci preset's build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/install-check}")
"$root/scripts/packages.sh" layout

if ! grep -q '^TAMBRIOL_LAYOUT:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "layout_check.sh: $build is not laid out (TAMBRIOL_LAYOUT is off): nothing to check"
  exit 0
fi
cmake --build "$build" >/dev/null
python3 "$root/scripts/good_run_layout.py" --check "$root/app/good_run_order.txt" "$build/app/tambriol"
TAMBRIOL_BINARY="$build/app/tambriol" "$root/build/ci/tests/tambriol_e2e_tests" --gtest_brief=1
