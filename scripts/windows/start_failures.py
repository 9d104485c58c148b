"""Tells a test program that Wine failed to start from a test that failed.

Now and then Wine fails to start a program at all: it prints nothing, not one
GoogleTest line. That says nothing about the code and is worth another try; a
program that started and then failed has failed, and trying it again would only
hide a test that fails now and then.

Usage:
  start_failures.py discovery CTEST_LOG  the output of a failed `ctest -N`, whose
      listing of a program's tests stopped: exits 0 when Wine printed nothing for it
  start_failures.py tests JUNIT_FILE     the results of `ctest --output-junit`:
      prints a `ctest -R` expression for the failed tests that printed no
      GoogleTest line, and exits 0 when every failed test is one of them
Otherwise it names what failed and exits 1.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

# "[==========]", "[ RUN      ]", "[  FAILED  ]" ...: what every started test program prints.
GOOGLETEST_LINE = re.compile(r"^\[[ A-Z=-]{10}\]", re.MULTILINE)
# How CMake's GoogleTest module reports a listing that failed, and what the program printed.
LISTING_FAILED = re.compile(
    r"Error running test executable\.\s*Path: '([^']*)'.*?Output:\n(.*?)\n(?:Call Stack|CMake Error|$)",
    re.DOTALL)


def discovery(log_file: str) -> int:
    failures = LISTING_FAILED.findall(open(log_file, encoding="utf-8", errors="replace").read())
    if not failures:
        print("ctest -N failed, but listed every program's tests: see its output", file=sys.stderr)
        return 1
    started = [path for path, output in failures if output.strip()]
    if started:
        print("listing the tests failed after the program started: " + ", ".join(started),
              file=sys.stderr)
        return 1
    return 0


def tests(junit_file: str) -> int:
    not_started, failed = [], []
    for case in ElementTree.parse(junit_file).getroot().iter("testcase"):
        if case.get("status") != "fail":
            continue
        output = case.findtext("system-out") or ""
        (failed if GOOGLETEST_LINE.search(output) else not_started).append(case.get("name"))
    if failed:
        print("tests that ran and failed under Wine: " + ", ".join(failed), file=sys.stderr)
        return 1
    if not not_started:
        print("ctest failed, but no test failed: see its output", file=sys.stderr)
        return 1
    print("^(" + "|".join(re.escape(name) for name in not_started) + ")$")
    return 0


if __name__ == "__main__":
    MODES = {"discovery": discovery, "tests": tests}
    if len(sys.argv) != 3 or sys.argv[1] not in MODES:
        sys.exit(__doc__)
    sys.exit(MODES[sys.argv[1]](sys.argv[2]))
