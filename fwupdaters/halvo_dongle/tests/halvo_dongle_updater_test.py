"""HalvoDongleUpdater as its parent runs it: the program with the write end of one pipe after -o
and the read end of another after -i; every line on the pipe is JSON."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

UPDATER = os.environ["HALVO_DONGLE_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]
MAKER = 0x2B9A


class Emulator:
    def __init__(self, folder, devices):
        self.bus = os.path.join(folder, "bus.sock")
        self.control = os.path.join(folder, "control.sock")
        self.requests_log = os.path.join(folder, "requests.jsonl")
        scenario = os.path.join(folder, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"devices": devices}, f)
        self.process = subprocess.Popen(
            [EMULATOR, "--scenario", scenario, "--socket", self.bus, "--control", self.control,
             "--log", self.requests_log], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = b""
        while b"ready" not in seen:
            chunk = self.process.stdout.read1(256)
            if not chunk:
                raise RuntimeError("the emulator did not start")
            seen += chunk

    def writes(self):
        with open(self.requests_log) as f:
            return [e for e in map(json.loads, f) if e.get("op") in ("write", "set_output")]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def dongle(pid=0xA101, serial="HLV0001", usages=(0xFFA0, 0x0001), **spec):
    receiver = {"version": [1, 19, 5], "model": 7, "status": 0x80}
    receiver.update(spec)
    return {"id": "dongle", "kind": "hid", "vendor_id": MAKER, "product_id": pid, "ports": [3],
            "serial": serial, "usages": [list(usages)], "report_size": 3,
            "personality": "halvo_receiver", "headset_receiver": receiver}


class Run:
    def __init__(self, status, raw, stdout, stderr):
        self.status = status
        self.raw = raw
        lines = raw.split(b"\n")
        assert lines[-1] == b"", raw[-80:]
        self.messages = [json.loads(line) for line in lines[:-1]]

    def of(self, key):
        return [m[key] for m in self.messages if key in m]


class HalvoDongleUpdaterCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        local = os.path.join(self.root, "local", "cadro")
        self.updates = os.path.join(local, "Updates")
        os.makedirs(self.updates)
        with open(os.path.join(local, "cadro-features.cfg"), "w") as f:
            f.write("fwu_time_percent = 2\n")
        app = os.path.join(self.root, "apps", "Cadro.app", "Contents", "MacOS", "Cadro")
        os.makedirs(os.path.dirname(app))
        open(app, "w").close()
        # Until an emulator starts, an empty device bus: no dongle is attached.
        self.bus = os.path.join(self.root, "bus.sock")
        self.emulator = None

    def tearDown(self):
        if self.emulator:
            self.emulator.stop()
        shutil.rmtree(self.root)

    def start(self, devices):
        self.emulator = Emulator(self.root, devices)

    def run_updater(self, *args, timeout=120):
        out_r, out_w = os.pipe()
        watch_r, watch_w = os.pipe()
        argv = [UPDATER] + [str(out_w) if a == "W" else str(watch_r) if a == "R" else a for a in args]
        env = dict(os.environ, CADRO_ROOT=self.root, CADRO_DEVICE_BUS=self.bus)
        process = subprocess.Popen(argv, pass_fds=(out_w, watch_r), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env, cwd=self.root)
        os.close(out_w)
        os.close(watch_r)
        received = []

        def read_all():
            with os.fdopen(out_r, "rb") as pipe:
                received.append(pipe.read())

        reader = threading.Thread(target=read_all)
        reader.start()
        stdout, stderr = process.communicate(timeout=timeout)
        reader.join()
        os.close(watch_w)
        return Run(process.returncode, received[0], stdout, stderr)


class VersionTest(HalvoDongleUpdaterCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v", "-o", "W")
        self.assertEqual(r.raw, b'{ "version": "1.2.14" }\n')
        self.assertEqual(r.status, 0)

    def test_refused_target_ids_say_why(self):
        for target, text in [("12_34", "Unexpected target_id format."),
                             ("zz12_0001_x", "Invalid vendor or product in targetId: zz12_0001_x."),
                             ("0001_A101_x", "Requested vendor ID 1 is not hvx.")]:
            with self.subTest(target=target):
                r = self.run_updater("-v", "-t", target, "-o", "W", "-i", "R")
                self.assertEqual(r.of("stderr"), [text])
                self.assertEqual(r.of("result"), [1])
                self.assertEqual(r.of("version"), [])
                self.assertEqual(r.status, 1)

    def test_todfu_on_the_dfu_identity_only_says_so(self):
        r = self.run_updater("-v", "-t", "2B9A_A111_SER_todfu", "-o", "W", "-i", "R")
        self.assertEqual(r.of("stdout"), ["Target ID already points to device in DFU mode."])
        self.assertEqual(r.of("version"), [""])
        self.assertEqual(r.status, 0)

    def test_a_dongle_that_is_not_attached(self):
        r = self.run_updater("-v", "-t", "2B9A_A101_SER", "-o", "W", "-i", "R")
        self.assertEqual(r.of("stdout"), ["Reading firmware version of 2B9A_A101_SER"])
        # The device layer's own line first, after its tag.
        self.assertEqual(len(r.of("stderr")), 2)
        self.assertTrue(r.of("stderr")[0].startswith("Error   [HIDDevice] Device not found"), r.of("stderr"))
        self.assertEqual(r.of("stderr")[1], "HID Device 2B9A_A101:ffa0:1_SER not found.")
        self.assertEqual(r.of("result"), [1])


class DongleVersionTest(HalvoDongleUpdaterCase):
    def test_the_version_report_in_decimal(self):
        self.start([dongle(version=[1, 23, 45], model=7)])
        r = self.run_updater("-v", "-t", "2B9A_A101_HLV0001", "-o", "W", "-i", "R")
        self.assertEqual(r.of("version"), ["1.23.45"])
        self.assertEqual(r.of("stderr"), [])
        self.assertEqual(r.status, 0)

    def test_no_answer_fails_without_a_line(self):
        self.start([dongle(version_misses=1)])
        r = self.run_updater("-v", "-t", "2B9A_A101_HLV0001", "-o", "W", "-i", "R")
        self.assertEqual(r.of("version"), [])
        self.assertEqual(r.of("result"), [1])
        self.assertEqual(r.of("stderr"), [])
        self.assertEqual(r.status, 1)

    def test_a_dongle_that_stays_on_the_bus_after_the_switch(self):
        self.start([dongle()])
        r = self.run_updater("-v", "-t", "2B9A_A101_HLV0001_todfu", "-o", "W", "-i", "R")
        self.assertEqual(r.of("stdout")[0], "Switching device to DFU mode.")
        self.assertEqual(r.of("stderr"), [
            "Device 2B9A_A101:ffa0:1_HLV0001 did not disconnect itself after 5000ms. "
            "Entering DFU mode took too long."])
        self.assertEqual(r.of("result"), [1])


class UpdateTest(HalvoDongleUpdaterCase):
    def test_a_missing_firmware_file_or_unknown_dongle_is_refused(self):
        firmware = os.path.join(self.updates, "fw.dfu")
        with open(firmware, "wb") as f:
            f.write(b"\x01" * 32)
        for target, path, text in [
                ("2B9A_A107_SER", firmware, "Unknown device for given vendor + product id."),
                ("2B9A_A101_SER", os.path.join(self.updates, "none.dfu"), None)]:
            with self.subTest(target=target, path=path):
                r = self.run_updater("-u", "-t", target, "-f", path, "-o", "W", "-i", "R")
                self.assertEqual(r.status, 1)
                if text:
                    self.assertEqual(r.of("stderr"), [text])
                    self.assertEqual(r.of("result"), [1])


if __name__ == "__main__":
    unittest.main()
