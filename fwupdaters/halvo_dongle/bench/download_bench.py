"""HalvoDongleUpdater's download against its floor: a 256 KiB payload in a DFU file sent by the
program to the emulated dongle run as a process (1,023-byte records, a status read after
each). The floor is the same requests (the same bytes but their numbers and handle) sent again
to the same dongle, switched into its DFU mode again, one at a time, by the plain C floor
client, right after the program's download on the same emulator; the ratio is the download's span over the floor's (first to last
request). Three rounds, each on a fresh emulator, alternate the program and its floor.

  halvo_dongle_download_bench [rounds]"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import Emulator, floor_run, logged, make_private_root, run_rounds, window_span_s  # noqa: E402

UPDATER = os.environ["HALVO_DONGLE_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]
MAKER = 0x2B9A
DFU_PRODUCT = 0xA111
SIZE = 256 * 1024


def download_window(log_path):
    """The updater's requests from its first record to the status read after the closing
    record."""
    entries = logged(log_path)
    def is_record(e):
        r = e["request"]
        return r.get("op") == "hid_set_feature" and r.get("data", "").startswith("0101")
    first = next(i for i, e in enumerate(entries) if is_record(e))
    closing = max(i for i, e in enumerate(entries) if is_record(e))
    last = next(i for i in range(closing + 1, len(entries)) if entries[i]["request"].get("op") == "hid_get_feature")
    client = entries[first]["client"]
    return [e for e in entries[first:last + 1] if e["client"] == client]


def present_product(bus_path, device):
    """The product id of the device as the bus announces it to a new connection; None when absent."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(bus_path)
        hello = b""
        while b"\n" not in hello:
            hello += s.recv(1 << 20)
    for d in json.loads(hello.split(b"\n")[0])["devices"]:
        if d["id"] == device:
            return d["properties"].get("ProductID")
    return None


def into_dfu_mode(bus_path):
    """Switches the dongle into its DFU mode (output report 02 02 00) and waits for its return,
    so that the floor's records are taken as the program's were."""
    floor_run(bus_path, {"op": "hid_open", "device": "dongle"}, "hid_close",
              [{"request": {"op": "hid_output", "report_id": 2, "data": "020200"}}])
    deadline = time.monotonic() + 10
    while present_product(bus_path, "dongle") != DFU_PRODUCT:
        if time.monotonic() > deadline:
            raise RuntimeError("the dongle did not come back in its DFU mode")
        time.sleep(0.01)


def one_round(ratios):
    root, updates = make_private_root(2)
    emulator = None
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
        ]
        emulator = Emulator(root, devices, EMULATOR)
        env = dict(os.environ, CADRO_ROOT=root, CADRO_DEVICE_BUS=emulator.bus)
        status = subprocess.run([UPDATER, "-u", "-t", "%04X_A101_HLV0001" % MAKER, "-f", firmware], env=env, cwd=root,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if status != 0:
            raise RuntimeError("the update failed (%d)" % status)
        window = download_window(emulator.requests_log)
        into_dfu_mode(emulator.bus)
        floor = floor_run(emulator.bus, {"op": "hid_open", "device": "dongle"}, "hid_close", window)
        span = window_span_s(window)
        print("256 KiB download: %d requests in %.1f ms; floor %d requests (%d ok) in %.1f ms"
              % (len(window), span * 1e3, floor["requests"], floor["ok"], floor["span_s"] * 1e3))
        ratios.setdefault("256 KiB download", []).append(span / floor["span_s"])
    finally:
        if emulator:
            emulator.stop()
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(run_rounds(one_round, sys.argv))
