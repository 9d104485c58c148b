#!/usr/bin/env bash
# Checks that the packages are reproducible: builds the Debian package (cpack, preset
# release) and the Windows zip (cpack, preset windows) twice, from two clean clones of
# the last commit at different paths, one after the other, under different umasks,
# the second on another file system where /dev/shm is one (tmpfs lists a directory
# in another order and gives directories other sizes), with SOURCE_DATE_EPOCH set to
# the commit's time, and compares the bytes. On a difference it shows what differs
# with diffoscope and exits 1.
#
# Needs the packages of the group "reproducible" in scripts/packages.sh.
# Usage: scripts/reproducible_check.sh   (checks the commit, not the work tree)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/packages.sh" reproducible

commit=$(git -C "$root" rev-parse HEAD)
# The packages' time stamps are the commit's, not the build's.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
[[ -z $(git -C "$root" status --porcelain) ]] ||
  echo "reproducible_check.sh: the work tree has changes; only commit ${commit:0:12} is built"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tambriol-reproducible.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# build LABEL CLONE UMASK: both packages from a fresh clone at CLONE, kept in LABEL/.
build() {
  local label=$1 clone=$2 mask=$3
  mkdir -p "$(dirname "$clone")"
  echo "== build $label: $clone ($(stat -f -c %T "$(dirname "$clone")")), umask $mask," \
    "started $(date -u +%H:%M:%S)"
  (
    umask "$mask"
    git clone -q --no-local "$root" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
    cd "$clone"
    cmake --preset release >/dev/null
    cmake --build --preset release >/dev/null
    cpack --preset release >/dev/null
    cmake --preset windows >/dev/null
    cmake --build --preset windows >/dev/null
    cpack --preset windows >/dev/null
  )
  mkdir "$scratch/$label"
  cp "$clone"/build/release/tambriol_*.deb "$clone"/build/windows/tambriol-*-windows-x86_64.zip \
    "$scratch/$label/"
  (cd "$scratch/$label" && sha256sum -- *)
}

build first "$scratch/one/tambriol" 022
# A second later at the least, so that no time stamp of the build can agree by chance.
sleep 1
elsewhere=$scratch
if [[ -d /dev/shm && -w /dev/shm && $(stat -f -c %T /dev/shm) != "$(stat -f -c %T "$scratch")" ]]; then
  elsewhere=$(mktemp -d /dev/shm/tambriol-reproducible.XXXXXX)
  trap 'rm -rf "$scratch" "$elsewhere"' EXIT
fi
build second "$elsewhere/another/deeper/path/tambriol-again" 077

echo "== compare"
failures=0
for package in "$scratch"/first/*; do
  name=$(basename "$package")
  if cmp -s "$package" "$scratch/second/$name"; then
    echo "ok   $name: the same bytes, sha256 $(sha256sum <"$package" | cut -d' ' -f1)"
  else
    echo "FAIL $name differs between the builds"
    failures=$((failures + 1))
    if command -v diffoscope >/dev/null; then
      diffoscope "$package" "$scratch/second/$name" | head -60 || true
    fi
  fi
done
((failures == 0)) || exit 1
echo "reproducible: the Debian package and the Windows zip, the same bytes from both builds"
