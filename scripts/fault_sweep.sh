#!/usr/bin/env bash
# Fails every system call of a real run in turn, with each errno and with SIGKILL,
# then makes real short writes and a real full disk, and checks that no run loses
# data or reports anything but what happened. Prints the figures; exits 1 when any
# case did not hold.
#
# Usage: scripts/fault_sweep.sh [BINARY] [--jobs N] [--keep]
# Needs strace, python3 and prlimit; the full-disk cases need root (mount), and the
# runs by other users need root and setpriv: both are skipped without them.
set -euo pipefail

binary=
if (($#)) && [[ $1 != --* ]]; then
  binary=$(realpath -- "$1")  # before the cd below: a path given from where we were called
  shift
fi
cd "$(dirname "$0")/.."
binary=${binary:-$PWD/build/ci/app/tambriol}
if [[ ! -x $binary ]]; then
  echo "fault_sweep: no program at $binary (build it first, or pass its path)" >&2
  exit 2
fi
for tool in strace python3 prlimit; do
  if ! command -v "$tool" >/dev/null; then
    echo "fault_sweep: $tool is needed but not installed" >&2
    exit 2
  fi
done

keep=0
for arg in "$@"; do
  if [[ $arg == --keep ]]; then keep=1; fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/fault_sweep.XXXXXX")
cleanup() {
  # A tmpfs left mounted by an interrupted sweep would outlive it.
  if mountpoint -q "$root/tmpfs" 2>/dev/null; then umount "$root/tmpfs" || true; fi
  if ((keep)); then echo "kept: $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT

# -B: no bytecode files in the source tree.
python3 -B scripts/fault_sweep/sweep.py "$binary" "$root" "$@"
