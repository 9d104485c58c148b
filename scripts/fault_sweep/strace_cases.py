"""Faults at the system calls of a real run, injected with strace: an errno in place
of each call, or a SIGKILL as each call begins."""

import os
import re
from dataclasses import dataclass

import expected_numbers as roles
import good_run
import log_directory as logs

ERRNOS = ("ENOSPC", "EIO", "EDQUOT", "EACCES", "EROFS", "EMFILE")
ERRNO_CLASS = "errno injections"
KILL_CLASS = "kills and the run after"

# strace starts the program with this call; it cannot fail or interrupt it.
_NOT_INJECTABLE = {"execve"}


@dataclass
class Landmarks:
    """Where in a run the log file gets its archive name and the new state file its place."""
    renamed: int   # the call after which CONSOLE bears only its archive name
    replaced: int  # the call that puts the new state file in place
    linked: int = -1  # the fallback's link, after which both names exist until the unlink
    read: int = -1    # the last read of the state file

    @staticmethod
    def of(calls):
        seq = {}
        for c in calls:
            seq.setdefault(c.role, c.seq)  # the first of each: a failed try comes first
        fallback = roles.UNLINK_LOG in seq
        # Written in place, the state file reads as the new state once one byte opens it.
        replaced = seq.get(roles.REPLACE_STATE, seq.get(roles.OPEN_IN_PLACE))
        read = max((c.seq for c in calls if c.role == roles.READ), default=-1)
        return Landmarks(seq[roles.UNLINK_LOG] if fallback else seq[roles.RENAME_LOG],
                         replaced, seq.get(roles.LINK_LOG, -1), read)


@dataclass
class Plan:
    """One good run to sweep: who runs it in whose directory, what is refused on every
    try, and which of its calls get the faults."""
    label: str
    ownership: logs.Ownership
    base: list           # strace options injected into every run of the plan
    calls: list = None   # the good run's calls, once recorded
    only: object = None  # which calls to fail: all when None

    @property
    def as_root(self):
        return self.ownership.runner is None and os.geteuid() == 0


@dataclass
class Case:
    klass: str
    label: str
    call: good_run.Call
    errno: str        # None for a kill
    inject: list      # strace options
    expected_outcome: str
    expected_number: int
    plan: Plan = None

    @property
    def killed(self):
        return self.errno is None

    def command(self, binary, trace_path):
        return (["strace", "-f", "-qq", "-y", "-o", trace_path] + self.inject + ["--"] +
                self.plan.ownership.prefix() + [binary])


def _outcome_after_failure(call, marks, killed):
    if killed and call.seq == marks.renamed and marks.linked >= 0:
        return logs.TWO_LINKS  # the link made, the old name not yet gone
    if call.seq <= marks.renamed:
        return logs.UNTOUCHED
    if call.seq <= marks.replaced:
        return logs.RENAMED
    return logs.DONE


def _errnos(role):
    extra = {roles.RENAME_LOG: ("EINVAL", "ENOSYS"), roles.CREATE_NEW: ("EPERM",),
             roles.PREPARE_OPEN: ("EPERM",), roles.STATUS: ("ENOSYS", "EPERM")}
    return ERRNOS + extra.get(role, ())


def build(plans):
    """Every case of the sweep: each chosen call of each plan's good run with each
    errno and a kill."""
    cases = []
    for plan in plans:
        marks = Landmarks.of(plan.calls)
        traced = "renameat2," if plan.base else ""
        for call in plan.calls:
            if call.name in _NOT_INJECTABLE or (plan.only and not plan.only(call)):
                continue
            where = "%s #%d%s" % (call.name, call.index, " (%s)" % call.role if call.role else "")
            if plan.label:
                where += " " + plan.label
            trace = ["-e", "trace=" + traced + call.name]
            for errno in _errnos(call.role):
                inject = plan.base + trace + ["-e", "inject=%s:error=%s:when=%d"
                                              % (call.name, errno, call.index)]
                cases.append(Case(ERRNO_CLASS, "%s fails with %s" % (where, errno), call, errno,
                                  inject, _outcome_after_failure(call, marks, False),
                                  roles.exact_number(call.role, errno, plan.as_root), plan))
            inject = plan.base + trace + ["-e", "inject=%s:signal=SIGKILL:when=%d"
                                          % (call.name, call.index)]
            cases.append(Case(KILL_CLASS, "SIGKILL as %s begins" % where, call, None, inject,
                              _outcome_after_failure(call, marks, True), None, plan))
    return cases


def check_hit(case, trace_text, directory):
    """Problems if the fault did not land on the call it was meant for."""
    lines = [l for l in good_run.parse_trace(trace_text, directory) if l[0] == case.call.name]
    if len(lines) < case.call.index:
        return ["the run made only %d %s calls: the fault never fired"
                % (len(lines), case.call.name)]
    name, args, result = lines[case.call.index - 1]
    problems = []
    hit = good_run.call_signature(name, args)
    if hit != case.call.signature():
        problems.append("the fault hit %s, not %s" % (hit, case.call.signature()))
    if case.killed:
        if result.strip() != "?" or "+++ killed by SIGKILL" not in trace_text:
            problems.append("the kill did not land on %s (it returned %s)" % (hit, result))
    elif "(INJECTED)" not in result:
        problems.append("no error was injected into %s" % hit)
    return problems


def shell_command(command, directory):
    quoted = " ".join(a if re.fullmatch(r"[\w./:=,+-]+", a) else "'%s'" % a for a in command)
    return "cd %s && %s </dev/null" % (directory, quoted)


def trace_file(case_dir):
    return os.path.join(os.path.dirname(case_dir), os.path.basename(case_dir) + ".trace")
