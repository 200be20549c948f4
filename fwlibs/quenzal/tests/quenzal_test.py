#!/usr/bin/python3
"""libquenzal.so through its two C functions, loaded with ctypes as QuenzalUpdater links it: the
exported names, the refused addresses and firmware files, an update of the emulated RFCOMM
headset and the version read. Each test runs the library in a child process of its own (the
library keeps its state process-wide), whose output it reads.

  quenzal_test.py NAME...   run the named tests (QuenzalTest.test_...)
Paths come from the environment: QUENZAL_LIBRARY, QUENZAL_EMULATOR.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

LIBRARY = os.environ.get("QUENZAL_LIBRARY", "")
EMULATOR = os.environ.get("QUENZAL_EMULATOR", "")
ADDRESS = "00:11:22:33:44:55"


def headset(**quenzal):
    return {"id": "hs", "kind": "bluetooth", "address": ADDRESS, "name": "Quenzal",
            "serial_port": {"channel": 5}, "rfcomm_channels": [5], "reboot_ms": 50,
            "personality": "quenzal_headset", "quenzal": quenzal}


def dongle(**quenzal):
    return {"id": "dongle", "kind": "hid", "vendor_id": 0x2B9A, "product_id": 0x0A80, "serial": "QZ0001",
            "ports": [2], "usages": [[0xFF00, 1]], "report_size": 41, "reboot_ms": 50,
            "personality": "quenzal_headset", "quenzal": quenzal}


class QuenzalTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quenzal-test-")
        local = os.path.join(self.folder, "local")
        os.makedirs(local)
        with open(os.path.join(local, "cadro-features.cfg"), "w") as f:
            f.write("fwu_time_percent = 2\n")
        self.work = os.path.join(self.folder, "work")
        os.makedirs(self.work)
        self.env = dict(os.environ, CADRO_ROOT=self.folder)
        self.env.pop("CADRO_DEVICE_BUS", None)
        self.emulator = None

    def tearDown(self):
        if self.emulator:
            self.emulator.terminate()
            self.emulator.wait(10)
            self.emulator.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_bus(self, devices):
        scenario = os.path.join(self.folder, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"devices": devices}, f)
        bus = os.path.join(self.folder, "bus.sock")
        self.log = os.path.join(self.folder, "requests.log")
        self.emulator = subprocess.Popen([EMULATOR, "--scenario", scenario, "--socket", bus, "--log", self.log],
                                         stdout=subprocess.PIPE, text=True)
        self.assertIn("ready", self.emulator.stdout.readline())
        self.env["CADRO_DEVICE_BUS"] = bus

    def rfcomm_writes(self):
        with open(self.log) as f:
            requests = [json.loads(line)["request"] for line in f if line.strip()]
        return [r["data"] for r in requests if r.get("op") == "rfcomm_write"]

    def run_child(self, body):
        """Runs the Python body with `lib` loaded in the work folder; (status, stdout, stderr)."""
        script = ("import ctypes, os, sys\nlib = ctypes.CDLL(%r)\n" % LIBRARY +
                  "CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int)\n" + textwrap.dedent(body))
        done = subprocess.run([sys.executable, "-c", script], env=self.env, cwd=self.work, capture_output=True,
                              text=True, timeout=100)
        return done.returncode, done.stdout, done.stderr

    def debug_logs(self):
        return [n for n in os.listdir(self.work) if n.startswith("OTAULog_")]

    def test_exports_exactly_the_two_functions_under_its_soname(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True, text=True,
                             check=True).stdout
        self.assertEqual({line.split()[-1] for line in out.splitlines() if line.strip()},
                         {"tovalk_read_fw_version", "tovalk_run_fw_update"})
        dynamic = subprocess.run(["readelf", "-d", LIBRARY], capture_output=True, text=True, check=True).stdout
        self.assertIn("[libquenzal.so]", dynamic)

    def test_refused_files_and_addresses_answer_1_before_any_log_or_link(self):
        empty = os.path.join(self.folder, "empty.bin")
        open(empty, "wb").close()
        large = os.path.join(self.folder, "large.bin")
        with open(large, "wb") as f:
            f.truncate(16 * 1024 * 1024 + 1)
        cases = [
            ("/nonexistent", "unable to open firmware file: 2\n"),
            (empty, "firmware file is empty\n"),
            (large, "file size exceeds limit\n"),
        ]
        for path, message in cases:
            status, out, err = self.run_child("""
                seen = []
                cb = CALLBACK(lambda v: seen.append(v))
                print(lib.tovalk_run_fw_update(b"%s", %r, cb), seen)
            """ % (ADDRESS, path.encode()))
            self.assertEqual(status, 0, err)
            self.assertEqual(out.strip(), "1 []", path)
            self.assertEqual(err, message, path)
            self.assertEqual(self.debug_logs(), [], path)
        status, out, err = self.run_child("""
            buf = ctypes.create_string_buffer(b"keep", 16)
            print(lib.tovalk_read_fw_version(b"a:b:c:d", buf, 16), buf.value.decode())
        """)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.split()[-2:], ["1", "keep"])

    def test_an_update_of_the_rfcomm_headset_reports_rising_percentages_and_commits(self):
        self.start_bus([headset(version=[1, 2, 4, 15])])
        image = bytes((i * 13 + 5) & 0xFF for i in range(10000))
        path = os.path.join(self.folder, "image.bin")
        with open(path, "wb") as f:
            f.write(image)
        status, out, err = self.run_child("""
            seen = []
            cb = CALLBACK(lambda v: seen.append(v))
            result = lib.tovalk_run_fw_update(b"%s", %r, cb)
            print("RESULT", result, seen)
        """ % (ADDRESS, path.encode()))
        self.assertEqual(status, 0, err)
        line = [l for l in out.splitlines() if l.startswith("RESULT")][0]
        result, seen = line.split(" ", 2)[1], json.loads(line.split(" ", 2)[2])
        self.assertEqual(result, "0", out + err)
        self.assertEqual(seen, sorted(set(seen)))
        self.assertEqual(seen[-1], 100)
        self.assertIn("\tOTAU is successful, breaking commit loop...\n", out)
        self.assertIn("Headset :: v01.02.04.15\n", out)
        self.assertEqual(len(self.debug_logs()), 1)
        writes = self.rfcomm_writes()
        self.assertEqual(writes[0], "ff010000000a0300")
        self.assertIn("ff040000" "0e3a2005", writes)
        self.assertIn("ff040000001d0010", writes)
        self.assertIn("ff040001001d000706", writes)
        self.assertIn("ff040005001d000d0700000004", writes)
        sync = "ff040007001d0c02130004" + hashlib.md5(image[:1024]).hexdigest()[:8]
        self.assertEqual(writes.count(sync), 2)  # the update and the commit pass

    def test_an_update_of_a_headset_that_puts_a_vortel_packet_before_its_answers_succeeds(self):
        self.start_bus([headset(vortel_prefix=True, split_reads=True)])
        path = os.path.join(self.folder, "image.bin")
        with open(path, "wb") as f:
            f.write(bytes((i * 7 + 1) & 0xFF for i in range(3000)))
        status, out, err = self.run_child("""
            seen = []
            cb = CALLBACK(lambda v: seen.append(v))
            print("RESULT", lib.tovalk_run_fw_update(b"%s", %r, cb), seen[-1] if seen else None)
        """ % (ADDRESS, path.encode()))
        self.assertEqual(status, 0, err)
        self.assertIn("RESULT 0 100", out)
        self.assertIn("vortel len 2\n", out)
        self.assertIn("\tOTAU is successful, breaking commit loop...\n", out)

    def test_the_version_read_collects_the_version_line_or_leaves_a_short_buffer(self):
        self.start_bus([headset(version=[1, 2, 3, 4])])
        for length, wanted, message in [(1024, "Headset :: v01.02.03.04 ", ""),
                                        (24, "keep", "Version number unrecognized\n")]:
            status, out, err = self.run_child("""
                buf = ctypes.create_string_buffer(b"keep", %d)
                print("RESULT", lib.tovalk_read_fw_version(b"%s", buf, %d), repr(buf.value.decode()))
            """ % (length, ADDRESS, length))
            self.assertEqual(status, 0, err)
            line = [l for l in out.splitlines() if l.startswith("RESULT")][0]
            self.assertEqual(line, "RESULT 0 %r" % wanted)
            self.assertEqual(err, message)

    def test_through_the_dongle_by_ids_and_serial_or_by_search_the_version_and_the_update(self):
        self.start_bus([dongle(version=[2, 0, 5, 1])])
        path = os.path.join(self.folder, "image.bin")
        with open(path, "wb") as f:
            f.write(bytes(range(256)) * 20)
        for address in (b"2b9a:a80:QZ0001", b"0:0:"):
            status, out, err = self.run_child("""
                buf = ctypes.create_string_buffer(64)
                print("VERSION", lib.tovalk_read_fw_version(%r, buf, 64), repr(buf.value.decode()))
            """ % address)
            self.assertEqual(status, 0, err)
            self.assertIn("VERSION 0 'Headset :: v02.00.05.01 '", out)
        self.assertIn("\tSearching for Available Dongle\n", out)
        status, out, err = self.run_child("""
            seen = []
            cb = CALLBACK(lambda v: seen.append(v))
            print("RESULT", lib.tovalk_run_fw_update(b"2b9a:a80:QZ0001", %r, cb), seen[-1])
        """ % path.encode())
        self.assertEqual(status, 0, err)
        self.assertIn("RESULT 0 100", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
