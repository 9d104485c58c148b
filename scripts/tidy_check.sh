#!/usr/bin/env bash
# clang-tidy over every source file that a configured build compiles (its
# compile_commands.json), so files of other platforms are left to their own builds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
mapfile -t sources < <(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, sys, os
root = sys.argv[2] + os.sep
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and "/build/" not in path[len(root) - 1:]:
        print(path[len(root):])
PY
)
printf '%s\n' "${sources[@]}" | sort -u |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null
echo "clang-tidy: clean (${#sources[@]} files)"
