#!/usr/bin/env bash
# The fuzzers' CPU time per execution over one fixed corpus, for two builds: the fuzz
# targets of a "before" commit and of an "after" one (or the working tree). Each fuzzer
# is handed the committed seed files of fuzz/corpus (the working tree's, for both
# builds) and runs each of them a fixed number of times, with no mutation: the cost of
# the same inputs, not a timed campaign, whose figures swing by tens of percent. A
# measurement is the CPU time (user + system) of the fuzzer run N times over the files,
# less that of one run, so start-up drops out. Within a round the two builds of a
# fuzzer run back to back, taking turns at going first (A B, B A, ...), so that a pair
# sees the same machine; both are pinned to one CPU, as where a run lands on a shared
# machine moves its time more than anything measured here. Prints per fuzzer: the
# median µs per execution before and after, and the median and range of the pairs'
# ratios after/before, with the load average as the runs begin and end.
#
# Usage: bench/fuzz_exec_cost.sh [BEFORE [AFTER]]
#   BEFORE  a commit (default 68b77d9, the commit before the forwarding base)
#   AFTER   a commit, or "tree" for the working tree (the default)
#   FUZZ_BENCH_ROUNDS (default 11) rounds; FUZZ_BENCH_SCALE (default 1) multiplies the
#   runs per input (whole run 300, state file 200, number reader 500);
#   FUZZ_BENCH_CPU (default the last one) the CPU both run on.
# A commit is built in a git worktree of its own under a temporary directory, removed
# afterwards; the working tree is built in build/fuzz, as scripts/fuzz.sh builds it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
before=${1:-68b77d9}
after=${2:-tree}
rounds=${FUZZ_BENCH_ROUNDS:-11}
scale=${FUZZ_BENCH_SCALE:-1}
cpu=${FUZZ_BENCH_CPU:-$(($(nproc) - 1))}

for tool in git cmake ninja clang++ python3 taskset; do
  command -v "$tool" >/dev/null || {
    echo "fuzz_exec_cost.sh: $tool is missing" >&2
    exit 2
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tambriol-fuzz-cost.XXXXXX")
worktrees=()
cleanup() {
  for tree in "${worktrees[@]}"; do git -C "$root" worktree remove --force "$tree" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

targets=(state_file_fuzzer number_reader_fuzzer whole_run_fuzzer)

# Builds the fuzz targets of $1 (a commit or "tree") and sets $built to the directory
# that holds them. Run in this shell, not a subshell, so that cleanup knows the worktree.
build() {
  local which=$1 source build_dir
  if [[ $which == tree ]]; then
    source=$root
    build_dir=$root/build/fuzz
  else
    source=$work/source-$(git -C "$root" rev-parse --short "$which")
    git -C "$root" worktree add --detach "$source" "$which" >/dev/null 2>&1
    worktrees+=("$source")
    build_dir=$source/build/fuzz
  fi
  (cd "$source" && cmake --preset fuzz >/dev/null &&
    cmake --build "$build_dir" --target "${targets[@]}" >/dev/null)
  built=$build_dir/fuzz
}

describe() {
  if [[ $1 == tree ]]; then
    echo "working tree on $(git -C "$root" rev-parse --short HEAD)"
  else
    git -C "$root" log -1 --format='%h %s' "$1" | cut -c1-70
  fi
}

echo "building before: $(describe "$before")"
build "$before"
before_dir=$built
echo "building after:  $(describe "$after")"
build "$after"
after_dir=$built

python3 - "$root/fuzz/corpus" "$before_dir" "$after_dir" "$rounds" "$scale" "$cpu" <<'PY'
import os, resource, statistics, subprocess, sys

corpus, before_dir, after_dir = sys.argv[1:4]
rounds, scale, pinned = int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
fuzzers = [("whole_run", 300), ("state_file", 200), ("number_reader", 500)]
env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=16",
           UBSAN_OPTIONS="halt_on_error=1")

def cpu(binary, runs, files):
    start = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["taskset", "-c", pinned, binary, f"-runs={runs}", *files], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (end.ru_utime + end.ru_stime) - (start.ru_utime + start.ru_stime)

def per_exec_us(binary, runs, files):
    return (cpu(binary, runs, files) - cpu(binary, 1, files)) / ((runs - 1) * len(files)) * 1e6

def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])

builds = {"before": before_dir, "after": after_dir}
inputs = {name: sorted(os.path.join(corpus, name, f) for f in os.listdir(os.path.join(corpus, name)))
          for name, _ in fuzzers}
figures = {(name, b): [] for name, _ in fuzzers for b in builds}
load_start = load()
for r in range(rounds):
    for name, runs in fuzzers:
        runs = max(2, int(runs * scale))
        for b in ["before", "after"] if r % 2 == 0 else ["after", "before"]:
            binary = os.path.join(builds[b], f"{name}_fuzzer")
            figures[(name, b)].append(per_exec_us(binary, runs, inputs[name]))
load_end = load()

print(f"{rounds} rounds, builds in turn, on CPU {pinned}; each input of fuzz/corpus run N times,"
      " less one run")
print(f"load average at start: {load_start}   at end: {load_end}")
print(f"{'fuzzer':<22}{'inputs':>7}{'N':>6}{'before µs':>11}{'after µs':>10}{'after/before':>14}"
      f"{'range':>14}")
for name, runs in fuzzers:
    b = statistics.median(figures[(name, "before")])
    a = statistics.median(figures[(name, "after")])
    ratios = sorted(x / y for x, y in zip(figures[(name, "after")], figures[(name, "before")]))
    spread = f"{ratios[0]:.3f}-{ratios[-1]:.3f}"
    print(f"{name + '_fuzzer':<22}{len(inputs[name]):>7}{max(2, int(runs * scale)):>6}"
          f"{b:>11.1f}{a:>10.1f}{statistics.median(ratios):>14.3f}{spread:>14}")
PY
