#!/usr/bin/env bash
# The README's promise that its two commands pass on a bare Debian 12 in a plain
# environment: makes a minimal bookworm root (mmdebstrap --variant=minbase), copies a
# clean clone of the last commit into it, and runs ./scripts/demo.sh and then
# ./scripts/test.sh there as root, each under env -i (no LANG, no USER, no HOME,
# TERM=dumb, root's usual PATH) with standard input from /dev/null, and prints each
# one's exit status and time.
#
# The root gets the machine's /proc, /sys and /dev (with /dev/pts for the terminal
# tests and the loop devices that the safety tests mount an image with), bound in a
# mount namespace of this script's own; everything is unmounted before the root is
# removed, and the removal never leaves the root's file system.
#
# Usage: scripts/bare_root_check.sh [DIRECTORY]   as root; needs mmdebstrap
#   DIRECTORY (empty or new, removed at the end) defaults to a new one under /var/tmp.
#   MIRROR and SECURITY_MIRROR name the Debian mirrors (deb.debian.org by default).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mirror=${MIRROR:-http://deb.debian.org/debian}
security_mirror=${SECURITY_MIRROR:-http://deb.debian.org/debian-security}

fail_setup() {
  echo "bare_root_check.sh: $*" >&2
  exit 2
}
((EUID == 0)) || fail_setup "run it as root (it makes a root file system and mounts in it)"
command -v mmdebstrap >/dev/null || fail_setup "no mmdebstrap: apt-get install mmdebstrap"

# Everything below runs in a mount namespace of its own, so that no mount made here
# is seen outside or outlives the script.
if [[ -z ${TAMBRIOL_BARE_ROOT_NAMESPACE:-} ]]; then
  exec env TAMBRIOL_BARE_ROOT_NAMESPACE=1 unshare --mount --propagation private \
    "$repo/scripts/bare_root_check.sh" "$@"
fi

root=${1:-$(mktemp -d /var/tmp/tambriol-bare-root.XXXXXX)}
mkdir -p "$root"
root=$(cd "$root" && pwd)
[[ -z $(ls -A "$root") ]] || fail_setup "$root is not empty"

below_root() { findmnt -rn -o TARGET | awk -v top="$root/" 'index($0, top) == 1'; }
unmount_all() {
  # Deepest first; then nothing may be left mounted below the root.
  local target
  for target in $(below_root | sort -r); do umount -l "$target" 2>/dev/null || true; done
  [[ -z $(below_root) ]]
}
cleanup() {
  if unmount_all; then
    rm -rf --one-file-system "$root"
  else
    echo "bare_root_check.sh: mounts are left below $root; not removed" >&2
  fi
}
trap cleanup EXIT

commit=$(git -C "$repo" rev-parse HEAD)
echo "== bookworm minbase root in $root (commit ${commit:0:12})"
started=$SECONDS
mmdebstrap --variant=minbase --quiet bookworm "$root" \
  "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
  "deb $security_mirror bookworm-security main"
root_time=$((SECONDS - started))

git clone -q --no-local "$repo" "$root/root/tambriol"
git -C "$root/root/tambriol" checkout -q --detach "$commit"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"

statuses=()
# run COMMAND: the command in the clone, as a fresh root login with nothing set
# would run it but for PATH, its standard input /dev/null.
run() {
  local command=$1 status=0 began=$SECONDS
  echo
  echo "== $command (env -i, TERM=dumb, standard input /dev/null)"
  env -i TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    chroot "$root" /bin/sh -c "cd /root/tambriol && exec $command" </dev/null || status=$?
  local took=$((SECONDS - began))
  statuses+=("$(printf '%-20s exit %d in %dm%02ds' "$command" "$status" $((took / 60)) $((took % 60)))")
  return "$status"
}
overall=0
run ./scripts/demo.sh || overall=1
run ./scripts/test.sh || overall=1

echo
echo "== bare bookworm root (minbase, made in $((root_time / 60))m$(printf '%02d' $((root_time % 60)))s), as root under env -i:"
printf '%s\n' "${statuses[@]}"
exit "$overall"
