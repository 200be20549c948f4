"""VortelUpdater's two transfers against their floor: a 256 KiB image through the generic DFU
(0x010A) and through the headset OTA (0x0503), each sent by the program to an emulated headset
behind its dongle (62-byte writes) run as a process. The floor of a transfer is the number of
requests the emulator logged during it times the median of 1,000 hid_get_feature round trips
measured in the same run on the same emulator; the ratio is the transfer's time over its floor."""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import Emulator, feature_round_trip_median, make_private_root  # noqa: E402

UPDATER = os.environ["VORTEL_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]
MAKER = 0x2B9A
DONGLE = 0x0A30
SIZE = 256 * 1024


def logged(log_path):
    with open(log_path) as f:
        return [json.loads(line) for line in f]


def message_start(entry, index, function):
    """Whether the logged request is an output report [22 F1][length][control][index][function]
    that opens a message of that feature index and function (updater's software id 0x0A)."""
    r = entry["request"]
    if r.get("op") != "hid_output":
        return False
    data = bytes.fromhex(r.get("data", ""))
    return len(data) >= 6 and data[:2] == b"\x22\xf1" and data[3] >> 1 == 0 and data[4] == index and data[5] == function


def transfer_window(log_path, skip, index, function, after):
    """Of the requests logged after the first `skip`, the updater's from its first message of
    the transfer's function to the last request before its first message of `after`: their
    count and the milliseconds between them."""
    entries = logged(log_path)[skip:]
    begin = next(i for i, e in enumerate(entries) if message_start(e, index, function))
    end = next(i for i, e in enumerate(entries) if i > begin and message_start(e, index, after)) - 1
    client = entries[begin]["client"]
    window = [e for e in entries[begin:end + 1] if e["client"] == client]
    return len(window), window[-1]["time_ms"] - window[0]["time_ms"]


def main():
    root, updates = make_private_root(2)
    try:
        image = bytes((i * 131 + 7) % 256 for i in range(SIZE))
        generic = os.path.join(updates, "generic.bin")
        with open(generic, "wb") as f:
            f.write(image)
        ota = os.path.join(updates, "ota.bin")
        with open(ota, "wb") as f:
            f.write(b"VOTA" + SIZE.to_bytes(4, "big") + bytes(12) + image)
        headset = {"tag": "22F1", "features": [{"id": "0100"}, {"id": "010A"}, {"id": "0503"}],
                   "info": {"hardware": "4001000000", "serial": "DGL1", "firmware": ["0102000a00"]},
                   "dfu": {"chunk_size": 256, "preparation_time": 20, "install_time": 10},
                   "ota": {"max_chunk": 200, "reboot_seconds": 1, "eof_marker": "VEOF"}}
        devices = [
            {"id": "hs", "kind": "hid", "vendor_id": MAKER, "product_id": DONGLE, "ports": [3], "serial": "DGL1",
             "usages": [[0xFF53, 0x0404]], "report_size": 63, "reboot_ms": 100, "personality": "vortel",
             "vortel": headset},
            {"id": "echo", "kind": "hid", "vendor_id": 0x1234, "product_id": 1, "ports": [4], "usages": [[0xFF00, 1]],
             "personality": "echo", "feature_reports": {"7": "0701020304"}},
        ]
        emulator = Emulator(root, devices, EMULATOR)
        bus = emulator.bus
        log = emulator.requests_log
        env = dict(os.environ, CADRO_ROOT=root, CADRO_DEVICE_BUS=bus)
        results = {}
        # (name, target, file, feature index, the transfer's function, the function after it)
        for name, feature, firmware, index, function, after in [
            ("010A", "010A", generic, 2, 0x1A, 0x2A),  # chunks, then verify
            ("0503", "0503", ota, 3, 0x2A, 0x3A),      # image data, then the end of the file
        ]:
            skip = len(logged(log))
            target = "%s_%04X_%04X_DGL1" % (feature, MAKER, DONGLE)
            status = subprocess.run([UPDATER, "-u", "-t", target, "-f", firmware], env=env, cwd=root,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            if status != 0:
                print("%s: the update failed (%d)" % (name, status))
                return 1
            results[name] = transfer_window(log, skip, index, function, after)
        median = feature_round_trip_median(bus, "echo", 7, 5)
        print("median hid_get_feature round trip: %.3f ms" % (median * 1000))
        for name, (requests, ms) in results.items():
            floor = requests * median * 1000
            print("%s: %d requests in %d ms; floor %.0f ms; ratio %.2f" % (name, requests, ms, floor, ms / floor))
        emulator.stop()
        return 0
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
