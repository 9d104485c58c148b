#!/usr/bin/env bash
# What a good run costs beyond the durable floor (bench/durable_floor.c: only the
# requests the job cannot do without). The two programs run alternately, run by run,
# each on a scratch directory put back as it was before the run (outside the timing);
# every pair gives a ratio tambriol/floor, and the median of those ratios is the
# figure. Pairs taken close together see the same machine, so they drift less than
# two separate series. Prints the ratios' median and quartiles, each program's median
# time and the system calls of one run of each (strace -f -c).
#
# Usage: bench/paired_ratio.sh [TAMBRIOL_BINARY]
#   Without an argument the release preset is built and build/release/app/tambriol is used.
#   BENCH_PAIRS (default 500) and BENCH_WARMUP (default 20 pairs) set the counts;
#   BENCH_DIR (default $TMPDIR, else /tmp) is where the scratch directory is made:
#   ext4 there by default, BENCH_DIR=/dev/shm for tmpfs, where a flush costs nothing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${BENCH_PAIRS:-500}
warmup=${BENCH_WARMUP:-20}

for tool in gcc strace python3; do
  command -v "$tool" >/dev/null || {
    echo "paired_ratio.sh: $tool is missing" >&2
    exit 2
  }
done

binary=${1:-}
if [[ -z $binary ]]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target tambriol >/dev/null)
  binary=$root/build/release/app/tambriol
fi
binary=$(realpath "$binary")

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/tambriol-paired.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
gcc -O2 -static -o "$work/durable_floor" "$root/bench/durable_floor.c"

echo "== tambriol against the durable floor, $pairs alternating pairs after $warmup warm-up pairs"
echo "binary:     $binary"
echo "scratch:    $work ($(df --output=fstype "$work" | tail -1) file system)"
echo "machine:    $(uname -sr), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

python3 - "$work/run" "$work/durable_floor" "$binary" "$pairs" "$warmup" <<'PY'
import os, statistics, subprocess, sys, time

run, floor, tambriol, pairs, warmup = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
today = time.strftime("%y-%m-%d")
archive = today + ".005"
state = f"DATE={today}\r\nNUM=004\r\n".encode()
null = os.open(os.devnull, os.O_RDWR)


def reset():
    # The same day's state file, so that both take the counting path (004 -> 005).
    for name in os.listdir(run):
        os.unlink(os.path.join(run, name))
    for name, data in (("CONSOLE", b"x" * 4096), ("TAMBRIOL.INI", state)):
        fd = os.open(os.path.join(run, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, data)
        os.close(fd)


def timed(program):
    reset()
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(program, [program], os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter_ns() - start
    if os.waitstatus_to_exitcode(status) != 0 or sorted(os.listdir(run)) != [archive, "TAMBRIOL.INI"]:
        sys.exit(f"paired_ratio.sh: {program} did not do the job: {sorted(os.listdir(run))}")
    with open(os.path.join(run, "TAMBRIOL.INI"), "rb") as written:
        if written.read() != f"DATE={today}\r\nNUM=005\r\n".encode():
            sys.exit(f"paired_ratio.sh: {program} wrote a wrong state file")
    return elapsed


os.chdir(run)
floors, tambriols, ratios = [], [], []
for pair in range(warmup + pairs):
    # Which one goes first changes every pair, so neither always follows the other.
    if pair % 2 == 0:
        f = timed(floor)
        t = timed(tambriol)
    else:
        t = timed(tambriol)
        f = timed(floor)
    if pair >= warmup:
        floors.append(f)
        tambriols.append(t)
        ratios.append(t / f)

q1, _, q3 = statistics.quantiles(ratios, n=4)
median = statistics.median(ratios)
print(f"{'program':<14} {'median':>10}")
print(f"{'durable floor':<14} {statistics.median(floors) / 1000:>7.1f} us")
print(f"{'tambriol':<14} {statistics.median(tambriols) / 1000:>7.1f} us")
print()
print(f"tambriol/floor, median of {pairs} pair ratios: {median:.3f}x (quartiles {q1:.3f}x to {q3:.3f}x)")


def system_calls(program, label):
    # One successful run under strace; the total counts every call, the C start-up's too.
    reset()
    report = os.path.join(os.path.dirname(run), f"strace-{label}.txt")
    subprocess.run(["strace", "-f", "-c", "-o", report, program], stdin=null, stdout=null, check=True)
    with open(report) as lines:
        return next(int(line.split()[3]) for line in lines if line.split()[-1:] == ["total"])


floor_calls, tambriol_calls = system_calls(floor, "floor"), system_calls(tambriol, "tambriol")
print()
print("== System calls of one successful run (strace -f -c)")
print(f"durable floor {floor_calls}, tambriol {tambriol_calls} ({tambriol_calls - floor_calls} more)")
PY
