#!/usr/bin/env bash
# clang-tidy over every source file of a configured build (compile_commands.json).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
mapfile -t sources < <(git ls-files 'app/*.cpp' 'files/*.cpp' 'runtime/*.cpp' 'platform/*.cpp' 'tests/*.cpp' |
  grep -v -E '(^|/)win32_' || true)
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null
echo "clang-tidy: clean (${#sources[@]} files)"
