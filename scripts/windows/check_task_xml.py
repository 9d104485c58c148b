"""Checks the Task Scheduler definition that the Windows zip carries.

Wine's schtasks accepts definitions that Windows refuses, so this checks what
Task Scheduler needs of one: valid against task-scheduler.xsd beside this file
(the element order, types and version of the published task schema, checked by
xmllint), a daily calendar trigger with its start, one Exec action with its
Command and Arguments that run tambriol.exe with no console input (else it would
wait for a key), and the WorkingDirectory that the user sets to the log directory
before importing it.

Usage: check_task_xml.py TASK_XML   prints what it checked; exits 1 on the first fault
"""

import datetime
import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
SCHEMA = pathlib.Path(__file__).with_name("task-scheduler.xsd")


def fail(message: str) -> None:
    sys.exit(f"{sys.argv[1]}: {message}")


def text_of(parent: ElementTree.Element, path: str) -> str:
    found = parent.find(path, NS)
    if found is None or not (found.text or "").strip():
        fail(f"no {path.replace('t:', '')} with a value")
    return found.text.strip()


def main() -> None:
    try:
        task = ElementTree.parse(sys.argv[1]).getroot()
    except ElementTree.ParseError as error:
        fail(f"not well-formed XML: {error}")
    if task.tag != "{%s}Task" % NS["t"]:
        fail(f"the root element is {task.tag}, not Task in the Task Scheduler namespace")
    checked = subprocess.run(["xmllint", "--noout", "--schema", str(SCHEMA), sys.argv[1]],
                             capture_output=True, text=True, check=False)
    if checked.returncode != 0:
        fail(f"not valid against {SCHEMA.name}:\n{checked.stderr.strip()}")

    triggers = task.findall("t:Triggers/*", NS)
    if len(triggers) != 1 or triggers[0].tag != "{%s}CalendarTrigger" % NS["t"]:
        fail("not exactly one trigger, a CalendarTrigger")
    start = text_of(triggers[0], "t:StartBoundary")
    try:
        datetime.datetime.fromisoformat(start)
    except ValueError:
        fail(f"StartBoundary {start!r} is not a date and time")
    if text_of(triggers[0], "t:ScheduleByDay/t:DaysInterval") != "1":
        fail("the trigger does not fire every day")

    actions = task.findall("t:Actions/*", NS)
    if len(actions) != 1 or actions[0].tag != "{%s}Exec" % NS["t"]:
        fail("not exactly one action, an Exec")
    command = text_of(actions[0], "t:Command")
    arguments = text_of(actions[0], "t:Arguments")
    directory = text_of(actions[0], "t:WorkingDirectory")
    if "tambriol.exe" not in command + arguments or "<nul" not in arguments:
        fail("the action does not run tambriol.exe with its input from nul")
    if (context := task.find("t:Actions", NS).get("Context")) is not None and \
            task.find(f"t:Principals/t:Principal[@id='{context}']", NS) is None:
        fail(f"the actions' Context {context!r} names no Principal")
    print(f"task definition: valid against {SCHEMA.name}, daily from {start}, runs {command} {arguments} "
          f"in {directory}")


if __name__ == "__main__":
    main()
