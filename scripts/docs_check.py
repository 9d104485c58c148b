#!/usr/bin/env python3
"""Fails when the user's documents drift from each other or from the program.

- The error numbers and their texts: docs/error-numbers.md holds the one table; the
  README's exit statuses and the manual page's EXIT STATUS must list the same
  numbers with the same texts and English words, and the texts must be the
  program's own (runtime/message_catalogue.cpp, read as the compiler reads it, and
  checked against what the program prints when TAMBRIOL_BINARY names it).
- In the README, the first mention of a two- or three-digit error number is its
  link to the table, so that a search for it finds its meaning at once.
- Every relative link of README.md and docs/*.md resolves, anchors as GitHub
  makes them; every repository path in their inline code exists.
- The README's two commands are those that CI and the bare-root check run.
- The manual page renders to fewer than 200 lines at 80 columns.

Usage: scripts/docs_check.py   (from anywhere; prints what failed, exits 1 then)
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# Documents another change writes; a link to one is noted, not failed, until it lands.
PENDING = set()
MAN_LINE_LIMIT = 200

failures = []


def fail(message):
    failures.append(message)


# --- The program's texts -------------------------------------------------------------

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ENTRY = re.compile(r'\{0x([0-9A-Fa-f]{4}),\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)\}')
SIMPLE_ESCAPES = {"n": 0x0A, "r": 0x0D, "t": 0x09, "\\": 0x5C, '"': 0x22, "'": 0x27, "?": 0x3F,
                  "0": 0x00}


def c_string_bytes(body):
    """The bytes of one C string literal's body; a hex escape takes every hex digit after it."""
    out = bytearray()
    i = 0
    while i < len(body):
        char = body[i]
        if char != "\\":
            out += char.encode("ascii")
            i += 1
            continue
        kind = body[i + 1]
        if kind == "x":
            digits = re.match(r"[0-9A-Fa-f]+", body[i + 2:]).group(0)
            value = int(digits, 16)
            if value > 0xFF:
                raise ValueError(f"hex escape out of range: \\x{digits}")
            out.append(value)
            i += 2 + len(digits)
        else:
            out.append(SIMPLE_ESCAPES[kind])
            i += 2
    return bytes(out)


def catalogue():
    """Key -> text, decoded from Shift-JIS, as the program holds it."""
    source = (ROOT / "runtime/message_catalogue.cpp").read_text(encoding="utf-8")
    texts = {}
    for key, literals in ENTRY.findall(source):
        raw = b"".join(c_string_bytes(body) for body in LITERAL.findall(literals))
        texts[int(key, 16)] = raw.decode("cp932")
    return texts


def printed_texts(binary):
    """Number -> the report's text line, from real failing runs of the program."""
    cases = {53: {}, 62: {"TAMBRIOL.INI": b""}}  # no state file; an empty one
    seen = {}
    for number, files in cases.items():
        with tempfile.TemporaryDirectory(prefix="tambriol-docs-") as work:
            for name, data in files.items():
                Path(work, name).write_bytes(data)
            run = subprocess.run([binary], cwd=work, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=30, check=False)
        lines = run.stdout.split(b"\r\n")
        if run.returncode != number or len(lines) < 2:
            fail(f"the program, run for {number}, exited {run.returncode} printing {run.stdout!r}")
            continue
        seen[number] = lines[1].decode("cp932")
    return seen


# --- The three lists of numbers -------------------------------------------------------

def table_entries():
    text = (ROOT / "docs/error-numbers.md").read_text(encoding="utf-8")
    entries = {int(n): (report, english) for n, report, english in
               re.findall(r"^### Error (\d+)\n\n`([^`]+)` — (.+)$", text, re.M)}
    start_up = re.search(r"^### Exit status 1: start-up failures\n\n(.+?)\n\n", text, re.M | re.S)
    return entries, (start_up.group(1) if start_up else "")


def readme_entries(readme):
    rows = re.findall(r"^\| \[(\d+)\]\(docs/error-numbers\.md#([\w-]+)\) \| `([^`]+)` \| (.+?) \|$",
                      readme, re.M)
    entries = {}
    for number, anchor, report, english in rows:
        entries[int(number)] = (report, english)
        if anchor != f"error-{number}":
            fail(f"README: the row of {number} links to #{anchor}, not #error-{number}")
    return entries


def man_entries():
    page = (ROOT / "man/tambriol.1").read_text(encoding="utf-8")
    section = re.search(r'^\.SH "EXIT STATUS"\n(.*?)^\.SH ', page, re.M | re.S)
    if not section:
        fail("man/tambriol.1 has no EXIT STATUS section")
        return {}
    entries = {}
    for number, body in re.findall(r"^\.TP \d+\n\.B (\d+)\n(.+)$", section.group(1), re.M):
        body = body.replace("\\-", "-")
        if "\\(em" in body:
            report, english = body.split(" \\(em ", 1)
            entries[int(number)] = (report, english)
    return entries


def check_numbers():
    texts = catalogue()
    catalogue_numbers = {key & 0xFF: text for key, text in texts.items() if key >> 8 == 0x10}
    if len(catalogue_numbers) < 20:
        fail(f"runtime/message_catalogue.cpp: only {len(catalogue_numbers)} run-time texts read")
    binary = os.environ.get("TAMBRIOL_BINARY")
    binary = os.path.abspath(binary) if binary else None
    if binary:
        for number, line in printed_texts(binary).items():
            if line != catalogue_numbers.get(number):
                fail(f"the program prints {line!r} for {number}, the catalogue reads "
                     f"{catalogue_numbers.get(number)!r}")

    table, start_up = table_entries()
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    lists = {"docs/error-numbers.md": table, "README.md": readme_entries(readme),
             "man/tambriol.1": man_entries()}
    for document, entries in lists.items():
        if set(entries) != set(catalogue_numbers):
            fail(f"{document}: numbers {sorted(set(entries) ^ set(catalogue_numbers))} are in one of "
                 "it and the message catalogue only")
        for number, (report, english) in entries.items():
            if number in catalogue_numbers and report != catalogue_numbers[number]:
                fail(f"{document}: {number} reads {report!r}, the program {catalogue_numbers[number]!r}")
            if number in table and english != table[number][1]:
                fail(f"{document}: {number} is {english!r} in English, the table {table[number][1]!r}")
    for key in (0x9800, 0x9802):
        if f"`{texts.get(key)}`" not in start_up:
            fail(f"docs/error-numbers.md: the start-up failures do not show {texts.get(key)!r}")

    # The first mention of a number of two or more digits is its link.
    for number in sorted(n for n in catalogue_numbers if n >= 10):
        first = re.search(rf"(?<![0-9A-Za-z_]){number}(?![0-9A-Za-z_])", readme)
        if not first or not readme.startswith(f"[{number}](", first.start() - 1):
            line = readme.count("\n", 0, first.start()) + 1 if first else 0
            fail(f"README.md: {number} is first met at line {line}, before its link to the table")
    if readme.find("58") != readme.find("[58](") + 1:
        fail("README.md: a search for 58 meets something else before its link")


# --- Links and paths ------------------------------------------------------------------

def prose(markdown):
    """The text outside fenced code blocks."""
    return re.sub(r"^```.*?^```", "", markdown, flags=re.M | re.S)


def anchors(markdown):
    """The anchors GitHub gives the headings of a document."""
    made = {}
    found = set()
    for heading in re.findall(r"^#{1,6} +(.+?) *#*$", prose(markdown), re.M):
        text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
        text = text.replace("`", "").replace("*", "").lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        count = made.get(slug, 0)
        made[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def documents():
    return [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))


def check_links():
    for document in documents():
        text = prose(document.read_text(encoding="utf-8"))
        text = re.sub(r"`[^`\n]*`", "", text)
        name = document.relative_to(ROOT)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue
            path, _, anchor = target.partition("#")
            resolved = (document.parent / path).resolve() if path else document
            relative = os.path.relpath(resolved, ROOT)
            if not resolved.exists():
                if relative in PENDING:
                    print(f"note: {name} links to {relative}, which another change writes")
                else:
                    fail(f"{name}: the link {target} leads to no file")
                continue
            if anchor and anchor not in anchors(resolved.read_text(encoding="utf-8")):
                fail(f"{name}: the link {target} names no heading of {relative}")


def check_paths():
    tracked = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True,
                             check=True).stdout.split()
    top = {entry.split("/")[0] for entry in tracked}
    names = {entry.rsplit("/", 1)[-1] for entry in tracked}
    for document in documents():
        name = document.relative_to(ROOT)
        for span in re.findall(r"`([^`\n]+)`", prose(document.read_text(encoding="utf-8"))):
            for token in span.split():
                token = token.removeprefix("./").rstrip(",;:")
                if re.search(r"[<>{}*$?]", token):
                    continue
                if "/" in token and token.split("/")[0] in top:
                    if not (ROOT / token).exists():
                        fail(f"{name}: `{token}` is no file or folder of the repository")
                elif "/" not in token and re.fullmatch(r"[\w.-]+\.(cpp|h|c|py|sh|cmake|xsd)", token):
                    if token not in names:
                        fail(f"{name}: `{token}` names no file of the repository")


# --- The commands and the manual page -----------------------------------------------

def check_commands():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    block = re.search(r"^```sh\n\./scripts/demo\.sh .*\n\./scripts/test\.sh .*\n```$", readme, re.M)
    if not block:
        fail("README.md: the two commands ./scripts/demo.sh and ./scripts/test.sh are not a block")
    if not re.search(r"^\./scripts/test\.sh\b", (ROOT / ".ci/run").read_text(), re.M):
        fail(".ci/run does not run ./scripts/test.sh")
    bare_root = (ROOT / "scripts/bare_root_check.sh").read_text()
    for command in ("./scripts/demo.sh", "./scripts/test.sh"):
        if not re.search(rf"^run {re.escape(command)}\b", bare_root, re.M):
            fail(f"scripts/bare_root_check.sh does not run {command}")


def check_man_length():
    environment = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
    rendered = subprocess.run(["man", "-l", str(ROOT / "man/tambriol.1")], env=environment,
                              capture_output=True, text=True, check=False)
    lines = rendered.stdout.count("\n")
    if rendered.returncode != 0 or lines == 0:
        fail(f"man -l man/tambriol.1 failed: {rendered.stderr.strip()}")
    elif lines >= MAN_LINE_LIMIT:
        fail(f"man/tambriol.1 renders to {lines} lines at 80 columns, {MAN_LINE_LIMIT} or more")


def main():
    check_numbers()
    check_links()
    check_paths()
    check_commands()
    check_man_length()
    for message in failures:
        print(f"FAIL: {message}")
    if failures:
        return 1
    print("docs: the error numbers, links, paths, commands and manual page agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
