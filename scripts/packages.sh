#!/usr/bin/env bash
# The Debian packages that each command needs, kept here and nowhere else, and the
# one way they are put in place: run as root, apt-get installs whatever is missing;
# run as anyone else, the command stops at once with the apt-get line that would
# mend it.
#
# Usage: scripts/packages.sh GROUP...         make sure the groups' packages are installed
#        scripts/packages.sh --list GROUP...  print the groups' packages
#
# Groups: demo (the README's first command: no test framework, no Wine), test (every
# stage of scripts/test.sh, what CI runs), and each stage's own, as listed below.
set -euo pipefail

declare -A group=(
  # The x86-64 release build links with lld, which lays out a good run's code together.
  [demo]="cmake ninja-build g++ gcc lld"
  # The suite's check of the documents renders the manual page (man-db) and lists the
  # repository's files (git).
  [suite]="cmake ninja-build g++ gcc libgtest-dev libgmock-dev libbenchmark-dev python3 man-db git"
  [format]="clang-format git"
  [tidy]="clang-tidy python3"
  [fuzz]="clang libclang-rt-14-dev"
  [fault-sweep]="strace python3 util-linux"
  [install]="lld groff dpkg-dev lintian systemd systemd-journal-remote python3"
  # What a good run touches, recorded under gdb and valgrind (nm and c++filt are binutils').
  [layout]="lld gdb valgrind binutils python3"
  [windows]="g++-mingw-w64-x86-64-posix wine64 googletest python3 libxml2-utils util-linux"
  # Two builds of both packages compared (not a stage of the test command).
  [reproducible]="cmake ninja-build g++ gcc lld git g++-mingw-w64-x86-64-posix googletest diffoscope-minimal"
  # The suite's runs of the real binary as root beside other users, on tmpfs and
  # loop-mounted ext4 and xfs images, in PID and user namespaces, with ACLs (acl) and
  # file flags (chattr, of e2fsprogs), and file capabilities (setcap, of libcap2-bin).
  [safety]="python3 util-linux mount e2fsprogs xfsprogs strace acl libcap2-bin"
  # The other release architectures, cross-built and run under qemu-user (scripts/cross.sh).
  # Each architecture's compiler on its own, so that the test command, which builds two of
  # them, installs only those two.
  [cross-common]="cmake ninja-build qemu-user-static googletest lintian python3"
  [cross-arm64]="g++-aarch64-linux-gnu"
  [cross-armhf]="g++-arm-linux-gnueabihf"
  [cross-i386]="g++-i686-linux-gnu"
  [cross-s390x]="g++-s390x-linux-gnu"
)
group[cross]="${group[cross-common]} ${group[cross-arm64]} ${group[cross-armhf]} \
${group[cross-i386]} ${group[cross-s390x]}"
# The stages of scripts/test.sh; the sanitizers need only what the suite needs.
group[test]="${group[suite]} ${group[safety]} ${group[format]} ${group[tidy]} ${group[fuzz]} \
${group[fault-sweep]} ${group[install]} ${group[layout]} ${group[windows]} ${group[cross-common]} \
${group[cross-i386]} ${group[cross-s390x]}"

list=0
if [[ ${1:-} == --list ]]; then
  list=1
  shift
fi
(($#)) || { echo "usage: $0 [--list] GROUP... (groups: ${!group[*]})" >&2; exit 2; }

wanted=()
for name in "$@"; do
  [[ -n ${group[$name]:-} ]] || { echo "$0: no group '$name' (groups: ${!group[*]})" >&2; exit 2; }
  for package in ${group[$name]}; do
    [[ " ${wanted[*]} " == *" $package "* ]] || wanted+=("$package")
  done
done
if ((list)); then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
((${#missing[@]})) || exit 0

line="apt-get install --no-install-recommends ${missing[*]}"
if ((EUID != 0)); then
  echo "Packages are missing ($*); as root, run:" >&2
  echo "$line" >&2
  exit 1
fi
echo "== installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
