#!/usr/bin/python3
"""libsensoruvc.dylib through its C functions, loaded with ctypes as the agent loads it: the
exported names, the memory report on signal 44, the not-open answers, and the system log's
line when no camera is listed (an emulator with no device serves the device bus). Each test
runs the library in a child process of its own, whose output it reads.

  sensoruvc_test.py NAME...   run the named tests (SensorUvcTest.test_...)
Paths come from the environment: SENSORUVC_LIBRARY, SENSORUVC_EMULATOR.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

LIBRARY = os.environ.get("SENSORUVC_LIBRARY", "")
EMULATOR = os.environ.get("SENSORUVC_EMULATOR", "")
EXPORTS = {
    "Initialize_RealtekCamera", "UnInitialize_RealtekCamera", "DEV_GetCount", "DEV_Open", "DEV_Close",
    "DEV_GetDevID", "DEV_GetLocationID", "DEV_GetFWBuildVersion", "DEV_ReadMem", "DEV_GetMiroloInfo",
    "DEV_Download", "DEV_DownloadMiroloInfo", "DEV_DownloadReserveMiroloInfo",
}


class SensorUvcTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sensoruvc-test-")
        os.makedirs(os.path.join(self.folder, "run"))
        self.env = dict(os.environ, CADRO_ROOT=self.folder)
        self.env.pop("CADRO_DEVICE_BUS", None)
        self.emulator = None

    def tearDown(self):
        if self.emulator:
            self.emulator.terminate()
            self.emulator.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_empty_bus(self):
        scenario = os.path.join(self.folder, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"devices": []}, f)
        bus = os.path.join(self.folder, "bus.sock")
        self.emulator = subprocess.Popen([EMULATOR, "--scenario", scenario, "--socket", bus],
                                         stdout=subprocess.PIPE, text=True)
        self.assertIn("ready", self.emulator.stdout.readline())
        self.env["CADRO_DEVICE_BUS"] = bus

    def run_child(self, body):
        """Runs the Python body with `lib` loaded; returns (exit status, stdout, stderr)."""
        script = "import ctypes, os, sys\nlib = ctypes.CDLL(%r)\n" % LIBRARY + textwrap.dedent(body)
        done = subprocess.run([sys.executable, "-c", script], env=self.env, capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout, done.stderr

    def test_exports_exactly_the_13_functions_under_its_file_name(self):
        self.assertEqual(os.path.basename(LIBRARY), "libsensoruvc.dylib")
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True, text=True,
                             check=True).stdout
        self.assertEqual({line.split()[-1] for line in out.splitlines() if line.strip()}, EXPORTS)
        dynamic = subprocess.run(["readelf", "-d", LIBRARY], capture_output=True, text=True, check=True).stdout
        self.assertIn("[libsensoruvc.dylib]", dynamic)

    def test_signal_44_reports_the_memory_count(self):
        status, out, err = self.run_child("""
            os.kill(os.getpid(), 44)
            sys.stdout.flush()
        """)
        self.assertEqual(status, 0, err)
        pid = out.split(">")[0].lstrip("<")
        self.assertTrue(pid.isdigit(), out)
        self.assertEqual(out, "<%s> memory used count: 0\n" % pid)

    def test_without_an_open_camera_every_call_answers_1(self):
        status, out, err = self.run_child("""
            buf = ctypes.create_string_buffer(b"keep", 8)
            print(lib.DEV_Close(0), lib.DEV_GetFWBuildVersion(0, buf), buf.value.decode())
        """)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.split(), ["1", "1", "keep"])
        self.assertIn("NULL point, invalid handle\n", err)

    def test_no_camera_leaves_the_count_and_logs_to_the_system_log(self):
        self.start_empty_bus()
        log = os.path.join(self.folder, "run", "log")
        reader = subprocess.Popen(["socat", "-u", "UNIX-RECV:" + log, "-"], stdout=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(log) and time.monotonic() < deadline:
                time.sleep(0.02)
            status, out, err = self.run_child("""
                count = ctypes.c_int(7)
                devices = ctypes.c_void_p()
                print(os.getpid(), lib.DEV_GetCount(ctypes.byref(count), ctypes.byref(devices)), count.value,
                      devices.value is not None)
            """)
            self.assertEqual(status, 0, err)
            pid, result, count, array = out.split()
            self.assertEqual((result, count, array), ("1", "7", "True"))
            wanted = "[rts camera][%s]: Can't find Realtek's uvc device" % pid
            seen = ""
            while wanted not in seen and time.monotonic() < deadline:
                line = reader.stdout.readline()
                if not line:
                    break
                seen += line
            self.assertIn(wanted, seen)
            line = [l for l in seen.splitlines() if wanted in l][0]
            self.assertTrue(line.startswith("<174>"), line)
        finally:
            reader.terminate()
            reader.wait(10)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
