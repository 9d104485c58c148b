#!/usr/bin/env bash
# A good run in a log directory of very many entries beside the same run in a directory
# of only its own files: CPU time (user and system, from wait4 of the run itself), wall
# time and peak memory. The crowded and the empty directory take turns, in an order
# that alternates from round to round, so that drift in the machine's load hits both
# alike; each size prints the medians, and the median and quartiles of the rounds'
# crowded/empty ratios of CPU and of wall.
# Peak memory comes from a few runs of their own, each forked by bench/measured_run.c:
# a run spawned from this script would carry Python's pages into its maximum resident
# set size. Each binary given is measured in turn on the same directories, so that one
# build can be compared with another; each runs from a copy beside the directories, as
# where a binary lies changes what starting it costs. Prints the load average before
# and after each size: on a busy machine the times mean little.
#
# Usage: bench/huge_directory.sh [TAMBRIOL_BINARY...]
#   Without an argument the release preset is built and build/release/app/tambriol is used.
#   BENCH_ENTRIES (default "1000 100000 1000000") lists the sizes, in entries, each
#   measured in turn; BENCH_RUNS (default 400) the timed runs of each binary in each
#   directory at each size; BENCH_PEAK_RUNS (default 5) the runs for the peak;
#   BENCH_DIR (default $TMPDIR, else /tmp) is where the directories are made (each entry
#   is an empty file there: an inode).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
for tool in python3 gcc; do
  command -v "$tool" >/dev/null || {
    echo "huge_directory.sh: $tool is missing (Debian packages python3, gcc)" >&2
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
gcc -O2 -static -o "$work/measured_run" "$root/bench/measured_run.c"
copies=()
for binary in "${binaries[@]}"; do
  copies+=("$work/tambriol-${#copies[@]}")
  cp "$binary" "${copies[-1]}"
  echo "${copies[-1]}: a copy of $(realpath "$binary")"
done

python3 - "$work" "${BENCH_ENTRIES:-1000 100000 1000000}" "${BENCH_RUNS:-400}" \
  "${BENCH_PEAK_RUNS:-5}" "${copies[@]}" <<'EOF'
import datetime
import os
import statistics
import subprocess
import sys
import time

work, runs, peak_runs = sys.argv[1], int(sys.argv[3]), int(sys.argv[4])
sizes = sorted(int(n) for n in sys.argv[2].split())
binaries = [os.path.abspath(b) for b in sys.argv[5:]]
today = datetime.datetime.now().strftime("%y-%m-%d")
stdin_null = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0)]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def prepare(directory):
    with open(os.path.join(directory, "TAMBRIOL.INI"), "wb") as f:
        f.write(b"DATE=%s\r\nNUM=004\r\n" % today.encode())  # counts on: 004 -> 005
    with open(os.path.join(directory, "CONSOLE"), "wb") as f:
        f.write(b"a log\r\n")


def finished(binary, directory, status):
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit("%s failed in %s: status %d" % (binary, directory, status))
    archive = os.path.join(directory, today + ".005")
    if not os.path.exists(archive):
        sys.exit("%s archived nothing in %s" % (binary, directory))
    os.remove(archive)


def timed_run(binary, directory):
    """CPU and wall microseconds of one good run; the directory is put back after."""
    prepare(directory)
    os.chdir(directory)  # the run's current directory; spawned without a fork of Python
    start = time.perf_counter()
    pid = os.posix_spawn(binary, [binary], os.environ, file_actions=stdin_null)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.chdir(work)
    finished(binary, directory, status)
    return 1e6 * (usage.ru_utime + usage.ru_stime), 1e6 * wall


def peak_run(binary, directory):
    """Peak KiB of one good run, forked by bench/measured_run.c."""
    prepare(directory)
    run = subprocess.run([os.path.join(work, "measured_run"), binary], cwd=directory,
                         stdin=subprocess.DEVNULL, capture_output=True, check=True)
    figures = run.stdout.split()
    finished(binary, directory, int(figures[4]) << 8)
    return int(figures[3])


def fill(directory, start, end):
    fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    for n in range(start, end):
        os.mknod("entry-%08d.of-many" % n, dir_fd=fd)  # longer than a short string holds
    os.close(fd)


crowded, empty = os.path.join(work, "crowded"), os.path.join(work, "empty")
for path in (crowded, empty):
    os.mkdir(path)
kind = subprocess.run(["stat", "-f", "-c", "%T", work], capture_output=True,
                      text=True).stdout.strip()
print("in %s (%s), %d timed runs and %d for the peak of each binary in each directory"
      % (work, kind, runs, peak_runs))
made = 0
for entries in sizes:
    started = time.monotonic()
    fill(crowded, made, entries)
    made = entries
    os.sync()  # the entries' own write-back would otherwise fall on the runs' flushes
    print("\n%d entries (made in %.0f s); load average before: %s"
          % (entries, time.monotonic() - started, load()))
    cpu = {(b, d): [] for b in binaries for d in (crowded, empty)}
    wall = {(b, d): [] for b in binaries for d in (crowded, empty)}
    for round_number in range(runs):
        for binary in binaries:
            order = (crowded, empty) if round_number % 2 == 0 else (empty, crowded)
            for directory in order:
                seconds_cpu, seconds_wall = timed_run(binary, directory)
                cpu[binary, directory].append(seconds_cpu)
                wall[binary, directory].append(seconds_wall)
    peaks = {(b, d): max(peak_run(b, d) for _ in range(peak_runs))
             for b in binaries for d in (crowded, empty)}
    print("%-8s %12s %12s %10s  %s" % ("", "CPU us", "wall us", "peak KiB", ""))
    for binary in binaries:
        for name, directory in (("crowded", crowded), ("empty", empty)):
            print("%-8s %12.0f %12.0f %10d  %s" % (
                name, statistics.median(cpu[binary, directory]),
                statistics.median(wall[binary, directory]), peaks[binary, directory], binary))
        # Each round's two runs, taken back to back, make a pair: the median of the
        # pairs' ratios drifts less with the machine than a ratio of two medians.
        ratios = [[c / e for c, e in zip(figures[binary, crowded], figures[binary, empty])]
                  for figures in (cpu, wall)]
        print("%-8s %12.3f %12.3f %10s  crowded/empty, median of the %d pairs' ratios" % (
            "ratio", statistics.median(ratios[0]), statistics.median(ratios[1]), "", runs))
        print("%-8s %12s %12s %10s  their quartiles" % ("", *(
            "%.3f-%.3f" % (q[0], q[2]) for q in (statistics.quantiles(r, n=4) for r in ratios)),
            ""))
    print("load average after: " + load())
EOF
