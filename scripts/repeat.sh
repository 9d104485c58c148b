#!/usr/bin/env bash
# Runs one part of the test command N times, optionally with the machine loaded, and
# prints how often it failed: the way to find a test that passes only most times.
# Run it on any new test that waits on a child, a signal, a pseudo-terminal or a file
# system, loaded and idle, before it goes in.
#
#   scripts/repeat.sh [-n N] [-l] tests PRESET [REGEX]   ctest of an already-built preset
#                                                         (ci, portable, asan, ...) or build
#                                                         directory, the tests whose names
#                                                         match REGEX
#   scripts/repeat.sh [-n N] [-l] stage NAME              a stage of scripts/test.sh:
#                                                         fault_sweep, fuzz, install_check,
#                                                         windows, format
#   scripts/repeat.sh [-n N] [-l] -- COMMAND...           any command
#
#   -n N  runs (default 100); each failing run's output is kept in a file it names.
#   -l    loads the machine meanwhile: a busy loop per processor, and a writer that
#         flushes a file again and again, so that children, terminals and file systems
#         answer late. The load average is printed at the start and at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=100
load=false
while getopts "n:l" option; do
  case $option in
    n) runs=$OPTARG ;;
    l) load=true ;;
    *) exit 2 ;;
  esac
done
# getopts takes a "--" after the options as their end; the command follows it.
ended_by_dashes=false
((OPTIND > 1)) && [[ ${*:OPTIND-1:1} == -- ]] && ended_by_dashes=true
shift $((OPTIND - 1))

if $ended_by_dashes; then
  kind=--
else
  kind=${1:-}
  shift || true
fi
case $kind in
  tests)
    preset=${1:?a preset}
    regex=${2:-.}
    # A preset's build here, or any build directory (another checkout's, say).
    build=build/$preset
    [[ -d $preset ]] && build=$preset
    [[ -f $build/CTestTestfile.cmake ]] || { echo "$build is not built: cmake --workflow --preset $preset" >&2; exit 2; }
    command=(ctest --test-dir "$build" --output-on-failure -j 8 --timeout 300 -R "$regex")
    ;;
  stage)
    case ${1:?a stage name} in
      fault_sweep) command=(scripts/fault_sweep.sh build/ci/app/tambriol) ;;
      fuzz) command=(scripts/fuzz.sh) ;;
      install_check) command=(scripts/install_check.sh) ;;
      windows) command=(scripts/windows.sh) ;;
      format) command=(scripts/format_check.sh) ;;
      *) echo "no stage $1" >&2; exit 2 ;;
    esac
    ;;
  --) command=("$@") ;;
  *) sed -n '2,19p' "$0" >&2; exit 2 ;;
esac

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

hogs=()
scratch=$(mktemp -d)
tally=$scratch/failures
stop_load() {
  ((${#hogs[@]} == 0)) || kill "${hogs[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop_load EXIT
if $load; then
  for ((i = 0; i < $(nproc); i++)); do
    (while :; do :; done) &
    hogs+=($!)
  done
  (while :; do dd if=/dev/zero of="$scratch/load" bs=64k count=64 conv=fsync status=none; done) &
  hogs+=($!)
  sleep 5  # so that the load average shows it
fi

echo "runs: $runs; loaded: $load; load average at the start: $(load_average)"
echo "command: ${command[*]}"
failed=0
for ((run = 1; run <= runs; run++)); do
  log=$(mktemp "${TMPDIR:-/tmp}/repeat.XXXXXX")
  start=$SECONDS
  if "${command[@]}" </dev/null >"$log" 2>&1; then
    rm -f "$log"
    echo "run $run passed in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    echo "run $run failed: $log"
    # ctest names each failed test on a line of its own, after its number.
    grep -E '^\s*[0-9]+ - ' "$log" | sed -E 's/^\s*[0-9]+ - //' | tee -a "$tally" || true
  fi
done
echo "load average at the end: $(load_average)"
if [[ -s $tally ]]; then
  echo "failures by test:"
  sort "$tally" | uniq -c | sort -rn
fi
echo "$((runs - failed)) passed, $failed failed"
((failed == 0))
