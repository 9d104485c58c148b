#!/usr/bin/env bash
# What a good run costs beyond the durable floor (bench/durable_floor.c: only the
# requests the job cannot do without). The two programs run alternately, run by run,
# each on a scratch directory put back as it was before the run (outside the timing);
# every pair gives a ratio tambriol/floor, and the median of those ratios is the
# figure. Pairs taken close together see the same machine, so they drift less than
# two separate series. Prints, for wall time and for CPU time, each program's median
# and the median and quartiles of the pair ratios, each program's page faults and peak
# RSS, then the system calls of one run of each (strace -f -c).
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
# Both programs on one file system: its page cache and faults cost differ from another's.
cp "$binary" "$work/tambriol"
gcc -O2 -static -o "$work/measured_run" "$root/bench/measured_run.c"

echo "== tambriol against the durable floor, $pairs alternating pairs after $warmup warm-up pairs"
echo "binary:     $binary (run from a copy beside the floor)"
echo "scratch:    $work ($(df --output=fstype "$work" | tail -1) file system)"
echo "machine:    $(uname -sr), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

python3 - "$work/run" "$work/durable_floor" "$work/tambriol" "$pairs" "$warmup" "$work/measured_run" <<'PY'
import os, statistics, subprocess, sys, time

run, floor, tambriol = sys.argv[1:4]
pairs, warmup = int(sys.argv[4]), int(sys.argv[5])
measured_run = sys.argv[6]
today = time.strftime("%y-%m-%d")
archive = today + ".005"
old_state = f"DATE={today}\r\nNUM=004\r\n".encode()
new_state = f"DATE={today}\r\nNUM=005\r\n".encode()
null = os.open(os.devnull, os.O_RDWR)


def reset():
    # The same day's state file, so that both take the counting path (004 -> 005).
    for name in os.listdir(run):
        os.unlink(os.path.join(run, name))
    for name, data in (("CONSOLE", b"x" * 4096), ("TAMBRIOL.INI", old_state)):
        fd = os.open(os.path.join(run, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, data)
        os.close(fd)


def check_job(program, status):
    if status != 0 or sorted(os.listdir(run)) != [archive, "TAMBRIOL.INI"]:
        sys.exit(f"paired_ratio.sh: {program} did not do the job: {sorted(os.listdir(run))}")
    with open(os.path.join(run, "TAMBRIOL.INI"), "rb") as written:
        if written.read() != new_state:
            sys.exit(f"paired_ratio.sh: {program} wrote a wrong state file")


def timed(program):
    """Wall time and CPU time (user and system) of one run, in nanoseconds."""
    reset()
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(program, [program], os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter_ns() - start
    check_job(program, os.waitstatus_to_exitcode(status))
    return wall, round((usage.ru_utime + usage.ru_stime) * 1e9)


def memory(program):
    """Page faults and peak RSS (kB) of one run, forked by bench/measured_run.c: a child
    spawned from Python would take Python's resident set size into its peak."""
    reset()
    figures = subprocess.run([measured_run, program], stdin=null, capture_output=True,
                             check=True).stdout.split()
    _, _, faults, peak, status = (int(figure) for figure in figures)
    check_job(program, status)
    return faults, peak


os.chdir(run)
times = {"floor": [], "tambriol": []}
for pair in range(warmup + pairs):
    # Which one goes first changes every pair, so neither always follows the other.
    order = (("floor", floor), ("tambriol", tambriol))
    measured = {label: timed(program) for label, program in (order if pair % 2 == 0 else order[::-1])}
    if pair >= warmup:
        for label, figures in measured.items():
            times[label].append(figures)


def summary(kind, index):
    ratios = [t[index] / f[index] for f, t in zip(times["floor"], times["tambriol"])]
    q1, _, q3 = statistics.quantiles(ratios, n=4)
    floor_us = statistics.median(f[index] for f in times["floor"]) / 1000
    tambriol_us = statistics.median(t[index] for t in times["tambriol"]) / 1000
    print(f"{kind:<9} {floor_us:>9.1f} us {tambriol_us:>9.1f} us {statistics.median(ratios):>9.3f}x"
          f"   {q1:.3f}x to {q3:.3f}x")


print(f"{'':<9} {'floor':>12} {'tambriol':>12} {'ratio':>10}   quartiles of the ratio")
summary("wall", 0)
summary("CPU", 1)
# The memory figures from runs of their own, each forked from a small static program.
runs = {"floor": [], "tambriol": []}
for _ in range(50):
    for label, program in (("floor", floor), ("tambriol", tambriol)):
        runs[label].append(memory(program))
for kind, index, unit in (("faults", 0, ""), ("peak RSS", 1, " kB")):
    floor_median = statistics.median(f[index] for f in runs["floor"])
    tambriol_median = statistics.median(t[index] for t in runs["tambriol"])
    print(f"{kind:<9} {floor_median:>9.0f}{unit:<3} {tambriol_median:>9.0f}{unit:<3}"
          f" {tambriol_median / floor_median:>9.3f}x")
print()
print("Medians of each program's times; the ratio is the median of the", pairs, "pair ratios.")
print("Page faults (execve's own among them) and peak RSS: medians of 50 more runs of each,")
print("forked by bench/measured_run.c, so that the peak is the program's own.")
print("CPU time (user and system, from wait4) is less disturbed by a busy machine but")
print("leaves out the waits for the disk, which are most of a run on ext4.")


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
