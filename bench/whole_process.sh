#!/usr/bin/env bash
# Whole-process benchmark. Times, side by side in one hyperfine run:
#   floor      a static C program that does nothing (exec, start-up and exit alone);
#   tambriol   one successful run: read the state file, rename CONSOLE, write the state file;
#   mv         the same rename by mv;
#   logrotate  one forced dated rotation of the same file, with its own state file.
# Before every timed run the scratch directory is put back as it was, so each run does the
# full job. Prints the medians and their ratios to the floor, then the system calls of one
# successful run.
#
# Usage: bench/whole_process.sh [TAMBRIOL_BINARY]
#   Without an argument the release preset is built and build/release/app/tambriol is used.
#   BENCH_RUNS (default 300) and BENCH_WARMUP (default 20) set the counts of runs;
#   BENCH_DIR (default $TMPDIR, else /tmp) is where the scratch directory is made.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-300}
warmup=${BENCH_WARMUP:-20}
export PATH=$PATH:/usr/sbin:/sbin  # logrotate lives in sbin

need() {
  command -v "$1" >/dev/null || {
    echo "whole_process.sh: $1 is missing (Debian package $2)" >&2
    exit 2
  }
}
need hyperfine hyperfine
need logrotate logrotate
need strace strace
need gcc gcc
need readelf binutils
need nm binutils

binary=${1:-}
if [[ -z $binary ]]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target tambriol >/dev/null)
  binary=$root/build/release/app/tambriol
fi
binary=$(realpath "$binary")
logrotate=$(command -v logrotate)
mv=$(command -v mv)

# Start-up cost: a dynamic program pays for the loader, iostreams for their static
# initialisers and the C++ locale. Say so when the binary pays for any of them.
startup_notes=()
if readelf -d "$binary" 2>/dev/null | grep -q '(NEEDED)'; then
  startup_notes+=("dynamically linked: $(readelf -d "$binary" | grep '(NEEDED)' |
    sed 's/.*\[\(.*\)\]/\1/' | tr '\n' ' ')")
fi
if nm -C "$binary" 2>/dev/null | grep -q 'std::ios_base::Init::Init'; then
  startup_notes+=("iostreams are initialised at start-up (std::ios_base::Init)")
fi
if nm -C "$binary" 2>/dev/null | grep -q 'std::locale::classic()'; then
  startup_notes+=("the C++ locale is linked in (std::locale)")
fi

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/tambriol-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
run=$work/run
mkdir "$run"
gcc -O2 -static -o "$work/do_nothing" "$root/bench/do_nothing.c"

today=$(date +%y-%m-%d)
archive=$today.005
# The same day's state file, so tambriol takes the counting path (004 -> 005).
# logrotate locks its state file only when no one else may read it, as in real use.
cat >"$work/reset.sh" <<EOF
set -e
umask 077
cd '$run'
rm -f -- * .[!.]*
head -c 4096 /dev/zero | tr '\\0' 'x' >CONSOLE
printf 'DATE=%s\\r\\nNUM=004\\r\\n' '$today' >TAMBRIOL.INI
printf 'logrotate state -- version 2\\n"%s" 2000-1-1-0:0:0\\n' '$run/CONSOLE' >logrotate.state
EOF
cat >"$work/logrotate.conf" <<EOF
$run/CONSOLE {
    daily
    dateext
    rotate 1000
    nocompress
    missingok
}
EOF
chmod 0644 "$work/logrotate.conf"
prepare="bash $work/reset.sh"
logrotate_command=("$logrotate" -f -s "$run/logrotate.state" "$work/logrotate.conf")

# Each command must really do its job once before its figures mean anything.
check() {
  local what=$1 expected=$2
  shift 2
  bash "$work/reset.sh"
  (cd "$run" && "$@" </dev/null)
  if [[ ! -e $run/$expected || -e $run/CONSOLE ]]; then
    echo "whole_process.sh: $what did not leave $expected in place of CONSOLE" >&2
    ls -la "$run" >&2
    exit 1
  fi
}
check tambriol "$archive" "$binary"
check mv "$archive" "$mv" CONSOLE "$archive"
check logrotate "CONSOLE-$(date +%Y%m%d)" "${logrotate_command[@]}"

echo "== Whole process, $runs runs each after $warmup warm-up runs"
echo "binary:     $binary"
if ((${#startup_notes[@]} == 0)); then
  echo "start-up:   statically linked, no iostreams, no C++ locale"
else
  printf 'start-up:   %s\n' "${startup_notes[@]}"
fi
echo "scratch:    $work ($(df --output=fstype "$work" | tail -1) file system)"
echo "machine:    $(uname -sr), $(nproc) CPUs, $(hyperfine --version), $("$logrotate" --version 2>&1 | head -1), load average $(cut -d" " -f1-3 /proc/loadavg)"
echo

cd "$run"
hyperfine -N --style basic --warmup "$warmup" --runs "$runs" --prepare "$prepare" \
  --export-csv "$work/times.csv" \
  -n floor "$work/do_nothing" \
  -n tambriol "$binary" \
  -n mv "$mv CONSOLE $archive" \
  -n logrotate "${logrotate_command[*]}"
echo

echo "== Medians, side by side"
awk -F, 'NR == 1 { next }
  { name[NR] = $1; median[NR] = $4; if ($1 == "floor") floor = $4; last = NR }
  END {
    printf "%-10s %12s %10s\n", "command", "median", "vs floor"
    for (i = 2; i <= last; i++)
      printf "%-10s %9.1f us %9.2fx\n", name[i], median[i] * 1e6, median[i] / floor
  }' "$work/times.csv"
echo

echo "== System calls of one successful run (strace -c -f)"
bash "$work/reset.sh"
(cd "$run" && strace -c -f -o "$work/strace.txt" "$binary" </dev/null)
cat "$work/strace.txt"
# The others' totals, to set the run's figure against.
calls() {
  local label=$1
  shift
  bash "$work/reset.sh"
  (cd "$run" && strace -c -f -o "$work/strace-$label.txt" "$@" </dev/null)
  awk '$NF == "total" { print $4 }' "$work/strace-$label.txt"
}
echo "Totals: tambriol $(awk '$NF == "total" { print $4 }' "$work/strace.txt")," \
  "floor $(calls floor "$work/do_nothing")," \
  "mv $(calls mv "$mv" CONSOLE "$archive")," \
  "logrotate $(calls logrotate "${logrotate_command[@]}") system calls."
echo "load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"
