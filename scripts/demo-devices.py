#!/usr/bin/python3
"""What scripts/run.sh waits for before it shows the agent's GET "/devices": the devices a
scenario declares present, found in the agent's answer by their serial numbers.

  demo-devices.py SCENARIO ANSWER
prints two lines: the ids of the devices the answer lists, and the serial numbers the scenario
declares that no listed device carries (each line empty when there are none). ANSWER is what
`cadro-api-client --compact` printed; a missing or unreadable one lists nothing.

A scenario declares a serial number in every entry that is present (no "present": false),
nested entries included: a dock's bridged headset, a receiver's paired mouse, a second earbud. A
device carries the serial numbers of its own record and of each of its interfaces. The numbers
are compared without case, and one written "0x..." in hexadecimal as its digits: the cameras
are declared so and list theirs without the prefix.
"""

import json
import re
import sys


def comparable(serial):
    text = serial.strip().upper()
    if re.fullmatch(r"0X[0-9A-F]+", text):
        text = text[2:]
    return text


def declared_serials(node, found):
    if isinstance(node, dict):
        if node.get("present", True) is False:
            return
        for key, value in node.items():
            if key == "serial" and isinstance(value, str):
                if value.strip():
                    found.setdefault(comparable(value), value)
            else:
                declared_serials(value, found)
    elif isinstance(node, list):
        for value in node:
            declared_serials(value, found)


def listed_devices(answer_path):
    try:
        with open(answer_path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    for line in lines:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        payload = message.get("payload") if isinstance(message, dict) else None
        if isinstance(payload, dict) and message.get("path") == "/devices":
            devices = payload.get("devices", [])
            return [d for d in devices if isinstance(d, dict)]
    return []


def carried_serials(device):
    serials = {comparable(device.get("info", {}).get("serialNumber", ""))}
    for mode in device.get("virtualDevice", {}).get("modes", []):
        for interface in mode.get("interfaces", []):
            serials.add(comparable(interface.get("serialNumber", {}).get("value", "")))
    serials.discard("")
    return serials


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: demo-devices.py SCENARIO ANSWER\n")
        return 2
    with open(argv[1], encoding="utf-8") as f:
        scenario = json.load(f)
    declared = {}
    declared_serials(scenario.get("devices", []), declared)
    devices = listed_devices(argv[2])
    carried = set()
    for device in devices:
        carried |= carried_serials(device)
    print(" ".join(sorted(str(d.get("id", "")) for d in devices)))
    print(" ".join(declared[s] for s in sorted(declared) if s not in carried))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
