#!/usr/bin/env bash
# A state file read past the 2 GiB offset, by a 32-bit build under its emulator and by
# the 64-bit build of the build machine: both must end alike. The file is sparse: its
# DATE= line, then a hole of NUL bytes (which the reader drops, so they make one empty
# line) up to past 2^31, then CR LF and its NUM= line. A build with 32-bit file offsets
# could not even open it; this one must archive CONSOLE under the number after it.
#
# The reader goes through every byte, which under the emulator takes minutes: this is
# run by hand, not by the test command.
# Usage: scripts/large_state_file.sh [ARCH]   ARCH: i386 (default) or armhf
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
arch=${1:-i386}
case $arch in
  i386) qemu=qemu-i386-static ;;
  armhf) qemu=qemu-arm-static ;;
  *) echo "$0: a 32-bit architecture: i386 or armhf, not '$arch'" >&2; exit 2 ;;
esac
"$root/scripts/packages.sh" cross

cd "$root"
echo "== the $arch build and the build machine's release build of the program"
cmake --preset "$arch" >/dev/null
cmake --build --preset "$arch" --target tambriol >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target tambriol >/dev/null
qemu=$(command -v "$qemu")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tambriol-large.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
today=$(date +%y-%m-%d)
# The NUM= line starts past 2^31, where a 32-bit signed offset has run out.
hole_end=$((2 ** 31 + 8))

# One run in a fresh directory; prints what it gave, keeps it in $scratch/<side>.outcome.
run() {
  local side=$1 dir=$scratch/$1 status=0
  shift
  mkdir "$dir"
  printf 'DATE=%s\r\n' "$today" >"$dir/TAMBRIOL.INI"
  truncate -s "$hole_end" "$dir/TAMBRIOL.INI"
  printf '\r\nNUM=041\r\n' >>"$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  echo "$side: the state file holds $(stat -c %s "$dir/TAMBRIOL.INI") bytes" \
    "($(du -k "$dir/TAMBRIOL.INI" | cut -f1) KiB on the disk), NUM= at byte $((hole_end + 2))"
  local started=$SECONDS
  (cd "$dir" && "$@" </dev/null >"$dir.out") || status=$?
  local took=$((SECONDS - started))
  {
    echo "exit $status, output $(wc -c <"$dir.out") bytes"
    (cd "$dir" && for name in $(ls -A | sort); do
      printf '  %s %s bytes: %s\n' "$name" "$(stat -c %s "$name")" "$(head -c 64 "$name" | od -An -c -w64 | tr -s ' ')"
    done)
  } >"$scratch/$side.outcome"
  echo "$side: $took s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  sed 's/^/  /' "$scratch/$side.outcome"
}

run "$arch" "$qemu" "$root/build/$arch/app/tambriol"
run amd64 "$root/build/release/app/tambriol"

if ! cmp -s "$scratch/$arch.outcome" "$scratch/amd64.outcome"; then
  echo "large state file: the $arch build and the 64-bit build differ" >&2
  exit 1
fi
expected="exit 0, output 0 bytes"
if [[ $(head -1 "$scratch/$arch.outcome") != "$expected" ]] || [[ ! -f $scratch/$arch/$today.042 ]] ||
  ! cmp -s "$scratch/$arch/TAMBRIOL.INI" <(printf 'DATE=%s\r\nNUM=042\r\n' "$today"); then
  echo "large state file: not archived as $today.042 after the NUM= line past 2 GiB" >&2
  exit 1
fi
echo "large state file: $arch and amd64 alike: NUM=041 read past 2 GiB, CONSOLE archived as $today.042"
