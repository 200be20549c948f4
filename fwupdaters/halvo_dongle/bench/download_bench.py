"""HalvoDongleUpdater's download against its floor: a 256 KiB payload in a DFU file sent by the
program to the emulated dongle run as a process. The floor is the number of requests the
emulator logged during the download (a record and a status read each) times the median of
1,000 hid_get_feature round trips measured in the same run on the same emulator; the ratio is
the download's time over its floor."""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import Emulator, feature_round_trip_median, make_private_root  # noqa: E402

UPDATER = os.environ["HALVO_DONGLE_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]
MAKER = 0x2B9A
SIZE = 256 * 1024


def download_window(log_path):
    """The updater's requests from its first record to the status read after the closing
    record: their count and the milliseconds between them."""
    with open(log_path) as f:
        entries = [json.loads(line) for line in f]
    def is_record(e):
        r = e["request"]
        return r.get("op") == "hid_set_feature" and r.get("data", "").startswith("0101")
    first = next(i for i, e in enumerate(entries) if is_record(e))
    closing = max(i for i, e in enumerate(entries) if is_record(e))
    last = next(i for i in range(closing + 1, len(entries)) if entries[i]["request"].get("op") == "hid_get_feature")
    client = entries[first]["client"]
    window = [e for e in entries[first:last + 1] if e["client"] == client]
    return len(window), window[-1]["time_ms"] - window[0]["time_ms"]


def main():
    root, updates = make_private_root(2)
    try:
        firmware = os.path.join(updates, "fw.dfu")
        with open(firmware, "wb") as f:
            f.write(bytes((i * 131 + 7) % 256 for i in range(SIZE)))
        subprocess.run(["dfu-suffix", "-v", "0a12", "-p", "0001", "-d", "ffff", "-a", firmware], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        devices = [
            {"id": "dongle", "kind": "hid", "vendor_id": MAKER, "product_id": 0xA101, "ports": [3], "serial": "HLV0001",
             "usages": [[0xFFA0, 1]], "report_size": 3, "reboot_ms": 40, "personality": "halvo_receiver",
             "headset_receiver": {"version": [1, 19, 5]}},
            {"id": "dongle_usb", "kind": "usb", "vendor_id": MAKER, "product_id": 0xA101, "ports": [3],
             "personality": "halvo_receiver"},
            {"id": "echo", "kind": "hid", "vendor_id": 0x1234, "product_id": 1, "ports": [4], "usages": [[0xFF00, 1]],
             "personality": "echo", "feature_reports": {"7": "0701020304"}},
        ]
        emulator = Emulator(root, devices, EMULATOR)
    except BaseException:
        shutil.rmtree(root)
        raise
    # The emulator goes with the run whichever way it ends.
    try:
        env = dict(os.environ, CADRO_ROOT=root, CADRO_DEVICE_BUS=emulator.bus)
        status = subprocess.run([UPDATER, "-u", "-t", "%04X_A101_HLV0001" % MAKER, "-f", firmware], env=env, cwd=root,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if status != 0:
            print("the update failed (%d)" % status)
            return 1
        requests, ms = download_window(emulator.requests_log)
        median = feature_round_trip_median(emulator.bus, "echo", 7, 5)
        floor = requests * median * 1000
        print("median hid_get_feature round trip: %.3f ms" % (median * 1000))
        print("256 KiB download: %d requests in %d ms; floor %.0f ms; ratio %.2f" % (requests, ms, floor, ms / floor))
        return 0
    finally:
        emulator.stop()
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
