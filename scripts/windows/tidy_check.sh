#!/usr/bin/env bash
# clang-tidy over the files that only the Windows build compiles (platform/win32/, its tests, and the
# helpers of tests/windows/), with the checks of .clang-tidy, from the cross build's
# compile_commands.json: scripts/tidy_check.sh checks those of a Linux build only.
# clang is pointed at mingw-w64's own C++ library, which it does not find by itself.
#
# Usage: scripts/windows/tidy_check.sh [BUILD]   (default build/windows, configured)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/windows}
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++
  "--extra-arg=-isystem$gcc_dir/include/c++"
  "--extra-arg=-isystem$gcc_dir/include/c++/x86_64-w64-mingw32"
  "--extra-arg=-isystem$gcc_dir/include/c++/backward"
  --extra-arg=-Wno-unknown-warning-option)
mapfile -t sources < <(git ls-files 'platform/win32/*.cpp' 'tests/platform/win32/*.cpp' 'tests/windows/*.cpp')
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet "${args[@]}" 2>/dev/null
echo "clang-tidy (Windows files): clean (${#sources[@]} files)"
