"""VortelUpdater's two transfers against their floor: a 256 KiB image through the generic DFU
(0x010A) and through the headset OTA (0x0503), each sent by the program to an emulated headset
behind its dongle (62-byte writes) run as a process. The floor of a transfer is the same
requests (the same bytes but their numbers and handle) sent again to the same dongle, one at a
time, by the plain C floor client, right after the program's transfer on the same emulator;
the ratio is the transfer's span over the floor's (first to last request). Three rounds, each
on a fresh emulator, alternate the program and its floor.

  vortel_transfer_bench [rounds]"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import Emulator, floor_run, logged, make_private_root, run_rounds, window_span_s  # noqa: E402

UPDATER = os.environ["VORTEL_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]
MAKER = 0x2B9A
DONGLE = 0x0A30
SIZE = 256 * 1024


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
    the transfer's function to the last request before its first message of `after`."""
    entries = logged(log_path)[skip:]
    begin = next(i for i, e in enumerate(entries) if message_start(e, index, function))
    end = next(i for i, e in enumerate(entries) if i > begin and message_start(e, index, after)) - 1
    client = entries[begin]["client"]
    return [e for e in entries[begin:end + 1] if e["client"] == client]


def one_round(ratios):
    root, updates = make_private_root(2)
    emulator = None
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
        ]
        emulator = Emulator(root, devices, EMULATOR)
        env = dict(os.environ, CADRO_ROOT=root, CADRO_DEVICE_BUS=emulator.bus)
        # (name, target, file, feature index, the transfer's function, the function after it)
        for name, feature, firmware, index, function, after in [
            ("010A", "010A", generic, 2, 0x1A, 0x2A),  # chunks, then verify
            ("0503", "0503", ota, 3, 0x2A, 0x3A),      # image data, then the end of the file
        ]:
            skip = len(logged(emulator.requests_log))
            target = "%s_%04X_%04X_DGL1" % (feature, MAKER, DONGLE)
            status = subprocess.run([UPDATER, "-u", "-t", target, "-f", firmware], env=env, cwd=root,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            if status != 0:
                raise RuntimeError("%s: the update failed (%d)" % (name, status))
            window = transfer_window(emulator.requests_log, skip, index, function, after)
            floor = floor_run(emulator.bus, {"op": "hid_open", "device": "hs"}, "hid_close", window)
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
