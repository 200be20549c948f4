"""VexoUpdater's two transfers against their floor: a 64 KiB raw image through 00D0, and the
same bytes as one JSON block through 00D1, each sent by the program to an emulated device
run as a process. The floor of a transfer is the number of requests the emulator logged
during it times the median of 1,000 hid_get_feature round trips measured in the same run
on the same emulator; the ratio is the transfer's time over its floor."""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import feature_round_trip_median, make_private_root  # noqa: E402

UPDATER = os.environ["VEXO_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]
MAKER = 0x2B9A
SIZE = 64 * 1024

NORMAL = "0643ff0a0202a1018510750895061500" "26ff000901810009019100" "85119513090181000901" "9100c0"
DFU = "0600ff0a0200a1018510750895061500" "26ff000901810009019100" "85119513090181000901" "9100c0"


def mouse(entry_id, pid, descriptor, vexo):
    return {"id": entry_id, "kind": "hid", "vendor_id": MAKER, "product_id": pid, "ports": [2], "serial": entry_id,
            "report_descriptor": descriptor, "personality": "vexo", "vexo": vexo}


def logged(log_path):
    with open(log_path) as f:
        return [json.loads(line) for line in f]


def transfer_window(log_path, skip, first, last):
    """Of the requests logged after the first `skip`, the updater's from the first whose data
    starts with `first` to the last whose data starts with `last`: their count and the
    milliseconds between them."""
    entries = logged(log_path)[skip:]
    def starts(e, prefix):
        data = e["request"].get("data", "")
        return e["request"].get("op") == "hid_output" and data.startswith(prefix)
    begin = next(i for i, e in enumerate(entries) if starts(e, first))
    end = max(i for i, e in enumerate(entries) if starts(e, last))
    client = entries[begin]["client"]
    window = [e for e in entries[begin:end + 1] if e["client"] == client]
    return len(window), window[-1]["time_ms"] - window[0]["time_ms"]


def main():
    root, updates = make_private_root(2)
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
            {"id": "echo", "kind": "hid", "vendor_id": 0x1234, "product_id": 1, "ports": [3], "usages": [[0xFF00, 1]],
             "personality": "echo", "feature_reports": {"7": "0701020304"}},
        ]
        scenario = os.path.join(root, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"devices": devices}, f)
        bus = os.path.join(root, "bus.sock")
        log = os.path.join(root, "requests.jsonl")
        emulator = subprocess.Popen([EMULATOR, "--scenario", scenario, "--socket", bus, "--control",
                                     os.path.join(root, "control.sock"), "--log", log],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = b""
        while b"ready" not in seen:
            seen += emulator.stdout.read1(256)
        env = dict(os.environ, CADRO_ROOT=root, CADRO_DEVICE_BUS=bus)
        results = {}
        for name, target, firmware, first, last in [
            ("00D0", "%04X_C0DF_dfu" % MAKER, raw, "11ff024a", "11ff025a"),
            ("00D1", "%04X_C0E0_res" % MAKER, resumable, "11ff021a", "11ff023a"),
        ]:
            skip = len(logged(log))
            status = subprocess.run([UPDATER, "-u", "-t", target, "-f", firmware], env=env, cwd=root,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            if status != 0:
                print("%s: the update failed (%d)" % (name, status))
                return 1
            results[name] = transfer_window(log, skip, first, last)
        median = feature_round_trip_median(bus, "echo", 7, 5)
        print("median hid_get_feature round trip: %.3f ms" % (median * 1000))
        for name, (requests, ms) in results.items():
            floor = requests * median * 1000
            print("%s: %d requests in %d ms; floor %.0f ms; ratio %.2f" % (name, requests, ms, floor, ms / floor))
        emulator.terminate()
        emulator.wait()
        return 0
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
