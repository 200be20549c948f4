"""HalvoDongleUpdater as its parent runs it: the program with the write end of one pipe after -o
and the read end of another after -i; every line on the pipe is JSON."""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

UPDATER = os.environ["HALVO_DONGLE_UPDATER"]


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
        # An empty device bus: no emulator listens there, so no dongle is attached.
        self.bus = os.path.join(self.root, "bus.sock")

    def tearDown(self):
        shutil.rmtree(self.root)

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
        self.assertEqual(r.of("stderr"), ["HID Device 2B9A_A101:ffa0:1_SER not found."])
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
