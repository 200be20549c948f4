"""CameraFwUpdater's image transfer against its floor: a 1 MiB image sent by the program to an
emulated camera (new command protocol, 128-byte chunks, one SET_CUR each). The floor is the same
requests (the same bytes but their numbers and handle) sent again to the same camera, one at a
time, by the plain C floor client, right after the program's update on the same emulator, after
the program's own start of the download (its init SET_CUR and status read, not timed); the ratio
is the program's span over the floor's, first to last chunk. Three rounds alternate the program
and its floor.

  camera_update_bench [MiB [rounds]]"""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing"))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
os.environ.setdefault("CAMERA_FW_UPDATER", os.environ.get("CAMERA_FW_UPDATER", ""))
import camera_fw_updater_test as fixture  # noqa: E402
from updater_harness import (Emulator, Running, floor_run, logged, make_private_root, print_ratios,  # noqa: E402
                             window_span_s)

CHUNK = 128
AIT = fixture.AIT_CUSTOM[1]


def is_control(entry, value):
    r = entry["request"]
    return r.get("op") == "usb_control" and r.get("request_type") == 0x21 and r.get("request") == 1 \
        and r.get("value") == value << 8 and r.get("index") == AIT << 8


def transfer(log_path, skip):
    """Of the requests logged after the first `skip`: the program's requests from its init of the
    download to its first chunk (the floor's start) and from its first chunk to its last."""
    entries = logged(log_path)[skip:]
    first = next(i for i, e in enumerate(entries) if is_control(e, 3))
    last = max(i for i, e in enumerate(entries) if is_control(e, 3))
    client = entries[first]["client"]
    init = max(i for i in range(first) if is_control(entries[i], 4) and entries[i]["client"] == client)
    setup = [e for e in entries[init:first] if e["client"] == client]
    return setup, [e for e in entries[first:last + 1] if e["client"] == client]


def main(argv):
    size = int(float(argv[1]) * 1024 * 1024) if len(argv) > 1 else 1024 * 1024
    rounds = int(argv[2]) if len(argv) > 2 else 3
    root, updates = make_private_root(1)
    emulator = Emulator(root, [fixture.camera("cam", fixture.NEW_PROTOCOL, "SER", chunk_size=CHUNK)],
                        os.environ["DEVICE_EMULATOR"])
    image = os.path.join(updates, "fw.bin")
    with open(image, "wb") as f:
        f.write(bytes(i * 7 % 256 for i in range(size)))
    env = dict(os.environ, CADRO_ROOT=root, CADRO_DEVICE_BUS=emulator.bus)
    ratios = []
    try:
        for _ in range(rounds):
            skip = len(logged(emulator.requests_log))
            run = Running([os.environ["CAMERA_FW_UPDATER"], "-u", "-t", "1a2b_0130_SER_rerazu", "-f", image,
                           "-o", "W", "-i", "R"], env, root).finish(timeout=600)
            if run.status != 0:
                raise RuntimeError("the update failed: %r" % run.raw[-400:])
            setup, window = transfer(emulator.requests_log, skip)
            floor = floor_run(emulator.bus, {"op": "usb_open", "device": "cam"}, "usb_close", setup + window,
                              untimed=len(setup))
            span = window_span_s(window)
            print("image %d bytes: %d chunks of %d bytes in %.1f ms; floor %d requests (%d ok) in %.1f ms"
                  % (size, len(window), CHUNK, span * 1e3, floor["requests"], floor["ok"], floor["span_s"] * 1e3))
            ratios.append(span / floor["span_s"])
    finally:
        emulator.stop()
        shutil.rmtree(root)
    print_ratios("CameraFwUpdater transfer", ratios)


if __name__ == "__main__":
    main(sys.argv)
