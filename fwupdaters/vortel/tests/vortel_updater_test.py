"""VortelUpdater as its parent runs it: the program with the write end of one pipe after -o and
the read end of another after -i, against emulated Vortel devices in the device emulator run as
a process; every line on the pipe is JSON."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

UPDATER = os.environ["VORTEL_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]

MAKER = 0x2B9A
HOLLIN = 0x0A10
DONGLE = 0x0A30
LOG_LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (Error  |Warning|Info   |Debug  ) ")


class Emulator:
    def __init__(self, folder, devices):
        self.folder = folder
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

    def captured(self, key):
        return [m[key] for m in self.messages if key in m]


def hid_entry(entry_id, pid, serial, vortel, usages=(0xFFA0, 0x0001), tag_report=None):
    return {"id": entry_id, "kind": "hid", "vendor_id": MAKER, "product_id": pid, "ports": [3], "serial": serial,
            "usages": [list(usages)], "report_size": 63, "personality": "vortel", "vortel": vortel}


def headset(tag, firmware, hardware="2001000000", functions=()):
    return {"tag": tag, "features": [{"id": "0100"}, {"id": "010A"}],
            "info": {"hardware": hardware, "serial": "SER", "firmware": firmware},
            "functions": list(functions)}


class VortelUpdaterCase(unittest.TestCase):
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

    def run_updater(self, *args, timeout=120):
        out_r, out_w = os.pipe()
        watch_r, watch_w = os.pipe()
        argv = [UPDATER] + [str(out_w) if a == "W" else str(watch_r) if a == "R" else a for a in args]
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


class VersionTest(VortelUpdaterCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v", "-o", "W")
        self.assertEqual(r.raw, b'{ "version": "1.2.33" }\n')
        self.assertEqual(r.status, 0)

    def test_a_wired_headsets_components(self):
        # Main 1.2 build 0x0304; component 5 (its build shown as two bytes) 3.4 build 0x0506.
        self.start([hid_entry("hollin", HOLLIN, "SER",
                              headset("5023", ["010203040000", "030405060001"], hardware="200100000000000002"))])
        log = os.path.join(self.root, "v.log")
        r = self.run_updater("-v", "-t", "010A_%04X_%04X_SER" % (MAKER, HOLLIN), "-o", "W", "-i", "R", "-l", log)
        with open(log, "rb") as f:
            text = f.read()
        self.assertEqual(r.of("version"), ["1.2.772 main_chip 3.4.5.6 audio_chip "], text)
        self.assertEqual(r.status, 0)


class DongleTest(VortelUpdaterCase):
    """A wireless headset behind its USB dongle: the headset's 0xFF53/0x0404 entry, and the
    dongle's own 0xFFA0/1 entry that answers its connection state."""

    dfu = {"chunk_size": 256, "preparation_time": 20}

    def setUp(self):
        super().setUp()
        vortel = {"tag": "22F1", "features": [{"id": "0100"}, {"id": "010A"}],
                  "info": {"hardware": "4001000000", "serial": "DGL1", "firmware": ["0102000a00"]},
                  "dfu": self.dfu}
        self.start([
            hid_entry("dongle_headset", DONGLE, "DGL1", vortel, usages=(0xFF53, 0x0404)),
            {"id": "dongle", "kind": "hid", "vendor_id": MAKER, "product_id": DONGLE, "ports": [3], "serial": "DGL1",
             "usages": [[0xFFA0, 0x0001]], "report_size": 6, "personality": "plenko_receiver"},
        ])
        self.image = bytes((i * 7 + 3) % 251 for i in range(5000))
        self.firmware = os.path.join(self.updates, "img.bin")
        with open(self.firmware, "wb") as f:
            f.write(self.image)
        self.target = "010A_%04X_%04X_DGL1" % (MAKER, DONGLE)

    def test_an_update_sends_the_padded_image_and_reports_progress_to_100(self):
        log = os.path.join(self.root, "u.log")
        r = self.run_updater("-u", "-t", self.target, "-f", self.firmware, "-o", "W", "-i", "R", "-l", log)
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        progress = r.of("progress")
        self.assertEqual(progress, sorted(progress))
        self.assertEqual(progress[-1], 100)
        dump = os.path.join(self.root, "dump.bin")
        self.assertTrue(self.emulator.command({"cmd": "personality", "device": "dongle_headset",
                                               "action": "dump_firmware", "file": dump})["ok"])
        with open(dump, "rb") as f:
            self.assertEqual(f.read(), self.image + b"\xff" * (256 - len(self.image) % 256))
        with open(log, "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[-1], b"")
        for line in lines[:-1]:
            self.assertRegex(line, LOG_LINE)


class StalledDongleTest(DongleTest):
    dfu = {"chunk_size": 256, "preparation_time": 20, "unanswered_chunks": True}

    def test_an_upload_the_device_never_takes_ends_after_five_resumptions_without_an_abort(self):
        r = self.run_updater("-u", "-t", self.target, "-f", self.firmware, "-o", "W", "-i", "R", timeout=200)
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        out = r.captured("stdout")
        self.assertEqual(out.count("Continuing upload from offset 0"), 5, out)
        self.assertIn("Uploading of the target file failed: -3", r.captured("stderr"))
        self.assertFalse([line for line in r.captured("stderr") if line.startswith("Abort")])
        state = self.emulator.command({"cmd": "personality", "device": "dongle_headset", "action": "dfu_state"})
        self.assertEqual(state["dfu"]["state"], 1, state)

    test_an_update_sends_the_padded_image_and_reports_progress_to_100 = None


class TargetTest(VortelUpdaterCase):
    def test_a_feature_no_updater_serves_is_tried_three_times(self):
        r = self.run_updater("-u", "-t", "0000_1234_5678_SER", "-o", "W", "-i", "R")
        out = r.captured("stdout")
        err = r.captured("stderr")
        self.assertEqual(out.count("> Feature 0000 VID 1234 PID 5678 identifier SER"), 1, out)
        self.assertEqual(err.count("> Unsupported feature id"), 3, err)
        self.assertIn("> Could not create updater, target id: 0000_1234_5678_SER", err)
        self.assertEqual(r.of("result"), [1])
        self.assertEqual(r.status, 1)

    def test_a_target_too_short_to_parse(self):
        r = self.run_updater("-u", "-t", "010A_2B9A_0A1", "-o", "W", "-i", "R")
        err = r.captured("stderr")
        self.assertIn("> Could not parse device target id: 010A_2B9A_0A1", err)
        self.assertFalse([line for line in r.captured("stdout") if line.startswith("> Feature")])
        self.assertEqual(r.of("result"), [1])

    def test_the_long_form_with_a_bridge_and_the_short_form(self):
        cases = [
            ("0000_2B9A_0A20__DK-1_aa-bb_cc", "> Feature 0000 VID 2B9A PID 0A20 identifier DK-1 bridge aa-bb_cc"),
            ("0000_00:1B:66:A0", "> Feature 0000 VID 0000 PID 0000 identifier 00:1B:66:A0"),
            ("0000_abcd_ef01_x", "> Feature 0000 VID ABCD PID EF01 identifier x"),
        ]
        for target, line in cases:
            r = self.run_updater("-u", "-t", target, "-o", "W", "-i", "R")
            self.assertIn(line, r.captured("stdout"), target)

    def test_a_field_without_a_hexadecimal_digit(self):
        r = self.run_updater("-u", "-t", "0000_zz9A_0A20_SER", "-o", "W", "-i", "R")
        self.assertIn("Can't convert to hex: zz9A", r.captured("stderr"))
        self.assertIn("> Could not parse device target id: 0000_zz9A_0A20_SER", r.captured("stderr"))


if __name__ == "__main__":
    unittest.main()
