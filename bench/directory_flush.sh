#!/usr/bin/env bash
# What the directory flush between the making of the new state file and the rename of
# CONSOLE costs: in a scratch directory, as a good run does, a new file is made with
# O_EXCL, written (24 bytes) and flushed, and then the directory is flushed; only that
# last fsync is timed. Prints the median and quartiles of the directory flush, next to
# those of the file's own flush, and the load average.
#
# Usage: bench/directory_flush.sh
#   BENCH_RUNS (default 500); BENCH_DIR (default $TMPDIR, else /tmp) is where the
#   scratch directory is made: BENCH_DIR=/dev/shm for tmpfs.
set -euo pipefail

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/tambriol-dirflush.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work" "${BENCH_RUNS:-500}" <<'PYTHON'
import os, statistics, sys, time

work, runs = sys.argv[1], int(sys.argv[2])
directory = os.open(work, os.O_RDONLY | os.O_DIRECTORY)
file_flush, directory_flush = [], []
for run in range(runs):
    name = os.path.join(work, "TAMBRIOL.INI.tmp-%016x" % run)
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, b"DATE=26-12-21\r\nNUM=005\r\n")
    start = time.perf_counter()
    os.fsync(fd)
    middle = time.perf_counter()
    os.fsync(directory)
    end = time.perf_counter()
    os.close(fd)
    os.unlink(name)
    file_flush.append((middle - start) * 1e6)
    directory_flush.append((end - middle) * 1e6)


def figures(values):
    q = statistics.quantiles(values, n=4)
    return "median %.1f us, quartiles %.1f to %.1f us" % (statistics.median(values), q[0], q[2])


fs = os.popen("findmnt -no FSTYPE -T " + work).read().strip()
print("%d runs on %s, load average %s" % (runs, fs, " ".join(
    "%.2f" % x for x in os.getloadavg())))
print("the new file's flush:       " + figures(file_flush))
print("the directory's flush then: " + figures(directory_flush))
PYTHON
