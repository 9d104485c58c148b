#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds tambriol.exe and its test
# programs with mingw-w64 (the "windows" preset), runs the test suite under Wine in
# a fresh Wine prefix, builds the Windows zip and checks what it holds, then runs the
# tambriol.exe unpacked from it under Wine in scratch log directories and compares
# each outcome (report bytes, exit status, files) with what the Linux build of the
# same sources gives for the same case; last, as root, the hostile-directory rows of
# scripts/windows/hostile_dirs.sh.
#
# Needs the packages of the group "windows" in scripts/packages.sh.
# Usage: scripts/windows.sh            (from anywhere; builds below build/)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine=${TAMBRIOL_WINE:-/usr/lib/wine/wine64}
wineserver="$(dirname "$wine")/wineserver"

fail_setup() {
  echo "windows.sh: $*" >&2
  exit 1
}
"$root/scripts/packages.sh" windows
[[ -x $wine ]] || fail_setup "no Wine at $wine"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tambriol-windows.XXXXXX")
# A prefix of its own, so that nothing of the user's Wine set-up is used or changed;
# no Mono or Gecko: nothing here needs them, and fetching them would stall.
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine makes Unix file names in the locale's character set, and in the C locale (no
# LANG, as under env -i or cron) it cannot make the non-ASCII names the tests work
# in. C.UTF-8 is always there (libc-bin), so the caller's locale never matters.
export LC_ALL=C.UTF-8
quiet_input_pid=""
cleanup() {
  [[ -n $quiet_input_pid ]] && kill "$quiet_input_pid" 2>/dev/null
  [[ -x $wineserver ]] && "$wineserver" -k 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== cross build"
cd "$root"
cmake --preset windows >/dev/null
cmake --build --preset windows
reference_dir="$root/build/windows-linux-reference"
echo "== Linux build to compare with"
cmake -S "$root" -B "$reference_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBRIOL_TESTS=OFF \
  -DTAMBRIOL_BENCH=OFF -DTAMBRIOL_WERROR=ON >/dev/null
cmake --build "$reference_dir" --target tambriol

linux_bin="$reference_dir/app/tambriol"

echo "== the Windows zip"
rm -f "$root"/build/windows/tambriol-*-windows-x86_64.zip
cpack --preset windows >/dev/null
zips=("$root"/build/windows/tambriol-*-windows-x86_64.zip)
((${#zips[@]} == 1)) && [[ -f ${zips[0]} ]] || fail_setup "cpack made no zip in build/windows"
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "${zips[0]}")
unpacked=$(basename "${zips[0]}" .zip)
listing=$(cd "$scratch/zip" && find . -type f | sort | tr '\n' ' ')
expected_listing="./$unpacked/LICENSE.txt ./$unpacked/README.txt ./$unpacked/tambriol-task.xml ./$unpacked/tambriol.exe "
[[ $listing == "$expected_listing" ]] || fail_setup "the zip holds $listing"
unpacked="$scratch/zip/$unpacked"
for pair in README.md:README.txt LICENSE:LICENSE.txt packaging/windows/tambriol-task.xml:tambriol-task.xml; do
  cmp -s <(sed 's/$/\r/' "$root/${pair%%:*}") "$unpacked/${pair#*:}" ||
    fail_setup "${pair#*:} in the zip is not ${pair%%:*} with CR LF line ends"
done
python3 -B "$root/scripts/windows/check_task_xml.py" "$unpacked/tambriol-task.xml"
echo "$(basename "${zips[0]}"): tambriol.exe, README.txt, LICENSE.txt, tambriol-task.xml"
# Every run below is of the program as a user unpacks it.
exe="$unpacked/tambriol.exe"
hold_exe="$root/build/windows/tests/hold_file.exe"
platform_tests="$root/build/windows/tests/tambriol_platform_tests.exe"

echo "== Wine prefix"
mkdir -p "$WINEPREFIX"
"$wineserver" -p  # one server for the whole script, not one per short run
"$wine" wineboot -i >/dev/null 2>&1

echo "== test suite under Wine"
# Now and then Wine fails to start a program at all (no output, a hundredth of a
# second). Only that is tried again, three tries in all: a test that started and
# failed has failed, however it does on a second try.
sort_failures() { python3 -B "$root/scripts/windows/start_failures.py" "$@"; }
# ctest lists each program's tests under Wine when it first reads them.
for try in 1 2 3; do
  if ctest --preset windows -N >"$scratch/listing.log" 2>&1; then break; fi
  if ! sort_failures discovery "$scratch/listing.log"; then
    cat "$scratch/listing.log"
    fail_setup "listing the tests failed under Wine"
  fi
  ((try < 3)) || fail_setup "Wine failed to start a test program three times to list its tests"
  echo "Wine did not start a test program to list its tests; trying again"
done
selection=()
for try in 1 2 3; do
  rm -f "$scratch/results.xml"
  if ctest --preset windows --output-junit "$scratch/results.xml" "${selection[@]}"; then break; fi
  again=$(sort_failures tests "$scratch/results.xml") || fail_setup "the test suite failed under Wine"
  ((try < 3)) || fail_setup "Wine failed to start these tests three times: $again"
  echo "Wine did not start the tests $again; trying those again"
  selection=(-R "$again")
done

# The console tests need a console: under Wine a pseudo-terminal gives one. Its
# input stays open and silent, so that no byte of it reaches the console as a key.
echo "== console tests at a pseudo-terminal"
exec {quiet_input}< <(sleep 300)
quiet_input_pid=$!
console_log="$scratch/console-tests.log"
console_results="$scratch/console-tests.xml"
if ! (cd "$scratch" && script -qec "'$wine' '$platform_tests' --gtest_filter='Win32Console.*' \
  --gtest_color=no --gtest_output=xml:console-tests.xml" /dev/null) <&"$quiet_input" \
  >"$console_log" 2>&1; then
  # The console draws its text with escape sequences; the results file says it plainly.
  cat "$console_results" 2>/dev/null || cat -v "$console_log" || true
  fail_setup "the console tests failed at a pseudo-terminal"
fi
exec {quiet_input}<&-
kill "$quiet_input_pid" 2>/dev/null || true
quiet_input_pid=""
if [[ ! -s $console_results ]] || grep -q '<skipped' "$console_results"; then
  fail_setup "the console tests found no console at a pseudo-terminal"
fi
echo "$(grep -c '<testcase' "$console_results") console tests passed"

# --- End-to-end runs --------------------------------------------------------------
echo "== end-to-end runs: tambriol.exe under Wine against the Linux build"
export LC_ALL=C
passed=0
failed=0
today=$(date +%y-%m-%d)

# One run of one side's program in a log directory, standard input from /dev/null:
# its standard output, then a line with its exit status, appended to the record.
run() {
  local side=$1 dir=$2 record=$3 status=0
  if [[ $side == linux ]]; then
    (cd "$dir" && exec "$linux_bin") </dev/null >"$record.run" || status=$?
  else
    (cd "$dir" && exec "$wine" "$exe") </dev/null >"$record.run" || status=$?
  fi
  cat "$record.run" >>"$record"
  printf '[exit %d]\n' "$status" >>"$record"
  printf '%d\n' "$status" >"$record.status"
}

# Every file of a directory with the digest of its bytes.
snapshot() {
  (cd "$1" && for name in $(ls -A | sort); do
    printf '%s %s\n' "$name" "$(sha256sum <"$name" | cut -d' ' -f1)"
  done)
}

# The segment of the code address depends on where the program was loaded.
masked() { sed -E 's/ at address [0-9A-F]{4}:/ at address ????:/' "$1"; }

state() { printf 'DATE=%s\r\nNUM=%s\r\n' "$1" "$2"; }

report_failure() {
  echo "FAILED $1: $2"
  failed=$((failed + 1))
}

# Runs case function $1 on both sides and compares them; $2 is the exit status the
# last run must end with.
compare_case() {
  local name=$1 expected=$2 side
  for side in linux windows; do
    mkdir -p "$scratch/e2e/$name/$side/dir"
    : >"$scratch/e2e/$name/$side/record"
    "$name" "$side" "$scratch/e2e/$name/$side/dir" "$scratch/e2e/$name/$side/record"
  done
  local linux="$scratch/e2e/$name/linux" windows="$scratch/e2e/$name/windows"
  if ! cmp -s <(masked "$linux/record") <(masked "$windows/record"); then
    report_failure "$name" "the reports or exit statuses differ (Linux, then Windows)"
    diff <(masked "$linux/record" | od -c) <(masked "$windows/record" | od -c) | head -20
    return
  fi
  if ! diff <(snapshot "$linux/dir") <(snapshot "$windows/dir"); then
    report_failure "$name" "the files differ (Linux <, Windows >)"
    return
  fi
  if [[ $(cat "$windows/record.status") != "$expected" ]]; then
    report_failure "$name" "exit status $(cat "$windows/record.status"), not $expected"
    return
  fi
  echo "ok $name (exit $expected)"
  passed=$((passed + 1))
}

two_good_runs() {
  printf '\r\n' >"$2/TAMBRIOL.INI"
  printf 'first log\n' >"$2/CONSOLE"
  run "$1" "$2" "$3"
  printf 'second log\n' >"$2/CONSOLE"
  run "$1" "$2" "$3"
}
missing_console() {
  state "$today" 004 >"$2/TAMBRIOL.INI"
  run "$1" "$2" "$3"
}
existing_archive() {
  state "$today" 004 >"$2/TAMBRIOL.INI"
  printf 'new log\n' >"$2/CONSOLE"
  printf 'older archive\n' >"$2/$today.005"
  run "$1" "$2" "$3"
}
missing_state_file() {
  printf 'log\n' >"$2/CONSOLE"
  run "$1" "$2" "$3"
}
empty_state_file() {
  : >"$2/TAMBRIOL.INI"
  printf 'log\n' >"$2/CONSOLE"
  run "$1" "$2" "$3"
}
read_only_state_file() {
  state "$today" 004 >"$2/TAMBRIOL.INI"
  printf 'log\n' >"$2/CONSOLE"
  chmod 444 "$2/TAMBRIOL.INI"
  run "$1" "$2" "$3"
}

compare_case two_good_runs 0
expected_state=$(state "$today" 002)
if [[ $(cat "$scratch/e2e/two_good_runs/windows/dir/TAMBRIOL.INI") != "$expected_state" ]] ||
  [[ ! -f $scratch/e2e/two_good_runs/windows/dir/$today.001 ]] ||
  [[ ! -f $scratch/e2e/two_good_runs/windows/dir/$today.002 ]]; then
  report_failure two_good_runs "not archived as $today.001 and $today.002"
fi
compare_case missing_console 53
compare_case existing_archive 58
compare_case missing_state_file 53
compare_case empty_state_file 62
compare_case read_only_state_file 75
# docs/failure-report.md says where Wine loads tambriol.exe: the segment 4000, run after run.
windows_segments=""
for record in missing_console/windows/record existing_archive/windows/record; do
  windows_segments+=" $(sed -n 's/.* at address \([0-9A-F]\{4\}\):.*/\1/p' "$scratch/e2e/$record" 2>/dev/null)"
done
if [[ $windows_segments == " 4000 4000" ]]; then
  echo "ok the Windows build's segment under Wine is 4000 on every run"
  passed=$((passed + 1))
else
  report_failure segment "the Windows build's segments under Wine:$windows_segments, not 4000"
fi

# Names in another case: the Windows build finds them, as Windows (and Wine) look
# names up without regard to case; the Linux build looks for the upper-case names
# only and finds no state file. The builds part here, so each side is checked alone.
names_in_other_case() {
  local base="$scratch/e2e/names_in_other_case" side
  for side in linux windows; do
    mkdir -p "$base/$side"
    state "$today" 004 >"$base/$side/Tambriol.Ini"
    printf 'log\n' >"$base/$side/console"
    : >"$base/$side.record"
    run "$side" "$base/$side" "$base/$side.record"
  done
  if [[ $(cat "$base/linux.record.status") != 53 ]] ||
    [[ $(snapshot "$base/linux") != "$(printf 'Tambriol.Ini %s\nconsole %s' \
      "$(state "$today" 004 | sha256sum | cut -d' ' -f1)" "$(printf 'log\n' | sha256sum | cut -d' ' -f1)")" ]]; then
    report_failure names_in_other_case "Linux: exit $(cat "$base/linux.record.status"), not 53 with the files as they were"
    return
  fi
  local kept
  kept=$(cd "$base/windows" && ls -A | tr '\n' ' ')
  if [[ $(cat "$base/windows.record.status") != 0 || -s $base/windows.record.run ]] ||
    [[ $kept != "$today.005 Tambriol.Ini " ]] ||
    ! cmp -s "$base/windows/$today.005" <(printf 'log\n') ||
    ! cmp -s "$base/windows/Tambriol.Ini" <(state "$today" 005); then
    report_failure names_in_other_case "Windows: exit $(cat "$base/windows.record.status"), files: $kept"
    return
  fi
  echo "ok names_in_other_case (Linux exit 53, Windows exit 0: console became $today.005)"
  passed=$((passed + 1))
}
names_in_other_case

# A file system with no inode left: the log is renamed (no new inode), but the new
# state file cannot be made. Both builds read that as the full disk it is: 61.
no_inode_left() {
  mount -t tmpfs -o size=1m,nr_inodes=4 tambriol-no-inodes "$2"
  state "$today" 004 >"$2/TAMBRIOL.INI"
  printf 'log\n' >"$2/CONSOLE"
  local filler=0
  while : 2>/dev/null >"$2/filler$filler"; do filler=$((filler + 1)); done
  run "$1" "$2" "$3"
}
probe="$scratch/mount-probe"
mkdir -p "$probe"
if [[ $(id -u) == 0 ]] && mount -t tmpfs -o size=1m tambriol-probe "$probe" 2>/dev/null; then
  umount "$probe"
  compare_case no_inode_left 61
  umount "$scratch/e2e/no_inode_left/linux/dir" "$scratch/e2e/no_inode_left/windows/dir"
else
  echo "-- no_inode_left skipped: mounting a tmpfs needs root"
fi

# Another program holds the state file without sharing. Linux has no sharing modes,
# so the Windows report is compared with the Linux one for a state file that cannot
# be opened at all: the same step, the same code address, the text of 70.
held_state_file() {
  local dir="$scratch/e2e/held_state_file/dir" record="$scratch/e2e/held_state_file/record"
  mkdir -p "$dir"
  : >"$record"
  state "$today" 004 >"$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  local before
  before=$(snapshot "$dir")
  local fifo="$scratch/e2e/held_state_file/release"
  mkfifo "$fifo"
  (cd "$dir" && exec "$wine" "$hold_exe" TAMBRIOL.INI) <"$fifo" >"$fifo.ready" 2>&1 &
  local holder=$!
  exec {release}>"$fifo"
  local waited=0
  until grep -q ready "$fifo.ready" 2>/dev/null; do
    if ((waited >= 600)) || ! kill -0 "$holder" 2>/dev/null; then
      exec {release}>&-
      report_failure held_state_file "the holder did not start: $(cat "$fifo.ready")"
      return
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  run windows "$dir" "$record"
  exec {release}>&-
  wait "$holder" || true

  local expected="$scratch/e2e/held_state_file/expected"
  {
    printf '\r\n'
    printf '%s' 'ファイル･ディスクが書き込み禁止です(ERR=70)' | iconv -f UTF-8 -t CP932
    printf '\r\n'
    sed -n 3p "$scratch/e2e/missing_state_file/linux/record.run"
    printf '[exit 70]\n'
  } >"$expected"
  if ! cmp -s <(masked "$expected") <(masked "$record"); then
    report_failure held_state_file "not the report of 70 at the first step"
    diff <(masked "$expected" | od -c) <(masked "$record" | od -c) | head -20
  elif [[ $(snapshot "$dir") != "$before" ]]; then
    report_failure held_state_file "the files changed"
  else
    echo "ok held_state_file (exit 70)"
    passed=$((passed + 1))
  fi
}
held_state_file

# --help and --version give the Linux build's text (with CR LF line ends, as text on
# Windows has) and leave the log directory as it was.
help_and_version() {
  local dir="$scratch/e2e/help_and_version" word status
  mkdir -p "$dir"
  state "$today" 004 >"$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  local before
  before=$(snapshot "$dir")
  for word in --help --version; do
    status=0
    (cd "$dir" && exec "$wine" "$exe" "$word") </dev/null >"$dir.out" || status=$?
    if [[ $status -ne 0 ]] || ! cmp -s <("$linux_bin" "$word" | sed 's/$/\r/') "$dir.out"; then
      report_failure help_and_version "$word: exit $status, $(od -c "$dir.out" | head -3)"
      return
    fi
  done
  if [[ $(snapshot "$dir") != "$before" ]]; then
    report_failure help_and_version "the files changed"
    return
  fi
  echo "ok help_and_version (exit 0)"
  passed=$((passed + 1))
}
help_and_version

# Hostile directories: links, others' files and held files, as root beside nobody.
echo "== hostile directories: tambriol.exe under Wine as root beside nobody"
hostile_status=0
"$root/scripts/windows/hostile_dirs.sh" "$exe" "$hold_exe" "$scratch/hostile" || hostile_status=$?

if [[ $(date +%y-%m-%d) != "$today" ]]; then
  echo "windows.sh: the date changed during the runs; run the script again" >&2
  exit 1
fi
echo "windows-e2e: $passed passed, $failed failed"
((failed == 0 && hostile_status == 0))
