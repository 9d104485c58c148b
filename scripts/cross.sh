#!/usr/bin/env bash
# Debian's other release architectures, as far as they can be tried on this machine:
# for each, cross-builds the program and its tests with warnings as errors (the preset
# of the architecture's name: static programs, Debian's cross compilers), runs the
# unit and end-to-end tests under qemu-user (the emulator called directly, no
# binfmt_misc), prints what the host's date read gives past 2038, and builds the
# Debian package and checks it: its Architecture field, lintian (no error and no
# warning), and the packaged program run under the emulator. The architectures are
# built and tested side by side, each logging to build/cross/<arch>.log.
#
# Needs the packages of the groups "cross-common" and "cross-<arch>" in scripts/packages.sh.
# Usage: scripts/cross.sh [ARCH...]   ARCH: arm64 armhf i386 s390x (all four by default)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
declare -A emulator=([arm64]=qemu-aarch64-static [armhf]=qemu-arm-static [i386]=qemu-i386-static
  [s390x]=qemu-s390x-static)
declare -A machine=([arm64]=AArch64 [armhf]=ARM [i386]="Intel 80386" [s390x]="IBM S/390")

(($#)) || set -- arm64 armhf i386 s390x
for arch in "$@"; do
  [[ -n ${emulator[$arch]:-} ]] || { echo "$0: no architecture '$arch' (${!emulator[*]})" >&2; exit 2; }
done
groups=(cross-common)
for arch in "$@"; do groups+=("cross-$arch"); done
"$root/scripts/packages.sh" "${groups[@]}"

logs=$root/build/cross
mkdir -p "$logs"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tambriol-cross.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Everything for one architecture; its output goes to its log, its last line to
# $logs/<arch>.summary.
one_architecture() {
  local arch=$1 qemu build=$root/build/$1 started=$SECONDS
  qemu=$(command -v "${emulator[$arch]}")
  cd "$root"
  echo "== $arch: configure and build (warnings as errors)"
  cmake --preset "$arch"
  cmake --build --preset "$arch"
  local built=$SECONDS

  echo "== $arch: the test suite under $qemu"
  local results=$scratch/$arch-ctest.log status=0
  ctest --preset "$arch" 2>&1 | tee "$results" || status=$?
  local tested=$SECONDS
  local summary total failed skipped
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$results") || summary=""
  total=$(sed -E 's/.* out of ([0-9]+)$/\1/' <<<"$summary")
  failed=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$results") || true
  if [[ -z $summary ]] || ((status != 0)); then
    echo "$arch: the test suite failed (ctest $status)" >"$logs/$arch.summary"
    return 1
  fi

  echo "== $arch: the host's date read at chosen times (TZ as given)"
  local dates=$scratch/$arch-dates.xml
  "$qemu" "$build/tests/tambriol_platform_tests" --gtest_filter='PosixDateTest.*' \
    --gtest_output="xml:$dates" >/dev/null
  local read_dates
  read_dates=$(python3 -B - "$dates" <<'EOF'
import sys
import xml.etree.ElementTree as tree

case = tree.parse(sys.argv[1]).find(".//testcase[@name='ReadsTheLocalDateAtAnyTime']")
if case is None or case.get("result") != "completed" or case.find("failure") is not None:
    sys.exit("the date test did not pass")
for item in case.iter("property"):
    print(f"  {item.get('name')} -> {item.get('value')}")
EOF
  )
  echo "$read_dates"

  echo "== $arch: the Debian package"
  rm -f "$build"/tambriol_*.deb
  cpack --preset "$arch"
  local debs=("$build"/tambriol_*.deb)
  ((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || { echo "cpack made no package" >&2; return 1; }
  local deb=${debs[0]} field
  field=$(dpkg-deb -f "$deb" Architecture)
  [[ $field == "$arch" ]] || { echo "Architecture: $field, not $arch" >&2; return 1; }
  local unpacked=$scratch/$arch-unpacked
  dpkg-deb -x "$deb" "$unpacked"
  local program=$unpacked/usr/bin/tambriol elf
  elf=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
  [[ $elf == "${machine[$arch]}" ]] || { echo "the packaged program is for '$elf'" >&2; return 1; }
  # As root lintian also says that it runs as root, which is no tag.
  local report
  report=$(lintian --display-info --pedantic "$deb" 2>&1) || true
  echo "$report"
  if grep -qE '^[EW]: ' <<<"$report"; then
    echo "lintian reports errors or warnings" >&2
    return 1
  fi
  local tags
  tags=$(grep -cE '^[A-Z]: ' <<<"$report") || true

  # The packaged program itself, once good and once failing, as a user runs it.
  local logdir=$scratch/$arch-logs version today run_status=0
  mkdir "$logdir"
  version=$("$qemu" "$program" --version)
  [[ $version == "tambriol $(dpkg-deb -f "$deb" Version)" ]] ||
    { echo "--version says '$version'" >&2; return 1; }
  printf '\r\n' >"$logdir/TAMBRIOL.INI"
  printf 'log\n' >"$logdir/CONSOLE"
  today=$(date +%y-%m-%d)
  (cd "$logdir" && "$qemu" "$program" </dev/null) || run_status=$?
  [[ $run_status == 0 && -f $logdir/$today.001 ]] &&
    cmp -s "$logdir/TAMBRIOL.INI" <(printf 'DATE=%s\r\nNUM=001\r\n' "$today") ||
    { echo "the packaged program's good run failed ($run_status)" >&2; return 1; }
  run_status=0
  (cd "$logdir" && "$qemu" "$program" </dev/null >/dev/null) || run_status=$?
  [[ $run_status == 53 ]] || { echo "a run without CONSOLE exited $run_status, not 53" >&2; return 1; }

  {
    echo "$arch: $((total - failed - skipped)) passed, $failed failed, $skipped skipped of $total" \
      "tests under ${emulator[$arch]}; $(basename "$deb"): Architecture $field, lintian:" \
      "no E: or W: tag ($tags tags in all), runs under the emulator (0, then 53);" \
      "build $((built - started)) s, tests $((tested - built)) s, all $((SECONDS - started)) s"
    echo "$read_dates"
  } >"$logs/$arch.summary"
}

started=$SECONDS
declare -A job=()
for arch in "$@"; do
  rm -f "$logs/$arch.summary"
  one_architecture "$arch" >"$logs/$arch.log" 2>&1 &
  job[$arch]=$!
done
failures=0
for arch in "$@"; do
  if ! wait "${job[$arch]}"; then
    failures=$((failures + 1))
    echo "--- $arch failed; the end of build/cross/$arch.log:"
    tail -40 "$logs/$arch.log"
  fi
done

echo
echo "== cross builds under emulation ($((SECONDS - started)) s in all)"
for arch in "$@"; do
  if [[ -s $logs/$arch.summary ]]; then
    cat "$logs/$arch.summary"
  else
    echo "$arch: failed (build/cross/$arch.log)"
  fi
done
echo "cross: $(($# - failures)) passed, $failures failed"
((failures == 0))
