#!/usr/bin/env bash
# Checks what a user gets: installs into a staging directory and runs the installed
# program in a scratch log directory, checks that the manual page renders without a
# warning, then builds the Debian package, lists it, runs lintian on it (no error and
# no warning), verifies its systemd units with systemd-analyze and runs the program
# it holds.
#
# Usage: scripts/install_check.sh [BUILD_DIR]
#   BUILD_DIR defaults to build/install-check, configured like the release preset
#   (optimised, statically linked) and built here.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/install-check}
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

"$root/scripts/packages.sh" install

if [[ $# -eq 0 ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBRIOL_STATIC=ON \
    -DTAMBRIOL_TESTS=OFF -DTAMBRIOL_BENCH=OFF >/dev/null
fi
cmake --build "$build" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tambriol-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One good run and one failed run of `binary` in a fresh log directory.
check_runs() {
  local label=$1 binary=$2
  local logs=$scratch/logs-$label
  mkdir "$logs"
  printf '\r\n' >"$logs/TAMBRIOL.INI"
  printf 'console line 1\nconsole line 2\n' >"$logs/CONSOLE"
  local before after status output
  before=$(date +%y-%m-%d)
  set +e
  output=$(cd "$logs" && "$binary" </dev/null)
  status=$?
  set -e
  after=$(date +%y-%m-%d)
  # A run across midnight may take either date.
  local today=$after
  [[ -e $logs/$before.001 ]] && today=$before

  if [[ $status -eq 0 && -z $output ]]; then
    pass "$label: a good run exits 0 and prints nothing"
  else
    fail "$label: a good run exited $status and printed '$output'"
  fi
  if [[ ! -e $logs/CONSOLE ]] &&
    cmp -s "$logs/$today.001" <(printf 'console line 1\nconsole line 2\n'); then
    pass "$label: CONSOLE became $today.001 with its bytes"
  else
    fail "$label: CONSOLE was not archived as $today.001: $(ls "$logs" | tr '\n' ' ')"
  fi
  if cmp -s "$logs/TAMBRIOL.INI" <(printf 'DATE=%s\r\nNUM=001\r\n' "$today"); then
    pass "$label: the state file holds the 24 bytes of the new archive"
  else
    fail "$label: state file: $(od -c "$logs/TAMBRIOL.INI" | head -3)"
  fi

  # No CONSOLE now: the run must fail with 53 and say so.
  set +e
  output=$(cd "$logs" && "$binary" </dev/null)
  status=$?
  set -e
  if [[ $status -eq 53 && $output == *"(ERR=53)"* ]]; then
    pass "$label: a run without CONSOLE exits 53 with its report"
  else
    fail "$label: a run without CONSOLE exited $status"
  fi
  check_segment "$label" "$binary" "$logs" "$output"
}

# The segment of the code address in a report is the address of LoadMarker shifted
# right by 12 bits, as docs/failure-report.md says: the same on every run of one
# static binary, moving whenever the code before it grows. nm reads it from the unstripped build
# (stripping the package's copy moves no code).
check_segment() {
  local label=$1 binary=$2 logs=$3 output=$4 address expected printed again
  if ! readelf -h "$build/app/tambriol" | grep 'Type: *EXEC' >/dev/null; then
    echo "--   $label: a position-independent build, whose segment moves from run to run"
    return
  fi
  address=$(nm "$build/app/tambriol" | awk '/ [tT] .*LoadMarker/ {print $1}')
  if [[ -z $address ]]; then
    fail "$label: nm finds no LoadMarker in $build/app/tambriol"
    return
  fi
  expected=$(printf '%04X' $(((16#$address >> 12) & 0xFFFF)))
  printed=$(sed -n 's/.* at address \([0-9A-F]\{4\}\):.*/\1/p' <<<"$output")
  again=$(cd "$logs" && "$binary" </dev/null | sed -n 's/.* at address \([0-9A-F]\{4\}\):.*/\1/p') || true
  if [[ $printed == "$expected" && $again == "$expected" ]]; then
    pass "$label: the report's segment is $expected, LoadMarker's address ($address) >> 12, on every run"
  else
    fail "$label: segments $printed and $again, where LoadMarker at $address gives $expected"
  fi
}

# The version the program prints, the package's and the changelog's are one.
check_version() {
  local deb=$1 unpacked=$2 version changelog printed
  version=$(dpkg-deb -f "$deb" Version)
  gzip -dc "$unpacked/usr/share/doc/tambriol/changelog.gz" >"$scratch/changelog"
  changelog=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
  printed=$("$unpacked/usr/bin/tambriol" --version)
  if [[ $printed == "tambriol $version" && $changelog == "$version" ]]; then
    pass "--version, the package and its changelog all say $version"
  else
    fail "versions differ: --version '$printed', package '$version', changelog '$changelog'"
  fi
}

# No error and no warning; info and pedantic tags may stay. As root lintian also
# prints a notice about root, which is no tag.
check_lintian() {
  local report
  report=$(lintian --display-info --pedantic "$1" 2>&1) || true
  echo "$report" | sed 's/^/    /'
  if grep -qE '^[EW]: ' <<<"$report"; then
    fail "lintian reports errors or warnings"
  else
    pass "lintian: no E: and no W: tag"
  fi
}

# systemd-analyze verify on the units as packaged, their ExecStart pointed at the
# packaged program (it is not installed here); it must print nothing.
check_units() {
  local unpacked=$1 units=$scratch/units output
  mkdir "$units"
  cp "$unpacked"/usr/lib/systemd/system/tambriol@.{service,timer} "$units"/
  if grep -qx 'ExecStart=/usr/bin/tambriol' "$units/tambriol@.service"; then
    pass "the service starts /usr/bin/tambriol"
  else
    fail "the service does not start /usr/bin/tambriol"
  fi
  sed -i "s|^ExecStart=/usr/bin/tambriol\$|ExecStart=$unpacked/usr/bin/tambriol|" "$units/tambriol@.service"
  if output=$(systemd-analyze verify --man=no "$units/tambriol@.service" "$units/tambriol@.timer" 2>&1) &&
    [[ -z $output ]]; then
    pass "systemd-analyze verify: the units are clean"
  else
    fail "systemd-analyze verify: $output"
  fi
}

# The README's journal recipe, run on a journal that holds what a failed run of the
# service leaves there for a directory with a non-ASCII name: systemd's own lines
# are UTF-8 and must stay out of iconv, so only the report may come out, converted.
# No systemd runs here: systemd-journal-remote makes the journal file, and the
# README's journalctl line reads it with --file. (In a booted container the same
# line gave the same bytes, from the journal of a real failed run.)
check_journal_recipe() {
  local directory=/var/log/ログ unit recipe report=$scratch/journal-report expected
  unit="tambriol@$(systemd-escape --path "$directory").service"
  recipe=$(grep -E '^journalctl .*-u tambriol@var-log-console\.service.* \| iconv -f CP932 -t UTF-8$' \
    "$root/README.md" || true)
  if [[ -z $recipe ]]; then
    fail "the README has no journalctl line for tambriol@var-log-console.service piped into iconv"
    return
  fi
  # The manual page gives the same line.
  # Read to the end (no -q): an early exit would end sed by SIGPIPE, which pipefail sees.
  if ! sed 's/\\-/-/g' "$root/man/tambriol.1" | grep -xF "$recipe" >/dev/null; then
    fail "the manual page's journalctl line is not the README's: $recipe"
  fi
  {
    printf '\r\n'
    printf '%s' 'ファイルが見つかりません(ERR=53)' | iconv -f UTF-8 -t CP932
    printf '\r\nmodule=TAMBRIOL at address 040C:0031\r\n'
  } >"$report"
  python3 -B "$root/scripts/install_check/journal_export.py" "$unit" "$directory" "$report" |
    /lib/systemd/systemd-journal-remote -o "$scratch/failed-run.journal" - 2>/dev/null
  local command=${recipe%% | iconv*}
  command=${command/tambriol@var-log-console.service/$unit}
  read -ra words <<<"$command"
  local output
  output=$("${words[0]}" --file="$scratch/failed-run.journal" "${words[@]:1}" |
    iconv -f CP932 -t UTF-8 2>&1) || true
  expected=$(printf '\r\nファイルが見つかりません(ERR=53)\nmodule=TAMBRIOL at address 040C:0031')
  if [[ $output == "$expected" ]]; then
    pass "the README's journalctl line gives only the report, converted, for $directory"
  else
    fail "the README's journalctl line for $directory gives: $output"
  fi
}

# docs/systemd.md's list of systemd's own exit statuses is systemd's: what
# systemd-analyze exit-status names from 200 up.
check_exit_statuses() {
  local expected listed document=docs/systemd.md
  expected=$(systemd-analyze exit-status | awk '$3 == "systemd" && $2 >= 200 && $2 < 255 {print $2, $1}')
  listed=$(sed -n "/^## systemd's own exit statuses/,/^## [A-Z]/p" "$root/$document" |
    grep -E '^(2[0-9]{2} [A-Z_]+, )*2[0-9]{2} [A-Z_]+[,.]$' | grep -oE '2[0-9]{2} [A-Z_]+' || true)
  if [[ -n $expected && $listed == "$expected" ]]; then
    pass "$document lists systemd's statuses $(head -1 <<<"$listed") to $(tail -1 <<<"$listed")"
  else
    fail "$document's systemd statuses differ from systemd-analyze exit-status: $(diff \
      <(echo "$expected") <(echo "$listed") | tr '\n' ' ')"
  fi
}

echo "== cmake --install into a staging directory"
staging=$scratch/staging
cmake --install "$build" --prefix "$staging" >/dev/null
(cd "$staging" && find . -type f | sort)
if [[ -x $staging/bin/tambriol ]]; then
  pass "bin/tambriol installed"
  check_runs installed "$staging/bin/tambriol"
else
  fail "bin/tambriol is not installed"
fi
man_page=$staging/share/man/man1/tambriol.1.gz
if [[ -f $man_page ]] && cmp -s <(gzip -dc "$man_page") "$root/man/tambriol.1"; then
  pass "share/man/man1/tambriol.1.gz installed"
else
  fail "share/man/man1/tambriol.1.gz is missing or does not hold man/tambriol.1"
fi

echo "== The manual page renders without warnings"
warnings=$(groff -k -ww -man -Tutf8 "$root/man/tambriol.1" 2>&1 >/dev/null)
if [[ -z $warnings ]]; then
  pass "groff -k -ww -man -Tutf8 man/tambriol.1 prints nothing on stderr"
else
  fail "groff warns: $warnings"
fi

echo "== The Debian package"
packages=$scratch/packages
cpack --config "$build/CPackConfig.cmake" -B "$packages" >/dev/null
shopt -s nullglob
debs=("$packages"/*.deb)
shopt -u nullglob
if ((${#debs[@]} == 1)); then
  deb=${debs[0]}
  pass "cpack built $(basename "$deb")"
  listing=$(dpkg-deb -c "$deb")
  echo "$listing"
  dpkg-deb -f "$deb" Package Version Architecture Maintainer Section Depends Description
  for file in /usr/bin/tambriol /usr/share/man/man1/tambriol.1.gz /usr/share/doc/tambriol/copyright \
    /usr/share/doc/tambriol/changelog.gz /usr/share/lintian/overrides/tambriol \
    /usr/lib/systemd/system/tambriol@.service /usr/lib/systemd/system/tambriol@.timer; do
    if awk '{print $NF}' <<<"$listing" | grep -xF ".$file" >/dev/null; then
      pass "the package holds $file"
    else
      fail "the package lacks $file"
    fi
  done
  # Installed, not enabled: no link into a .wants directory, no script that enables.
  if ! grep -q ' \./etc/' <<<"$listing" &&
    ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'inst|rm$' >/dev/null; then
    pass "the package enables nothing (no /etc files, no maintainer scripts)"
  else
    fail "the package ships /etc files or maintainer scripts"
  fi
  if [[ $(dpkg-deb -f "$deb" Section) == utils ]]; then
    pass "the package's section is utils"
  else
    fail "the package's section is '$(dpkg-deb -f "$deb" Section)'"
  fi
  # A static program needs nothing else installed.
  if ! readelf -d "$staging/bin/tambriol" 2>/dev/null | grep '(NEEDED)' >/dev/null; then
    if [[ -z $(dpkg-deb -f "$deb" Depends) ]]; then
      pass "the static program's package depends on nothing"
    else
      fail "the static program's package depends on '$(dpkg-deb -f "$deb" Depends)'"
    fi
  fi
  dpkg-deb -x "$deb" "$scratch/unpacked"
  check_runs packaged "$scratch/unpacked/usr/bin/tambriol"
  check_version "$deb" "$scratch/unpacked"
  check_lintian "$deb"
  check_units "$scratch/unpacked"
  check_exit_statuses
  check_journal_recipe
else
  fail "cpack built ${#debs[@]} packages in $packages"
fi

echo
if ((failures == 0)); then
  echo "install check: all checks passed"
else
  echo "install check: $failures checks failed" >&2
  exit 1
fi
