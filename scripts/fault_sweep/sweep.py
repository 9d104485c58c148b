"""The fault sweep on the real binary: every system call of a good run failed with each
errno and interrupted by SIGKILL, real short writes and a real full disk; each run
checked for lost data and for a report and exit status that agree. Prints the figures
and exits 1 when any case did not hold."""

import argparse
import collections
import concurrent.futures
import datetime
import itertools
import os
import shutil
import sys

import disk_limits
import good_run
import judge
import log_directory as logs
import strace_cases


# Other users, by number (no account needed): B runs, in a directory of its own or in
# one of A's that B may write as a member of A's group G.
GROUP, OWNER, MEMBER = 4300, 4301, 4302
OWN_DIRECTORY = logs.Ownership("own", owner=(MEMBER, MEMBER), runner=(MEMBER, MEMBER, ()))
GROUP_MEMBER = logs.Ownership("group", owner=(OWNER, GROUP), directory_mode=0o2775,
                              state_mode=0o660, runner=(MEMBER, MEMBER, (GROUP,)))
LINKED_STATE = logs.Ownership("linked", linked=True)
# Root in a user's log directory, the packaged default: the state file is that user's.
OTHERS_STATE = logs.Ownership("others", owner=(4303, 4303))


class Sweep:
    def __init__(self, binary, root, jobs, keep):
        self.binary = binary
        self.root = root
        self.jobs = jobs
        self.keep = keep
        # A fixed zone, so that a time zone file that cannot be read changes no date.
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC0", "LC_ALL": "C"}
        self.serial = itertools.count(1)  # shared by the worker threads
        self.results = []  # (class, label, command, verdict)
        self.notes = []    # what was left out, and why

    # --- set-up -----------------------------------------------------------------

    def new_setup(self, parent=None, ownership=logs.SWEEPERS_OWN):
        serial = next(self.serial)
        path = os.path.join(parent or self.root, "case-%04d" % serial)
        today = datetime.datetime.now(datetime.timezone.utc).strftime("%y-%m-%d")
        # Bytes of every value, so that any change to the log's contents shows.
        log = b"log of case %d\r\n" % serial + bytes(range(256))
        return logs.LogSetup(path, today, log, ownership)

    def binary_for(self, plan):
        """Another user may not reach the build tree: such a plan runs a copy of the
        binary beside its cases."""
        if plan.ownership.runner is None:
            return self.binary
        copy = os.path.join(self.root, "bin", "tambriol")
        if not os.path.exists(copy):
            os.makedirs(os.path.dirname(copy), mode=0o755)
            shutil.copy2(self.binary, copy)
            os.chmod(self.root, 0o755)
        return copy

    def date_changed(self, setup):
        return datetime.datetime.now(datetime.timezone.utc).strftime("%y-%m-%d") != setup.today

    def done_with(self, setup, verdict):
        if not (verdict.problems and self.keep):
            shutil.rmtree(setup.path, ignore_errors=True)
            if os.path.exists(strace_cases.trace_file(setup.path)):
                os.remove(strace_cases.trace_file(setup.path))

    # --- the good runs ------------------------------------------------------------

    def record(self, plan):
        setup = self.new_setup(ownership=plan.ownership)
        setup.create()
        trace = setup.path + ".trace"
        command = (["strace", "-f", "-qq", "-y", "-o", trace] + plan.base + ["--"] +
                   setup.prefix() + [self.binary_for(plan)])
        result = judge.run(command, setup, self.env)
        verdict = judge.judge(setup, result, killed=False, expected_outcome=logs.DONE,
                              expected_number=0, phase=good_run.PROGRAM)
        if not os.path.exists(trace):
            print("strace could not trace the good run: " + result.stderr.decode(errors="replace"))
            sys.exit(2)
        with open(trace, errors="replace") as f:
            text = f.read()
        calls = good_run.calls_of(text, setup.path)
        shutil.rmtree(setup.path, ignore_errors=True)
        os.remove(trace)
        return result, verdict, calls

    def record_good_runs(self):
        """The plans to sweep, each with its good run's calls: the run as it is, the
        fallback rename's own calls, and where the sweep is root, runs by other users
        from the rename on (what they do differently is the writing of the state file)."""
        main = strace_cases.Plan("", logs.SWEEPERS_OWN, [])
        result, verdict, main.calls = self.record(main)
        if verdict.problems or result.status != 0:
            print("The good run did not succeed, so nothing can be swept:")
            for problem in verdict.problems:
                print("  " + problem)
            print("  status %d, output %r, errors %r" % (result.status, result.stdout[:200],
                                                       result.stderr[:200]))
            sys.exit(1)
        missing = {strace_cases.roles.RENAME_LOG, strace_cases.roles.REPLACE_STATE} - {
            c.role for c in main.calls}
        if missing:
            print("The good run made no call to " + " or ".join(sorted(missing)) +
                  ": the sweep does not know this program's requests.")
            sys.exit(2)
        candidates = []
        if any(c.role == strace_cases.roles.RENAME_LOG and c.name == "renameat2"
               for c in main.calls):
            fallback_roles = {strace_cases.roles.LINK_LOG, strace_cases.roles.UNLINK_LOG}
            for errno in ("EINVAL", "ENOSYS"):
                candidates.append(strace_cases.Plan(
                    "in the fallback rename (no-replace rename: %s)" % errno, logs.SWEEPERS_OWN,
                    ["-e", "inject=renameat2:error=%s" % errno],
                    only=lambda call, roles=fallback_roles: call.role in roles))
        # Every request of the program, with the state file's links walked on each open.
        candidates.append(strace_cases.Plan(
            "with the state file reached through a link", LINKED_STATE, [],
            only=lambda call: call.phase == good_run.PROGRAM))
        if os.geteuid() == 0 and shutil.which("setpriv"):
            candidates += [strace_cases.Plan("as root on a state file of another user's",
                                             OTHERS_STATE, [],
                                             only=lambda call: call.phase == good_run.PROGRAM),
                           strace_cases.Plan("as a user in a directory of its own", OWN_DIRECTORY,
                                             []),
                           strace_cases.Plan("as a group member, written in place", GROUP_MEMBER,
                                             [])]
        else:
            self.notes.append("The runs by other users were skipped: they need root and setpriv.")
        plans = [main]
        for plan in candidates:
            result, verdict, plan.calls = self.record(plan)
            known = {c.role for c in plan.calls}
            if verdict.problems or result.status != 0 or strace_cases.roles.RENAME_LOG not in known:
                self.results.append((strace_cases.ERRNO_CLASS, "the good run " + plan.label, [],
                                     verdict))
                continue
            if plan.only is None:
                # From the end of the read on: the state file's writing is made ready
                # before the rename.
                read = strace_cases.Landmarks.of(plan.calls).read
                plan.only = lambda call, after=read: call.seq > after
            plans.append(plan)
        return plans

    # --- running the cases --------------------------------------------------------

    def on_one_date(self, run_once):
        """`run_once` gives (setup, result); a run across midnight proves nothing, so
        such a run is made again."""
        for _ in range(3):
            setup, outcome = run_once()
            if not self.date_changed(setup):
                self.done_with(setup, outcome[3])
                return outcome
            shutil.rmtree(setup.path, ignore_errors=True)
        raise RuntimeError("the date keeps changing")

    def run_strace_case(self, case):
        def once():
            setup = self.new_setup(ownership=case.plan.ownership)
            setup.create()
            trace = strace_cases.trace_file(setup.path)
            command = case.command(self.binary_for(case.plan), trace)
            result = judge.run(command, setup, self.env)
            verdict = judge.judge(setup, result, killed=case.killed,
                                  expected_outcome=case.expected_outcome,
                                  expected_number=case.expected_number, phase=case.call.phase)
            with open(trace, errors="replace") as f:
                verdict.problems += strace_cases.check_hit(case, f.read(), setup.path)
            known = {c.role for c in case.plan.calls}
            rolls_forward = strace_cases.roles.LOOK_FOR_PREPARED in known
            judge.judge_follow_up(setup, self.env, self.binary_for(case.plan), verdict,
                                  rolls_forward)
            verdict.call, verdict.errno = case.call, case.errno
            verdict.expected_number = case.expected_number
            return setup, (case.klass, case.label,
                           strace_cases.shell_command(command, setup.path), verdict)
        return self.on_one_date(once)

    def run_limit_case(self, case):
        def once():
            setup = self.new_setup()
            setup.create()
            command = case.prefix + [self.binary]
            result = judge.run(command, setup, self.env)
            verdict = judge.judge(setup, result, killed=False,
                                  expected_outcome=case.expected_outcome,
                                  expected_number=case.expected_number, phase=good_run.PROGRAM)
            judge.judge_follow_up(setup, self.env, self.binary, verdict)
            return setup, (disk_limits.CLASS, case.label,
                           strace_cases.shell_command(command, setup.path), verdict)
        return self.on_one_date(once)

    def run_disk_level(self, level, mount_point):
        def once():
            disk_limits.mount(mount_point, level.inodes)
            try:
                setup = self.new_setup()
                setup.path = os.path.join(mount_point, "logs")
                setup.create()
                filler = None if level.inodes else disk_limits.fill(mount_point,
                                                                     level.free_bytes)
                free = disk_limits.free_bytes(mount_point)
                # A tmpfs hands out whole pages: the new state file needs one free page.
                if level.inodes or free == 0:
                    # Settled before the rename: the log keeps its name.
                    expected_number, outcome = (None if level.inodes else 61), logs.UNTOUCHED
                else:
                    expected_number, outcome = 0, logs.DONE
                result = judge.run([self.binary], setup, self.env)
                verdict = judge.judge(setup, result, killed=False, expected_outcome=outcome,
                                      expected_number=expected_number, phase=good_run.PROGRAM)
                if level.inodes and verdict.number == 0:
                    verdict.problems.append("a run with no room for a new file succeeded")
                if filler:
                    os.remove(filler)  # room again, for the log that the next run needs
                    judge.judge_follow_up(setup, self.env, self.binary, verdict)
                label = "tmpfs of %d KiB, %s (%d bytes free as the run starts)" % (
                    disk_limits.TMPFS_SIZE // 1024, level.label, free)
                command = "mount -t tmpfs -o %s tmpfs DIR; fill it; cd DIR/logs && %s" % (
                    disk_limits.mount_options(level.inodes), self.binary)
                # Judged while mounted; only the verdict outlives the file system.
                return setup, (disk_limits.CLASS, label, command, verdict)
            finally:
                disk_limits.unmount(mount_point)
        return self.on_one_date(once)

    def run_disk_levels(self):
        mount_point = os.path.join(self.root, "tmpfs")
        if not disk_limits.can_mount(mount_point):
            self.notes.append("The full-disk cases were skipped: this user may not mount a tmpfs.")
            return []
        return [self.run_disk_level(level, mount_point) for level in disk_limits.disk_levels()]

    def run_all(self, cases, limit_cases):
        with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
            futures = [pool.submit(self.run_strace_case, c) for c in cases]
            futures += [pool.submit(self.run_limit_case, c) for c in limit_cases]
            for future in futures:
                self.results.append(future.result())
        self.results += self.run_disk_levels()


def print_good_run(plans):
    calls = plans[0].calls
    counts = collections.Counter(c.name for c in calls)
    print("The good run makes %d system calls of %d kinds:" % (len(calls), len(counts)))
    print("  " + ", ".join("%s %d" % item for item in sorted(counts.items())))
    phases = collections.Counter(c.phase for c in calls)
    print("  %d while the process is set up, %d from the program's first request on" % (
        phases[good_run.START_UP], phases[good_run.PROGRAM]))
    named = [c for c in calls if c.role]
    print("  the program's own requests: " + "; ".join(
        "%s #%d %s" % (c.name, c.index, c.role) for c in named))
    for plan in plans[1:]:
        swept = [c for c in plan.calls if plan.only(c) and c.role]
        print("  %s: %s" % (plan.label, "; ".join(
            "%s #%d %s" % (c.name, c.index, c.role) for c in swept)))
    print()


def print_figures(results):
    classes = [strace_cases.ERRNO_CLASS, disk_limits.CLASS, strace_cases.KILL_CLASS]
    print("%-30s %7s %7s" % ("class", "tried", "held"))
    for klass in classes + ["all"]:
        mine = [r for r in results if klass in ("all", r[0])]
        print("%-30s %7d %7d" % (klass, len(mine), sum(1 for r in mine if not r[3].problems)))
    print()
    errno_runs = [r[3] for r in results if r[0] == strace_cases.ERRNO_CLASS]
    endings = collections.Counter(
        "never started" if v.never_started else "success" if v.number == 0 else
        "ERR=%s" % v.number for v in errno_runs)
    print("errno injections ended in: " + ", ".join(
        "%s %d" % item for item in sorted(endings.items(), key=lambda i: (-i[1], i[0]))))
    exact = [v for v in errno_runs if v.expected_number is not None]
    print("an exact number asserted in %d of them, held in %d" % (
        len(exact), sum(1 for v in exact if not v.problems)))
    kills = [r[3] for r in results if r[0] == strace_cases.KILL_CLASS]
    held = collections.Counter(v.outcome or "no whole state" for v in kills)
    print("kills left the directory: " + ", ".join("%s %d" % i for i in sorted(held.items())) +
          "; a new state file left behind %d times" % sum(1 for v in kills if v.leftovers))
    after = collections.Counter(v.follow_up for v in kills if v.follow_up)
    print("the clean runs after the kills: " +
          ", ".join("%s %d" % i for i in sorted(after.items())))
    for klass, label, _, verdict in results:
        if klass == disk_limits.CLASS:
            ending = "success" if verdict.number == 0 else "ERR=%s" % verdict.number
            print("  %s: %s, %s" % (label, ending, verdict.outcome))
    print()


def print_program_table(results, plans):
    """How each errno ended at each call of the program's own code, plan by plan."""
    by_call = collections.defaultdict(dict)
    for klass, label, _, verdict in results:
        if klass == strace_cases.ERRNO_CLASS and verdict.call is not None:
            ending = ("-" if verdict.never_started else "ok" if verdict.number == 0 else
                      str(verdict.number))
            by_call[id(verdict.call)][verdict.errno] = ending + ("" if not verdict.problems
                                                                 else "!")
    errnos = strace_cases.ERRNOS + ("EINVAL", "ENOSYS", "EPERM")
    for plan in plans:
        print("The program's own calls%s, by errno (ok: success, a number: the run-time error):"
              % (" " + plan.label if plan.label else ""))
        print("  %-44s" % "" + "".join("%8s" % e for e in errnos))
        for call in plan.calls:
            if call.phase != good_run.PROGRAM or id(call) not in by_call:
                continue
            row = by_call[id(call)]
            name = "%s #%d %s" % (call.name, call.index, call.role)
            print("  %-44s" % name[:44] + "".join("%8s" % row.get(e, "") for e in errnos))
        print()


def print_failures(results):
    failed = [r for r in results if r[3].problems]
    for klass, label, command, verdict in failed:
        print("FAILED [%s] %s" % (klass, label))
        if command:
            print("  command: " + command)
        for problem in verdict.problems:
            print("  - " + problem)
    return len(failed)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("binary")
    parser.add_argument("root", help="an empty scratch directory")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--keep", action="store_true", help="keep the directories of failed cases")
    args = parser.parse_args()

    sweep = Sweep(os.path.abspath(args.binary), args.root, args.jobs, args.keep)
    plans = sweep.record_good_runs()
    print_good_run(plans)
    sweep.run_all(strace_cases.build(plans), disk_limits.size_limit_cases())
    print_program_table(sweep.results, plans)
    print_figures(sweep.results)
    for note in sweep.notes:
        print(note)
    failed = print_failures(sweep.results)
    print("%d of %d cases held." % (len(sweep.results) - failed, len(sweep.results)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
