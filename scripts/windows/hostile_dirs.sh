#!/usr/bin/env bash
# Hostile log directories for the Windows build under Wine: tambriol.exe run as root
# in directories where an unprivileged user (nobody) plants links, where files of the
# program's pattern are not the run's own, and where other programs hold the state
# file or CONSOLE open. Each row checks what must not happen (a file elsewhere
# replaced or deleted, CONSOLE renamed while the state file stays behind) and that the
# next run succeeds. The links are planted in a group-writable 2775 directory, where
# the kernel's protection of sticky directories plays no part.
#
# Usage: hostile_dirs.sh TAMBRIOL_EXE HOLD_FILE_EXE SCRATCH
#   run as root, with Wine's environment (WINEPREFIX, ...) set by the caller; SCRATCH
#   is made inside a temporary directory of the caller's own, which nobody may then
#   pass through (mode 711), as SCRATCH itself;
#   TAMBRIOL_WINE names Wine (default /usr/lib/wine/wine64). Exit 1 when a row failed.
set -euo pipefail

exe=$(realpath "$1") hold_exe=$(realpath "$2") scratch=$3
wine=${TAMBRIOL_WINE:-/usr/lib/wine/wine64}
today=$(date +%y-%m-%d)
passed=0
failed=0
mkdir -p "$scratch"
# nobody reaches the rows' directories through the caller's own temporary directory.
chmod 711 "$scratch" "$(dirname "$scratch")"

state() { printf 'DATE=%s\r\nNUM=%s\r\n' "$1" "$2"; }
digest() { sha256sum <"$1" | cut -d' ' -f1; }
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }

ok() {
  echo "ok $1${2:+ ($2)}"
  passed=$((passed + 1))
}
# A failure shows what the last run printed and what Wine said, so that a failure seen
# once, on another machine, can be told apart from Wine's own.
bad() {
  echo "FAILED $1: $2"
  if [[ -n ${last_run:-} ]]; then
    echo "  the last run's report: $(od -An -c "$last_run/../report" 2>/dev/null | head -3 | tr -s ' ')"
    echo "  the last run's standard error: $(tail -c 600 "$last_run/../stderr" 2>/dev/null)"
  fi
  failed=$((failed + 1))
}

# A fresh directory for row $1 with mode $2 (a 2775 one belongs to nobody's group).
row_dir() {
  local dir="$scratch/$1/dir"
  rm -rf "${dir%/dir}"
  mkdir -p "$dir"
  chmod 755 "${dir%/dir}"
  [[ $2 == 2775 ]] && chgrp nogroup "$dir"
  chmod "$2" "$dir"
  echo "$dir"
}

# A root-only directory beside row $1's, for files that no run may touch.
private_dir() {
  local dir="$scratch/$1/private"
  mkdir -p "$dir"
  chmod 700 "$dir"
  echo "$dir"
}

# One run in $1; its exit status in $status, its report in $1/../report and Wine's
# messages in $1/../stderr.
run_in() {
  status=0
  last_run=$1
  (cd "$1" && exec "$wine" "$exe") </dev/null >"$1/../report" 2>"$1/../stderr" || status=$?
}

# Another program holds $1 with access $2 and sharing $3 (hold_file's letters) until
# `release`; false when it did not start within 60 seconds.
hold() {
  local fifo="$scratch/hold-fifo" waited=0
  rm -f "$fifo" "$fifo.ready"
  mkfifo "$fifo"
  (cd "$(dirname "$1")" && exec "$wine" "$hold_exe" "$(basename "$1")" "$2" "$3") \
    <"$fifo" >"$fifo.ready" 2>&1 &
  holder=$!
  exec {release_fd}>"$fifo"
  until grep -q ready "$fifo.ready" 2>/dev/null; do
    if ((waited >= 600)) || ! kill -0 "$holder" 2>/dev/null; then
      release
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}
release() {
  exec {release_fd}>&-
  wait "$holder" 2>/dev/null || true
}

leftovers() { (cd "$1" && ls -A | grep -c '\.tmp-' || true); }

# After a run in $2 that should have refused its state file: 75 with CONSOLE untouched;
# then, on a state file of the runner's own, the next run succeeds. $3 says what else held.
refused_then_next_run() {
  local name=$1 dir=$2
  if [[ $status != 75 || $(cat "$dir/CONSOLE" 2>/dev/null) != log ]]; then
    bad "$name" "exit $status, CONSOLE $( [[ -e $dir/CONSOLE ]] && echo kept || echo renamed), not 75 with CONSOLE untouched"
    return
  fi
  rm "$dir/TAMBRIOL.INI"
  state "$today" 004 >"$dir/TAMBRIOL.INI"
  run_in "$dir"
  if [[ $status != 0 || ! -e $dir/$today.005 ]]; then
    bad "$name" "the next run, on a state file of its own: exit $status"
  else
    ok "$name" "75 before the rename; $3; next run 0"
  fi
}

# The state file a link planted by nobody leads to a root-only file elsewhere: the
# run refuses it (75) with CONSOLE untouched, and nothing beside the file changes.
planted_state_link() {
  local name=planted_state_link dir private
  dir=$(row_dir $name 2775)
  private=$(private_dir $name)
  printf 'victim\n' >"$private/victim.conf"
  chmod 600 "$private/victim.conf"
  printf 'beside\n' >"$private/victim.conf.tmp-0123456789abcdef"
  as_nobody ln -s "$private/victim.conf" "$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  local before
  before=$(digest "$private/victim.conf")
  run_in "$dir"
  if [[ $(digest "$private/victim.conf") != "$before" ]] ||
    [[ $(stat -c %a "$private/victim.conf") != 600 ]]; then
    bad $name "victim.conf changed: $(stat -c '%a %s bytes' "$private/victim.conf")"
  elif [[ ! -e $private/victim.conf.tmp-0123456789abcdef ]]; then
    bad $name "the file beside victim.conf was deleted"
  else
    refused_then_next_run $name "$dir" "victim.conf and the file beside it untouched"
  fi
}

# nobody plants a leftover's name as a link to a root-only file: the clean-up passes
# it over, and the file it leads to stays.
planted_leftover_link() {
  local name=planted_leftover_link dir private
  dir=$(row_dir $name 2775)
  private=$(private_dir $name)
  printf 'precious\n' >"$private/precious.txt"
  chmod 600 "$private/precious.txt"
  state "$today" 004 >"$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  as_nobody ln -s "$private/precious.txt" "$dir/TAMBRIOL.INI.tmp-0000000000000000"
  run_in "$dir"
  if [[ ! -e $private/precious.txt ]] || [[ $(cat "$private/precious.txt") != precious ]]; then
    bad $name "precious.txt is gone or changed"
  elif [[ ! -L $dir/TAMBRIOL.INI.tmp-0000000000000000 ]]; then
    bad $name "the planted link was removed"
  elif [[ $status != 0 || ! -e $dir/$today.005 ]]; then
    bad $name "exit $status, not a good run"
  else
    ok $name "precious.txt and the link untouched; the run 0"
  fi
}

# Files of the pattern that are not the run's: another case of the name, and one that
# another program holds open while sharing its deletion. Both stay.
others_leftovers() {
  local name=others_leftovers dir
  dir=$(row_dir $name 1777)
  state "$today" 004 >"$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  printf 'other case\n' >"$dir/tambriol.ini.tmp-0123456789abcdef"
  printf 'held\n' >"$dir/TAMBRIOL.INI.tmp-1111111111111111"
  if ! hold "$dir/TAMBRIOL.INI.tmp-1111111111111111" r rwd; then
    bad $name "the holder did not start: $(cat "$scratch/hold-fifo.ready")"
    return
  fi
  run_in "$dir"
  release
  if [[ ! -e $dir/tambriol.ini.tmp-0123456789abcdef ]]; then
    bad $name "tambriol.ini.tmp-… in lower case was deleted"
  elif [[ ! -e $dir/TAMBRIOL.INI.tmp-1111111111111111 ]]; then
    bad $name "the leftover held open with delete-sharing was deleted"
  elif [[ $status != 0 ]]; then
    bad $name "exit $status, not a good run"
  else
    ok $name "the lower-case name and the held file stay; the run 0"
  fi
}

# Another program holds the state file ($1: access, $2: sharing). The run either fails
# before the rename (CONSOLE and the state file as they were) or completes; once the
# holder has gone the next run succeeds, with no file of the pattern left.
held_state_file() {
  local name="held_state_file_$1_$2" dir outcome
  dir=$(row_dir "$name" 755)
  state "$today" 004 >"$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  if ! hold "$dir/TAMBRIOL.INI" "$1" "$2"; then
    bad "$name" "the holder did not start: $(cat "$scratch/hold-fifo.ready")"
    return
  fi
  run_in "$dir"
  release
  local next
  if [[ $status != 0 && $(cat "$dir/CONSOLE" 2>/dev/null) == log ]] &&
    cmp -s "$dir/TAMBRIOL.INI" <(state "$today" 004); then
    outcome="$status before the rename, CONSOLE untouched"
    next=005
  elif [[ $status == 0 && ! -e $dir/CONSOLE ]] && cmp -s "$dir/TAMBRIOL.INI" <(state "$today" 005); then
    outcome="completed"
    next=006
  else
    bad "$name" "exit $status, CONSOLE $( [[ -e $dir/CONSOLE ]] && echo kept || echo renamed), state $(tr -d '\r' <"$dir/TAMBRIOL.INI" | tr '\n' ' ')"
    return
  fi
  printf 'next\n' >"$dir/CONSOLE"
  run_in "$dir"
  if [[ $status != 0 ]] || [[ $(cat "$dir/$today.$next" 2>/dev/null) != next ]] ||
    (($(leftovers "$dir") != 0)); then
    bad "$name" "$outcome; then the next run: exit $status, $(ls -A "$dir" | tr '\n' ' ')"
  else
    ok "$name" "$outcome; next run 0"
  fi
}

# Another program holds CONSOLE: the run renames it or leaves it as it was (with the
# state file), and the next run succeeds.
held_console() {
  local name="held_console_$1_$2" dir outcome
  dir=$(row_dir "$name" 755)
  state "$today" 004 >"$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  if ! hold "$dir/CONSOLE" "$1" "$2"; then
    bad "$name" "the holder did not start: $(cat "$scratch/hold-fifo.ready")"
    return
  fi
  run_in "$dir"
  release
  if [[ $status != 0 && $(cat "$dir/CONSOLE" 2>/dev/null) == log ]] &&
    cmp -s "$dir/TAMBRIOL.INI" <(state "$today" 004); then
    outcome="$status, CONSOLE untouched"
  elif [[ $status == 0 && ! -e $dir/CONSOLE ]] && cmp -s "$dir/TAMBRIOL.INI" <(state "$today" 005); then
    outcome="completed"
    printf 'next\n' >"$dir/CONSOLE"
  else
    bad "$name" "exit $status, CONSOLE $( [[ -e $dir/CONSOLE ]] && echo kept || echo renamed)"
    return
  fi
  run_in "$dir"
  if [[ $status != 0 || -e $dir/CONSOLE ]] || (($(leftovers "$dir") != 0)); then
    bad "$name" "$outcome; then the next run: exit $status"
  else
    ok "$name" "$outcome; next run 0"
  fi
}

# The state file is a second name of a root-only file: a privileged run refuses it
# (75) before the rename.
hard_link() {
  local name=hard_link dir private
  dir=$(row_dir $name 2775)
  private=$(private_dir $name)
  printf 'victim\n' >"$private/victim.conf"
  chmod 600 "$private/victim.conf"
  ln "$private/victim.conf" "$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  run_in "$dir"
  if [[ $(cat "$private/victim.conf") != victim || $(stat -c '%a %h' "$private/victim.conf") != "600 2" ]]; then
    bad $name "victim.conf changed: $(stat -c '%a, %h links' "$private/victim.conf")"
  else
    refused_then_next_run $name "$dir" "victim.conf untouched"
  fi
}

# After a good run, and after the next one, under the umask $4 (022 if none), the
# state file ($2) has exactly the mode $3: its own where Wine shows enough of it (a
# 0600 and a 0644 file), and where Wine shows no group bits, the group's taken from
# others' (a 0640 file becomes 0600, a 0664 one 0644). Where the umask lets the group
# write (002), Wine's clearing of the read-only attribute gives a group that may read
# writing too: that row says what happens, as docs/windows.md does.
mode_kept() {
  local name="mode_kept_$1_$2${4:+_umask_$4}" dir mode old_umask
  dir=$(row_dir "$name" "$1")
  state "$today" 004 >"$dir/TAMBRIOL.INI"
  chmod "$2" "$dir/TAMBRIOL.INI"
  printf 'log\n' >"$dir/CONSOLE"
  old_umask=$(umask)
  umask "${4:-022}"
  run_in "$dir"
  mode=$(stat -c %a "$dir/TAMBRIOL.INI")
  if [[ $status != 0 ]] || ! cmp -s "$dir/TAMBRIOL.INI" <(state "$today" 005); then
    bad "$name" "exit $status, state $(tr -d '\r' <"$dir/TAMBRIOL.INI" | tr '\n' ' ')"
  elif [[ $mode != "$3" ]]; then
    bad "$name" "the state file is $mode, was $2, not $3"
  else
    printf 'next\n' >"$dir/CONSOLE"
    run_in "$dir"
    mode=$(stat -c %a "$dir/TAMBRIOL.INI")
    if [[ $status != 0 || $(cat "$dir/$today.006" 2>/dev/null) != next || $mode != "$3" ]]; then
      bad "$name" "the next run: exit $status, the state file $mode"
    elif [[ $2 == "$3" ]]; then
      ok "$name" "$2 kept, over two runs"
    elif [[ -n ${4:-} ]]; then
      ok "$name" "$2 became $3 (the umask lets the group write), over two runs"
    else
      ok "$name" "$2 became $3 (Wine shows no group bits), over two runs"
    fi
  fi
  umask "$old_umask"
}

if [[ $(id -u) != 0 ]] || ! command -v setpriv >/dev/null; then
  echo "-- hostile directories skipped: they need root and setpriv"
  exit 0
fi
planted_state_link
planted_leftover_link
others_leftovers
for holder in "r r" "r rw" "r rwd" "a rw" "a rwd" "a 0"; do
  # shellcheck disable=SC2086
  held_state_file $holder
done
for holder in "r r" "r rwd" "a 0"; do
  # shellcheck disable=SC2086
  held_console $holder
done
hard_link
for modes in "755 644 644" "1777 644 644" "755 600 600" "1777 600 600" "755 640 600" \
  "1777 640 600" "755 664 644" "1777 664 644" "755 600 600 002" "755 644 664 002"; do
  # shellcheck disable=SC2086
  mode_kept $modes
done
echo "windows-hostile: $passed passed, $failed failed"
((failed == 0))
