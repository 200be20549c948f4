"""CameraFwUpdater's image transfer against raw control transfers, in one run: a 1 MiB image
sent through the program to an emulated camera (new command protocol, 128-byte chunks), and as
many raw SET_CUR requests of one chunk each to the same camera from a bus client of its own.
Each rate runs from the first chunk to the last as the emulator's request log times them (best
of three).

  camera_update_bench [MiB]"""

import json
import os
import socket
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing"))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
os.environ.setdefault("CAMERA_FW_UPDATER", os.environ.get("CAMERA_FW_UPDATER", ""))
import camera_fw_updater_test as fixture  # noqa: E402
from updater_harness import Emulator, Running  # noqa: E402

CHUNK = 128
AIT = fixture.AIT_CUSTOM[1]


def chunk_span(requests_log, since_line):
    """Milliseconds from the first to the last data SET_CUR logged after line `since_line`, and
    how many there were."""
    times = []
    with open(requests_log) as f:
        for n, line in enumerate(f):
            if n < since_line:
                continue
            entry = json.loads(line)
            r = entry["request"]
            if r.get("op") == "usb_control" and r.get("request") == 1 and r.get("value") == 3 << 8 \
                    and r.get("index") == AIT << 8:
                times.append(entry["time_ms"])
    return (times[-1] - times[0]) if len(times) > 1 else 0, len(times)


def log_lines(requests_log):
    with open(requests_log) as f:
        return sum(1 for _ in f)


class BusClient:
    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)
        self.buffer = b""
        self.number = 0
        self.line()  # the hello

    def line(self):
        while b"\n" not in self.buffer:
            self.buffer += self.socket.recv(1 << 20)
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def request(self, **members):
        self.number += 1
        self.socket.sendall((json.dumps(dict(members, req=self.number)) + "\n").encode())
        while True:
            m = self.line()
            if m.get("re") == self.number:
                return m


def main(argv):
    size = int(float(argv[1]) * 1024 * 1024) if len(argv) > 1 else 1024 * 1024
    root = tempfile.mkdtemp(prefix="camera-bench-")
    local = os.path.join(root, "local")
    updates = os.path.join(local, "cadro", "Updates")
    os.makedirs(updates)
    with open(os.path.join(local, "cadro-features.cfg"), "w") as f:
        f.write("fwu_time_percent = 1\n")
    app = os.path.join(root, "apps", "Cadro.app", "Contents", "MacOS", "Cadro")
    os.makedirs(os.path.dirname(app))
    open(app, "w").close()
    emulator = Emulator(root, [fixture.camera("cam", fixture.NEW_PROTOCOL, "SER", chunk_size=CHUNK)],
                        os.environ["DEVICE_EMULATOR"])
    image = os.path.join(updates, "fw.bin")
    with open(image, "wb") as f:
        f.write(bytes(i * 7 % 256 for i in range(size)))
    env = dict(os.environ, CADRO_ROOT=root, CADRO_DEVICE_BUS=emulator.bus)
    program_rates, raw_rates = [], []
    try:
        for _ in range(3):
            start = log_lines(emulator.requests_log)
            run = Running([os.environ["CAMERA_FW_UPDATER"], "-u", "-t", "1a2b_0130_SER_rerazu", "-f", image,
                           "-o", "W", "-i", "R"], env, root).finish(timeout=600)
            if run.status != 0:
                raise RuntimeError("the update failed: %r" % run.raw[-400:])
            span, count = chunk_span(emulator.requests_log, start)
            program_rates.append(count * CHUNK / max(span, 1) * 1000)

            start = log_lines(emulator.requests_log)
            client = BusClient(emulator.bus)
            handle = client.request(op="usb_open", device="cam")["data"]["handle"]
            init = "010003" + "00" + (((size + CHUNK - 1) // CHUNK) * CHUNK).to_bytes(4, "little").hex()
            client.request(op="usb_control", handle=handle, request_type=0x21, request=1, value=4 << 8,
                           index=AIT << 8, length=8, data=init)
            chunk = (bytes(range(CHUNK))).hex()
            for _ in range(count):
                answer = client.request(op="usb_control", handle=handle, request_type=0x21, request=1, value=3 << 8,
                                        index=AIT << 8, length=CHUNK, data=chunk)
                if answer["status"] != "ok":
                    raise RuntimeError("a raw transfer failed: %r" % answer)
            client.request(op="usb_close", handle=handle)
            span, raw_count = chunk_span(emulator.requests_log, start)
            raw_rates.append(raw_count * CHUNK / max(span, 1) * 1000)
    finally:
        emulator.stop()
    program, raw = max(program_rates), max(raw_rates)
    print("image %d bytes in %d-byte chunks" % (size, CHUNK))
    print("CameraFwUpdater: %.0f bytes/s" % program)
    print("raw SET_CUR:     %.0f bytes/s" % raw)
    print("ratio (program / raw): %.2f" % (program / raw))


if __name__ == "__main__":
    main(sys.argv)
