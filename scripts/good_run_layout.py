#!/usr/bin/env python3
"""The functions and data a good run touches, for the linker to lay out together.

Runs the program in the good runs a log directory sees (counting on the same day, a
new day, a first run on an empty state file): under gdb, with a breakpoint at the
start of every function, each removed once hit, for the functions; under valgrind's
lackey, which sees every load and store, for the data. Writes every function that
ran and every object read or written, one symbol per line: the linker's ordering
file (cmake/good_run_layout.cmake). The code and data a good run touches then sit on
as few pages as they can.

What the C library runs depends on the processor: a string function's variant, the
vendor's cache probe. The variants this machine ran are listed with the rest; the
other variants of the same functions and the other vendors' probes come after them,
so that another processor finds its own nearby.

Usage: good_run_layout.py --write ORDER_FILE BINARY   write the ordering
       good_run_layout.py --check ORDER_FILE BINARY   fail unless ORDER_FILE is current
BINARY is the statically linked program with its symbols (not the stripped package's).
--check fails when the program's own functions and data that a good run touches are
not exactly the ones listed, or when a listed symbol is not in BINARY. The libraries'
are not compared: they differ with the processor, the kernel and the file system.
"""

import bisect
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HEADER = """\
# The functions and data a good run touches, in the order the linker lays them out.
# Made by scripts/good_run_layout.py from the release build; do not edit by hand.
"""

# The C library's cache probe differs by vendor; a run shows only its own.
VENDOR_PROBES = ("handle_intel", "handle_amd", "handle_zhaoxin", "intel_check_word")

# Run inside gdb: a temporary breakpoint at every function's first instruction; each
# address hit is written to the file named by the convenience variable $hits.
RECORDER = r"""
import gdb
starts = [int(line) for line in open(str(gdb.parse_and_eval("$starts")).strip('"'))]
gdb.execute("set breakpoint always-inserted on")
for address in starts:
    gdb.Breakpoint("*%#x" % address, internal=True, temporary=True)
gdb.execute("starti", to_string=True)
hits = [int(gdb.parse_and_eval("$pc"))]
while gdb.selected_inferior().pid:
    gdb.execute("continue", to_string=True)
    if gdb.selected_inferior().pid:
        hits.append(int(gdb.parse_and_eval("$pc")))
with open(str(gdb.parse_and_eval("$hits")).strip('"'), "w") as out:
    out.write("".join("%d\n" % address for address in hits))
"""


def symbols(binary):
    """Every function's names by address, the names of those chosen at start-up, and
    every data object as (address, size, name), by address."""
    listing = subprocess.run(["nm", "-S", "--defined-only", binary], capture_output=True,
                             text=True, check=True).stdout
    by_address, chosen, objects = {}, set(), []
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3:  # no size
            fields.insert(1, "0")
        if len(fields) != 4:
            continue
        address, size, kind, name = int(fields[0], 16), int(fields[1], 16), fields[2], fields[3]
        if kind in "tTwWiI":
            by_address.setdefault(address, []).append(name)
            if kind in "iI":
                chosen.add(name.lstrip("_"))
        elif kind in "dDbBrRvV" and size > 0:
            objects.append((address, size, name))
    return by_address, chosen, sorted(objects)


def utc_zone_file(path):
    """A time zone file of UTC, as the system's own: the same code reads it everywhere."""
    header = b"TZif2" + bytes(15) + struct.pack(">6l", 0, 0, 0, 0, 1, 4)
    data = struct.pack(">lBB", 0, 0, 0) + b"UTC\0"
    with open(path, "wb") as f:
        f.write(header + data + header + data + b"\nUTC0\n")


def good_runs():
    """Each good run's state file."""
    today = time.strftime("%y-%m-%d").encode()
    yield b"DATE=" + today + b"\r\nNUM=004\r\n"  # counting on
    yield b"DATE=00-01-01\r\nNUM=004\r\n"  # a new day
    yield b"\r\n"  # a first run


def set_up(directory, state):
    """A log directory before a good run, with nothing else in it."""
    for name in os.listdir(directory):
        os.remove(os.path.join(directory, name))
    with open(os.path.join(directory, "TAMBRIOL.INI"), "wb") as f:
        f.write(state)
    with open(os.path.join(directory, "CONSOLE"), "wb") as f:
        f.write(b"a log\r\n")


def check_good(run, directory, tool_files):
    made = sorted(set(os.listdir(directory)) - set(tool_files))
    if run.returncode != 0 or "CONSOLE" in made or not set(tool_files) <= set(os.listdir(directory)):
        sys.exit("good_run_layout.py: the run was not a good one (status %d, files %s):\n%s%s" %
                 (run.returncode, made, run.stdout.decode("cp932", "replace"),
                  run.stderr.decode("utf-8", "replace")))


def executed(binary, recorder, starts, zone, state, directory):
    """The addresses of every function that ran in one good run."""
    set_up(directory, state)
    hits = os.path.join(directory, "hits")
    run = subprocess.run(
        ["gdb", "-nx", "-batch", "-ex", "set startup-with-shell off", "-ex", "unset environment",
         "-ex", "set environment TZ=" + zone, "-ex", "set $starts = \"%s\"" % starts,
         "-ex", "set $hits = \"%s\"" % hits, "-x", recorder, binary],
        cwd=directory, stdin=subprocess.DEVNULL, capture_output=True, check=False)
    check_good(run, directory, ("hits",))
    with open(hits, encoding="utf-8") as f:
        return {int(line) for line in f}


def touched(binary, objects, zone, state, directory):
    """The names of every data object read or written in one good run."""
    set_up(directory, state)
    trace = os.path.join(directory, "trace")
    run = subprocess.run(
        ["valgrind", "--tool=lackey", "--trace-mem=yes", "--log-file=" + trace, binary],
        cwd=directory, env={"TZ": zone}, stdin=subprocess.DEVNULL, capture_output=True,
        check=False)
    check_good(run, directory, ("trace",))
    starts = [address for address, _, _ in objects]
    names = set()
    with open(trace, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            # " L address,size", " S …", " M …": a load, a store, both.
            if line[:3] in (" L ", " S ", " M "):
                address = int(line[3:].split(",", 1)[0], 16)
                at = bisect.bisect_right(starts, address) - 1
                if at >= 0 and address < objects[at][0] + objects[at][1]:
                    names.add(objects[at][2])
    return names


def base_name(symbol):
    """A name without the compiler's clone suffixes (".constprop.0", ".part.0")."""
    return symbol.split(".", 1)[0]


def ordering(binary):
    by_address, chosen, objects = symbols(binary)
    ran, data = set(), set()
    with tempfile.TemporaryDirectory(prefix="tambriol-layout.") as scratch:
        starts, zone = os.path.join(scratch, "starts"), os.path.join(scratch, "UTC")
        recorder = os.path.join(scratch, "recorder.py")
        with open(starts, "w", encoding="utf-8") as f:
            f.write("".join("%d\n" % address for address in sorted(by_address)))
        with open(recorder, "w", encoding="utf-8") as f:
            f.write(RECORDER)
        utc_zone_file(zone)
        for number, state in enumerate(good_runs()):
            directory = os.path.join(scratch, str(number))
            os.mkdir(directory)
            ran |= executed(binary, recorder, starts, zone, state, directory)
            data |= touched(binary, objects, zone, state, directory)
    # One name for each function: any of its names places it; a global one reads best.
    names = {min(by_address[address], key=lambda n: (n.startswith("_") and not n.startswith("_Z"), n))
             for address in ran if address in by_address}

    # A variant of a chosen function ("__memchr_evex" of "memchr"): all its siblings.
    every = {name for group in by_address.values() for name in group}
    families = {family for name in names for family in chosen if name.startswith("__" + family + "_")}
    others = {name for name in every for family in families if name.startswith("__" + family + "_")}
    if any(base_name(name) in VENDOR_PROBES for name in names):
        others |= {name for name in every if base_name(name) in VENDOR_PROBES}
    every |= {name for _, _, name in objects}
    return sorted(names) + sorted(others - names) + sorted(data), every


def own(names):
    """The program's own functions and data among `names` (not the libraries')."""
    demangled = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                               text=True, check=True).stdout.splitlines()
    return {name for name, readable in zip(names, demangled)
            if re.match(r"main\b", readable) or re.search(r"\btambriol::", readable)}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("--write", "--check"):
        sys.exit(__doc__)
    mode, order_file, binary = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    for tool in ("gdb", "valgrind", "nm", "c++filt"):
        if shutil.which(tool) is None:
            sys.exit("good_run_layout.py: %s is missing (Debian packages gdb, valgrind, binutils)"
                     % tool)
    listed, every = ordering(binary)
    if mode == "--write":
        with open(order_file, "w", encoding="utf-8") as f:
            f.write(HEADER + "".join(name + "\n" for name in listed))
        print("good_run_layout.py: %d symbols written to %s" % (len(listed), order_file))
        return

    with open(order_file, encoding="utf-8") as f:
        committed = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    faults = ["  listed, but not in the program: " + name for name in committed if name not in every]
    ran, kept = own(listed), own(committed)
    faults += ["  runs, but not listed: " + name for name in sorted(ran - kept)]
    faults += ["  listed, but does not run: " + name for name in sorted(kept - ran)]
    if faults:
        print("\n".join(faults))
        sys.exit("good_run_layout.py: %s is not current; run scripts/good_run_layout.py --write %s "
                 "on the release build" % (order_file, order_file))
    print("good_run_layout.py: %s is current (%d symbols, %d of them the program's own)" %
          (order_file, len(committed), len(kept)))


if __name__ == "__main__":
    main()
