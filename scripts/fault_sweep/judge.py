"""Whether a run kept every promise: no data lost, the disk in a whole state, and a
report and exit status that agree with each other and with what the fault must give."""

import subprocess
from dataclasses import dataclass, field

import good_run
import log_directory as logs
import reports

KILLED = -9  # what a process ended by SIGKILL shows as a status
HUNG = None  # the status of a run that had to be stopped


@dataclass
class Run:
    command: list
    status: int   # exit status, minus the signal that ended the process, or HUNG
    stdout: bytes
    stderr: bytes


def run(command, setup, env, timeout=30):
    try:
        completed = subprocess.run(command, cwd=setup.path, env=env, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as stopped:
        return Run(command, HUNG, stopped.stdout or b"", stopped.stderr or b"")
    return Run(command, completed.returncode, completed.stdout, completed.stderr)


@dataclass
class Verdict:
    problems: list = field(default_factory=list)
    outcome: str = None        # the whole state the disk is in
    number: int = None         # the run-time error number reported, 0 for success
    never_started: bool = False
    leftovers: int = 0
    follow_up: str = ""        # how the run after it ended
    call: object = None        # the call that was failed or interrupted, if any
    errno: str = None
    expected_number: int = None


def judge(setup, result, *, killed, expected_outcome, expected_number, phase):
    """`expected_outcome`: the whole state the fault must leave when the run fails
    (a run that succeeds must be DONE); `expected_number`: the exact number, or None."""
    verdict = Verdict()
    if result.status is HUNG:
        verdict.problems.append("the run did not end and had to be stopped")
        return verdict
    disk = logs.read_disk(setup)
    verdict.problems += disk.problems
    verdict.leftovers = len(disk.leftovers)
    allowed = [logs.UNTOUCHED, logs.RENAMED, logs.DONE, logs.TWO_LINKS]
    verdict.outcome, diff = logs.match_outcome(setup, disk, allowed)
    if verdict.outcome is None:
        verdict.problems.append("the directory is in no whole state: " + "; ".join(diff))
    # A run that failed after its rename leaves its new state file for the next to
    # finish from; one that did not rename, or replaced the state, leaves none.
    failed_after_rename = result.status != 0 and verdict.outcome in (logs.RENAMED, logs.DONE)
    if disk.leftovers and not killed and not failed_after_rename:
        verdict.problems.append("a new state file is left behind: " + ", ".join(disk.leftovers))
    if len(disk.leftovers) > 1:
        verdict.problems.append("more than one new state file is left behind")

    if (phase == good_run.START_UP and result.status != 0 and verdict.outcome == logs.UNTOUCHED
            and not result.stdout):
        # The program's own code never ran: the loader or the C runtime gave up.
        verdict.never_started = True
        return verdict
    if result.stderr:
        verdict.problems.append("standard error is not empty: %r" % result.stderr[:200])

    if killed:
        if result.status != KILLED:
            verdict.problems.append("the run was not killed (status %d)" % result.status)
        if result.stdout:
            verdict.problems.append("output before the kill: %r" % result.stdout[:200])
        want = expected_outcome
    elif result.status == 0:
        verdict.number = 0
        if result.stdout:
            verdict.problems.append("exit status 0 but output %r" % result.stdout[:200])
        want = logs.DONE
    elif result.status > 0:
        want = expected_outcome
        numbers = reports.parse_reports(result.stdout)
        if numbers is None:
            if result.status == 1 and reports.is_startup_report(result.stdout):
                verdict.number = 1
                want = logs.UNTOUCHED
            else:
                verdict.problems.append("exit status %d with output that is no failure report: "
                                        "%r" % (result.status, result.stdout[:200]))
        else:
            verdict.number = numbers[0] if numbers else None
            if numbers[:1] != [result.status]:
                verdict.problems.append("exit status %d but the first report is %s"
                                        % (result.status, numbers[:1] or "missing"))
            if result.status not in reports.FILE_FAILURE_NUMBERS:
                verdict.problems.append("%d is no number that a failed file request can give"
                                        % result.status)
    else:
        verdict.problems.append("ended by signal %d" % -result.status)
        want = None

    if expected_number is not None and not killed and verdict.number != expected_number:
        verdict.problems.append("ended with %s, where the fault must give %d"
                                % ("success" if verdict.number == 0 else
                                   "status %d" % result.status, expected_number))
    if want is not None and verdict.outcome is not None and verdict.outcome != want:
        verdict.problems.append("the disk is %s where it must be %s" % (verdict.outcome, want))
    return verdict


def judge_follow_up(setup, env, binary, verdict, rolls_forward=False):
    """Runs the program once more, cleanly, in the same directory, with a new log where
    the old one was archived: it must carry on from whatever the fault left.
    `rolls_forward`: the program looks for what a run cut after its rename left; where
    a new state file was left, the next run finishes from it and goes on."""
    if verdict.outcome is None:
        return
    second_log = None
    if verdict.outcome in (logs.RENAMED, logs.DONE):
        second_log = b"the next log\r\n" + setup.log
        setup.write(logs.LOG, second_log)
    result = run(setup.prefix() + [binary], setup, env)
    if result.status is HUNG:
        verdict.problems.append("the run after it did not end and had to be stopped")
        return
    want_status, want_outcome = {
        logs.UNTOUCHED: (0, logs.DONE),
        # The state file still names the archive just made: refused, unless the cut
        # run's new state file is found and put in place first.
        logs.RENAMED: ((0, logs.DONE_TWICE) if rolls_forward and verdict.leftovers else
                       (58, logs.RENAMED)),
        # Two names of one log: the run drops the old one and carries on.
        logs.TWO_LINKS: (0, logs.DONE),
        logs.DONE: (0, logs.DONE_TWICE),
    }[verdict.outcome]
    verdict.follow_up = "exit %d" % result.status
    disk = logs.read_disk(setup)
    outcome, diff = logs.match_outcome(setup, disk, [want_outcome], second_log)
    problems = list(disk.problems)
    if outcome is None:
        problems.append("the disk after it: " + "; ".join(diff))
    if result.status != want_status:
        problems.append("exit status %d, not %d" % (result.status, want_status))
    want_output = [] if want_status == 0 else [want_status]
    if reports.parse_reports(result.stdout) != want_output:
        problems.append("output %r" % result.stdout[:200])
    if len(disk.leftovers) > verdict.leftovers:
        problems.append("it left a new state file of its own: " + ", ".join(disk.leftovers))
    verdict.problems += ["the run after it: " + p for p in problems]
