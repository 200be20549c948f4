"""VexoUpdater's two transfers against their floor: a 64 KiB raw image through 00D0, and the
same bytes as one JSON block through 00D1, each sent by the program to an emulated device run
as a process. The floor of a transfer is the same requests (the same bytes but their numbers and
handle) sent again to the same device, one at a time, by the plain C floor client, right after
the program's transfer on the same emulator; the ratio is the transfer's span over the floor's
(first to last request), both by the emulator's clock and the floor client's. Three rounds, each
on a fresh emulator, alternate the program and its floor.

  vexo_transfer_bench [rounds]"""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import Emulator, floor_run, logged, make_private_root, run_rounds, window_span_s  # noqa: E402

UPDATER = os.environ["VEXO_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]
MAKER = 0x2B9A
SIZE = 64 * 1024

NORMAL = "0643ff0a0202a1018510750895061500" "26ff000901810009019100" "85119513090181000901" "9100c0"
DFU = "0600ff0a0200a1018510750895061500" "26ff000901810009019100" "85119513090181000901" "9100c0"


def mouse(entry_id, pid, descriptor, vexo):
    return {"id": entry_id, "kind": "hid", "vendor_id": MAKER, "product_id": pid, "ports": [2], "serial": entry_id,
            "report_descriptor": descriptor, "personality": "vexo", "vexo": vexo}


def transfer_window(log_path, skip, first, last):
    """Of the requests logged after the first `skip`, the updater's from the first whose data
    starts with `first` to the last whose data starts with `last`."""
    entries = logged(log_path)[skip:]
    def starts(e, prefix):
        data = e["request"].get("data", "")
        return e["request"].get("op") == "hid_output" and data.startswith(prefix)
    begin = next(i for i, e in enumerate(entries) if starts(e, first))
    end = max(i for i, e in enumerate(entries) if starts(e, last))
    client = entries[begin]["client"]
    return [e for e in entries[begin:end + 1] if e["client"] == client]


def one_round(ratios):
    root, updates = make_private_root(2)
    emulator = None
    try:
        image = bytes((i * 131 + 7) % 256 for i in range(SIZE))
        raw = os.path.join(updates, "raw.bin")
        with open(raw, "wb") as f:
            f.write(image)
        resumable = os.path.join(updates, "fw.json")
        with open(resumable, "w") as f:
            json.dump({"contents": [{"entity": "0", "payload": "p", "magicStr": "0A0B"}],
                       "payloads": {"p": {"blocks": [{"data": image.hex()}]}}}, f)
        devices = [
            mouse("dfu", 0xC0DF, DFU, {"features": ["0003"], "dfu_mode": True, "dfu": {"image_size": SIZE + 1}}),
            mouse("res", 0xC0E0, NORMAL, {"features": ["0003", "00D1"],
                                          "dfu": {"image_size": SIZE, "block_packets": SIZE // 16}}),
        ]
        emulator = Emulator(root, devices, EMULATOR)
        env = dict(os.environ, CADRO_ROOT=root, CADRO_DEVICE_BUS=emulator.bus)
        for name, device, pid, firmware, first, last in [
            ("00D0", "dfu", 0xC0DF, raw, "11ff024a", "11ff025a"),
            ("00D1", "res", 0xC0E0, resumable, "11ff021a", "11ff023a"),
        ]:
            skip = len(logged(emulator.requests_log))
            status = subprocess.run([UPDATER, "-u", "-t", "%04X_%04X_%s" % (MAKER, pid, device), "-f", firmware],
                                    env=env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            if status != 0:
                raise RuntimeError("%s: the update failed (%d)" % (name, status))
            window = transfer_window(emulator.requests_log, skip, first, last)
            floor = floor_run(emulator.bus, {"op": "hid_open", "device": device}, "hid_close", window)
            span = window_span_s(window)
            print("%s: %d requests in %.1f ms; floor %d requests (%d events back) in %.1f ms"
                  % (name, len(window), span * 1e3, floor["requests"], floor["events"], floor["span_s"] * 1e3))
            ratios.setdefault(name, []).append(span / floor["span_s"])
    finally:
        if emulator:
            emulator.stop()
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(run_rounds(one_round, sys.argv))
