"""Writes, in the journal's export format, what a failed run of the service leaves
in the journal: systemd's own lines about the unit (UTF-8, with the directory's
name in them) around the program's report (Shift-JIS, from its standard output).
systemd-journal-remote turns it into a journal file on which the README's
journalctl line can be run without a booted systemd.

Usage: journal_export.py UNIT DIRECTORY REPORT_FILE > export
  UNIT the escaped unit name, DIRECTORY the log directory, REPORT_FILE the report's
  bytes as the program wrote them. Its lines go in one entry each, as journald 252
  kept them in a booted container: split at LF, a CR before it dropped but from a
  line that holds nothing else (the report's first, empty line stays a lone CR).
"""

import struct
import sys

BOOT_ID = b"5d4c1a2b3e6f47a8b9c0d1e2f3a4b5c6"


def field(name: str, value: bytes) -> bytes:
    # Text goes as NAME=value; anything else with its length, as the format asks.
    if value.isascii() and all(byte >= 0x20 for byte in value):
        return name.encode() + b"=" + value + b"\n"
    return name.encode() + b"\n" + struct.pack("<Q", len(value)) + value + b"\n"


def entry(time: int, fields: dict[str, bytes]) -> bytes:
    out = field("__REALTIME_TIMESTAMP", str(time).encode())
    out += field("__MONOTONIC_TIMESTAMP", str(time).encode())
    out += field("_BOOT_ID", BOOT_ID)
    for name, value in fields.items():
        out += field(name, value)
    return out + b"\n"


def main() -> None:
    unit, directory, report_file = sys.argv[1:4]
    with open(report_file, "rb") as report:
        lines = report.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    lines = [line[:-1] if line.endswith(b"\r") and len(line) > 1 else line for line in lines]
    description = f"Archive the log file CONSOLE of {directory}"

    def from_systemd(message: str) -> dict[str, bytes]:
        return {"_PID": b"1", "_TRANSPORT": b"journal", "SYSLOG_IDENTIFIER": b"systemd",
                "UNIT": unit.encode(), "MESSAGE": message.encode()}

    time = 1_790_000_000_000_000
    out = entry(time, from_systemd(f"Starting {unit} - {description}..."))
    for line in lines:
        time += 1000
        out += entry(time, {"_PID": b"4242", "_TRANSPORT": b"stdout",
                            "SYSLOG_IDENTIFIER": b"tambriol", "_SYSTEMD_UNIT": unit.encode(),
                            "MESSAGE": line})
    time += 1000
    out += entry(time, from_systemd(f"{unit}: Main process exited, code=exited, status=53/n/a"))
    out += entry(time + 1, from_systemd(f"{unit}: Failed with result 'exit-code'."))
    out += entry(time + 2, from_systemd(f"Failed to start {unit} - {description}."))
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main()
