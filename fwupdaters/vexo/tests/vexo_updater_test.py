"""VexoUpdater as its parent runs it: the program with the write end of one pipe after -o and
the read end of another after -i, against emulated Vexo devices in the device emulator run as
a process; every line on the pipe is JSON."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

UPDATER = os.environ["VEXO_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]

MAKER = 0x2B9A
MOUSE = 0xC0DE
LOG_LINE_HEAD = 20  # "YYYY-MM-DD HH:MM:SS " before the severity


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

    def command(self, cmd):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.control)
            s.sendall((json.dumps(cmd) + "\n").encode())
            reply = b""
            while b"\n" not in reply:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        return json.loads(reply.split(b"\n")[0])

    def requests(self, op):
        with open(self.requests_log) as f:
            return [e for e in map(json.loads, f) if e.get("op") == op]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class Run:
    def __init__(self, status, raw, stdout, stderr):
        self.status = status
        self.raw = raw
        self.stdout = stdout
        self.stderr = stderr
        self.lines = raw.split(b"\n")
        assert self.lines[-1] == b"", raw[-80:]
        self.messages = [json.loads(line) for line in self.lines[:-1]]

    def of(self, key):
        return [m[key] for m in self.messages if key in m]


def vexo_mouse(entry_id="mouse", pid=MOUSE, vexo=None, usages=((0xFF43, 0x0202),), **members):
    entry = {"id": entry_id, "kind": "hid", "vendor_id": MAKER, "product_id": pid, "ports": [2],
             "serial": "SN-1", "usages": [list(u) for u in usages], "report_size": 20,
             "personality": "vexo", "vexo": vexo or {}}
    entry.update(members)
    return entry


class VexoUpdaterCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        local = os.path.join(self.root, "local", "cadro")
        os.makedirs(os.path.join(local, "Updates"))
        with open(os.path.join(local, "cadro-features.cfg"), "w") as f:
            f.write("fwu_time_percent = 2\n")
        app = os.path.join(self.root, "apps", "Cadro.app", "Contents", "MacOS", "Cadro")
        os.makedirs(os.path.dirname(app))
        open(app, "w").close()
        self.updates = os.path.join(local, "Updates")
        self.emulator = None

    def tearDown(self):
        if self.emulator:
            self.emulator.stop()
        shutil.rmtree(self.root)

    def start(self, devices):
        self.emulator = Emulator(self.root, devices)

    def firmware(self, name, content):
        path = os.path.join(self.updates, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def log_text(self):
        with open(os.path.join(self.root, "u.log"), "rb") as f:
            return f.read().decode()

    def run_updater(self, *args, timeout=120):
        out_r, out_w = os.pipe()
        watch_r, watch_w = os.pipe()
        argv = [UPDATER] + [str(out_w) if a == "W" else str(watch_r) if a == "R" else a for a in args]
        argv = [os.path.join(self.root, "u.log") if a == "L" else a for a in argv]
        env = dict(os.environ, CADRO_ROOT=self.root)
        if self.emulator:
            env["CADRO_DEVICE_BUS"] = self.emulator.bus
        process = subprocess.Popen(argv, pass_fds=(out_w, watch_r), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=env, cwd=self.root)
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

    def update(self, target, firmware):
        return self.run_updater("-u", "-t", target, "-f", firmware, "-o", "W", "-i", "R", "-l", "L")


class VersionTest(VexoUpdaterCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v", "-o", "W")
        self.assertEqual(r.raw, b'{ "version": "1.2.2" }\n')
        self.assertEqual(r.status, 0)

    def test_a_target_too_short_to_parse(self):
        r = self.run_updater("-v", "-t", "12345678")
        self.assertEqual(r.stderr, b"> Could not parse device target id: 12345678\n")
        self.assertEqual(r.status, 1)

    def test_an_absent_device(self):
        self.start([])
        r = self.run_updater("-v", "-t", "%04X_%04X_SN-1" % (MAKER, MOUSE), "-o", "W", "-i", "R")
        self.assertIn("> Could not detect the device", r.of("stderr"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))

    def test_a_devices_main_entity(self):
        # The flagged main entity wins over the first; the other type is passed over.
        self.start([vexo_mouse(vexo={"info": {"entities": [
            {"type": 0, "prefix": "RBM", "number": "0502", "build": "0027"},
            {"type": 5, "prefix": "SFT", "number": "0909", "build": "0909"},
            {"type": 0, "prefix": "RBM", "number": "1234", "build": "0102", "flag": True}]}})])
        r = self.run_updater("-v", "-t", "%04X_%04X_SN-1" % (MAKER, MOUSE), "-o", "W", "-i", "R", "-l", "L")
        self.assertEqual(r.of("version"), ["12.34.258"], self.log_text())
        self.assertEqual(r.status, 0)


if __name__ == "__main__":
    unittest.main()
