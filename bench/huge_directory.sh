#!/usr/bin/env bash
# A good run in a log directory of very many entries: its wall time and peak memory
# (GNU time's maximum resident set size: a process forked from this script would
# carry Python's own into the figure), beside the same run in a directory of only its
# own files. Each binary given is measured in turn on
# the same directories, so that one build can be compared with another. Prints the
# load average before and after: on a busy machine the times mean little.
#
# Usage: bench/huge_directory.sh [TAMBRIOL_BINARY...]
#   Without an argument the release preset is built and build/release/app/tambriol is used.
#   BENCH_ENTRIES (default 1000000) sets the number of entries, BENCH_RUNS (default 5)
#   the runs of each binary in each directory; BENCH_DIR (default $TMPDIR, else /tmp) is
#   where the directories are made (each entry is an empty file there: an inode).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
for tool in python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "huge_directory.sh: $tool is missing (Debian packages python3, time)" >&2
    exit 2
  }
done

binaries=("$@")
if ((${#binaries[@]} == 0)); then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target tambriol >/dev/null)
  binaries=("$root/build/release/app/tambriol")
fi

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/tambriol-huge.XXXXXX")
trap 'echo "removing the entries ..."; rm -rf "$work"' EXIT

python3 - "$work" "${BENCH_ENTRIES:-1000000}" "${BENCH_RUNS:-5}" "${binaries[@]}" <<'EOF'
import datetime
import os
import statistics
import subprocess
import sys
import time

work, entries, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
binaries = [os.path.abspath(b) for b in sys.argv[4:]]
today = datetime.datetime.now().strftime("%y-%m-%d")


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


directories = {"huge": os.path.join(work, "huge"), "small": os.path.join(work, "small")}
for path in directories.values():
    os.mkdir(path)
started = time.monotonic()
fd = os.open(directories["huge"], os.O_RDONLY | os.O_DIRECTORY)
for n in range(entries):
    os.mknod("entry-%08d.of-many" % n, dir_fd=fd)  # longer than a short string holds
os.close(fd)
print("%d entries made in %s (%s) in %.0f s" % (
    entries, directories["huge"],
    subprocess.run(["stat", "-f", "-c", "%T", work], capture_output=True,
                   text=True).stdout.strip(), time.monotonic() - started))


def one_run(binary, directory):
    """Seconds (of the run under GNU time) and peak KiB of one good run; the directory
    is put back after."""
    with open(os.path.join(directory, "TAMBRIOL.INI"), "wb") as f:
        f.write(b"DATE=%s\r\nNUM=004\r\n" % today.encode())  # counts on: 004 -> 005
    with open(os.path.join(directory, "CONSOLE"), "wb") as f:
        f.write(b"a log\r\n")
    peak = os.path.join(work, "peak")
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak, binary], cwd=directory,
                         stdin=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit("%s failed in %s with %d" % (binary, directory, run.returncode))
    os.remove(os.path.join(directory, today + ".005"))
    with open(peak) as f:
        return seconds, int(f.read().split()[-1])


print("load average before: " + load())
print("%-10s %10s %10s %10s %10s  %s" % ("directory", "min ms", "median ms", "max ms",
                                          "peak KiB", "binary"))
for binary in binaries:
    for name, directory in directories.items():
        results = [one_run(binary, directory) for _ in range(runs)]
        times = sorted(1000 * seconds for seconds, _ in results)
        print("%-10s %10.1f %10.1f %10.1f %10d  %s" % (
            name, times[0], statistics.median(times), times[-1],
            max(kib for _, kib in results), binary))
print("load average after: " + load())
EOF
