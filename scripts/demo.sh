#!/usr/bin/env bash
# The README's first command. Without arguments: installs what building needs (see
# scripts/packages.sh), builds the release program and runs the demo target, which
# calls this script again with the program and the sample directory.
# With them: shows the program's main job on a copy of the sample log directory:
# two runs on one day, each archiving the log file CONSOLE under the next dated name.
#
# Usage: scripts/demo.sh  |  scripts/demo.sh TAMBRIOL_BINARY SAMPLE_DIR
set -euo pipefail

if (($# == 0)); then
  cd "$(dirname "$0")/.."
  scripts/packages.sh demo
  exec cmake --workflow --preset demo
fi
binary=${1:?usage: demo.sh [TAMBRIOL_BINARY SAMPLE_DIR]}
sample=${2:?usage: demo.sh [TAMBRIOL_BINARY SAMPLE_DIR]}
binary=$(realpath "$binary")
work=$(mktemp -d "${TMPDIR:-/tmp}/tambriol-demo.XXXXXX")
cp -p "$sample"/CONSOLE "$sample"/TAMBRIOL.INI "$work"/
cd "$work"

run() {
  # A failure report is Shift-JIS; show it readable on a UTF-8 terminal.
  set +e
  "$binary" </dev/null | iconv -f CP932 -t UTF-8
  local status=${PIPESTATUS[0]}
  set -e
  echo "tambriol exit status: $status"
}

show_state() {
  echo "TAMBRIOL.INI now holds ($(wc -c <TAMBRIOL.INI) bytes):"
  sed 's/\r$/\\r/' TAMBRIOL.INI | sed 's/^/    /'
}

echo "Scratch log directory: $work"
echo
echo "== First run"
run
ls -1 | sed 's/^/    /'
show_state
echo
echo "== A new CONSOLE appears, second run"
echo "$(date '+%F %T') console reopened" >CONSOLE
run
ls -1 | sed 's/^/    /'
show_state
echo
for archive in [0-9][0-9]-[0-9][0-9]-[0-9][0-9].[0-9][0-9][0-9]; do
  echo "== $archive"
  sed 's/^/    /' "$archive"
done
