"""The list of what a new host writes (docs/porting.md) against the interfaces'
members and the stub host's (tests/platform/stub/host.cpp): every member an interface
declares is listed, marked required exactly where it is pure; the stub overrides
exactly the listed members and defines exactly the listed free functions; the counts
the document states are the list's, and every file it names exists.

Usage: porting_list_test.py SOURCE_ROOT
"""

import pathlib
import re
import sys

INTERFACE_HEADERS = ["platform/host.h", "platform/host_files.h", "platform/replacement_site.h"]
DOC = "docs/porting.md"
STUB = "tests/platform/stub/host.cpp"
# The stub's own helpers come before this line; only the host's free functions follow.
FREE_FUNCTIONS_START = "}  // namespace stub_host"
# Interfaces that only an optional member hands out: optional as a whole.
OPTIONAL_INTERFACES = {"InPlaceFile"}  # ReplacementSite::InPlace


def without_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def class_bodies(text):
    """(name, bases, body) of each class or struct defined in `text`."""
    for match in re.finditer(r"\b(?:class|struct)\s+(\w+)(?:\s+final)?\s*(:[^{;]*)?\{", text):
        depth, at = 1, match.end()
        while depth:
            depth += {"{": 1, "}": -1}.get(text[at], 0)
            at += 1
        bases = re.findall(r"(?:public|private|protected)\s+(\w+)", match.group(2) or "")
        yield match.group(1), bases, text[match.end() : at - 1]


def interface_members(root):
    """{interface: {member: pure}} of the virtual members the headers declare."""
    interfaces = {}
    for header in INTERFACE_HEADERS:
        text = without_comments((root / header).read_text())
        for name, _, body in class_bodies(text):
            members = {}
            for match in re.finditer(r"\bvirtual\b[^;{(]*?\b(\w+)\s*\(", body):
                if body[match.start(1) - 1] == "~":
                    continue  # the destructor
                depth, at = 1, match.end()
                while depth:
                    depth += {"(": 1, ")": -1}.get(body[at], 0)
                    at += 1
                tail = re.match(r"[^;{]*", body[at:]).group(0)
                pure = re.search(r"=\s*0\b", tail) is not None
                members[match.group(1)] = pure and name not in OPTIONAL_INTERFACES
            if members:
                interfaces[name] = members
    return interfaces


def stub_members(root, interfaces):
    """The Interface::Member names the stub overrides, and the free functions it defines."""
    classes, free_part = (root / STUB).read_text().split(FREE_FUNCTIONS_START, 1)
    overridden = set()
    for _, bases, body in class_bodies(without_comments(classes)):
        for match in re.finditer(r"\b(\w+)\s*\([^;{]*?\)\s*(?:const\s*)?override\b", body):
            owners = [base for base in bases if match.group(1) in interfaces.get(base, {})]
            overridden.add(f"{owners[0] if owners else '?'}::{match.group(1)}")
    free = set(re.findall(r"^[\w:<>&* ]*?\b((?:\w+::)?~?\w+)\([^;()]*\)[^;\n]*?(?:\{|= default;)",
                          without_comments(free_part), re.MULTILINE))
    return overridden, free


def documented(root):
    """{name: required} of the document's rows, its stated counts, and the paths it names."""
    text = (root / DOC).read_text()
    rows = {}
    for match in re.finditer(r"^\|\s*`([\w:~]+)`\s*\|\s*(required|optional)\s*\|(.*)$", text,
                             re.MULTILINE):
        rows[match.group(1)] = match.group(2) == "required"
    counts = re.search(r"(\d+) required and (\d+) optional", text)
    paths = set(re.findall(r"`((?:platform|tests)/[\w/.]+)`", text))
    return rows, counts, paths


def main():
    root = pathlib.Path(sys.argv[1])
    interfaces = interface_members(root)
    declared = {f"{name}::{member}": pure for name, members in interfaces.items()
                for member, pure in members.items()}
    overridden, free = stub_members(root, interfaces)
    rows, counts, paths = documented(root)
    listed_members = {name for name in rows if name in declared or name.split("::")[0] in interfaces}
    listed_free = set(rows) - listed_members

    faults = []
    for name in sorted(set(declared) - set(rows)):
        faults.append(f"{name}: declared in an interface, not in {DOC}")
    for name in sorted(listed_members - set(declared)):
        faults.append(f"{name}: in {DOC}, declared by no interface")
    for name in sorted(set(declared) & listed_members):
        if declared[name] != rows[name]:
            want = "required" if declared[name] else "optional"
            faults.append(f"{name}: {DOC} marks it otherwise; the interface makes it {want}")
    for name in sorted(set(declared) - overridden):
        faults.append(f"{name}: not written by the stub host")
    for name in sorted(overridden - set(declared)):
        faults.append(f"{name}: written by the stub host, declared by no interface")
    for name in sorted(free ^ listed_free):
        where = "the stub host" if name in free else DOC
        faults.append(f"{name}: a free function of {where} only")
    for name in sorted(listed_free):
        if not rows[name]:
            faults.append(f"{name}: a free function is never optional")
    required = sum(rows.values())
    optional = len(rows) - required
    if counts is None:
        faults.append(f"{DOC} states no count (\"N required and M optional\")")
    elif (int(counts.group(1)), int(counts.group(2))) != (required, optional):
        faults.append(f"{DOC} states {counts.group(1)} required and {counts.group(2)} optional; "
                      f"its list has {required} and {optional}")
    for path in sorted(paths):
        if not (root / path).exists():
            faults.append(f"{DOC} names {path}, which does not exist")

    for fault in faults:
        print(fault)
    print(f"porting list: {required} required and {optional} optional, "
          f"{len(faults)} disagreements with the interfaces and the stub host")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
