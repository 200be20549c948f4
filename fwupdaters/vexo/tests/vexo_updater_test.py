"""VexoUpdater as its parent runs it: the program with the write end of one pipe after -o and
the read end of another after -i, against emulated Vexo devices in the device emulator run as
a process; every line on the pipe is JSON."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import updater_harness  # noqa: E402

UPDATER = os.environ["VEXO_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]

MAKER = 0x2B9A
MOUSE = 0xC0DE
MARKER = b"DFU".hex()
SW_ID = 10

# One vendor collection with the short (0x10) and long (0x11) Vexo reports: normal mode on
# 0xFF43/0x0202.
DEVICE_DESCRIPTOR = "0643ff0a0202a1018510750895061500" "26ff000901810009019100" "85119513090181000901" "9100c0"
# The same reports on 0xFF00/2, where a device in DFU mode is looked for.
DFU_DESCRIPTOR = "0600ff0a0200a1018510750895061500" "26ff000901810009019100" "85119513090181000901" "9100c0"


class Emulator(updater_harness.Emulator):
    """The updaters' shared emulator process (stopped, or killed, however a case ends, and ended
    with the test process that started it), with the Vexo messages and the firmware dump."""

    def __init__(self, folder, devices, bluetooth=None):
        super().__init__(folder, devices, EMULATOR, bluetooth=bluetooth)

    def messages(self):
        """The Vexo messages the host wrote, in order: [feature index, function << 4 | sw id,
        parameters...] as bytes (the long report without its id and device index)."""
        out = []
        for r in self.requests("hid_output"):
            data = bytes.fromhex(r["data"])
            if len(data) == 20 and data[0] == 0x11:
                out.append(data[2:])
        return out

    def dump(self, device, path):
        answer = self.command({"cmd": "personality", "device": device, "action": "dump_firmware", "file": path})
        if not answer.get("ok"):
            return None
        with open(path, "rb") as f:
            return f.read()


class Run(updater_harness.Run):
    """The harness's run of the channel, with the program's own standard output and error."""

    def __init__(self, status, raw, stdout, stderr):
        super().__init__(status, raw)
        self.stdout = stdout
        self.stderr = stderr


def vexo_mouse(entry_id="mouse", pid=MOUSE, vexo=None, **members):
    entry = {"id": entry_id, "kind": "hid", "vendor_id": MAKER, "product_id": pid, "ports": [2],
             "serial": "SN-1", "report_descriptor": DEVICE_DESCRIPTOR, "reboot_ms": 10,
             "personality": "vexo", "vexo": vexo or {}}
    entry.update(members)
    return entry


def to_feature(messages, index, function=None):
    """The messages of one feature index (and function), as (function, parameters)."""
    out = []
    for m in messages:
        if m[0] == index and (m[1] & 0x0F) == SW_ID and (function is None or m[1] >> 4 == function):
            out.append((m[1] >> 4, m[2:]))
    return out


class Spawned:
    """An updater running in the background, its pipe read line by line."""

    def __init__(self, process, out_r, watch_w):
        self.process = process
        self.watch_w = watch_w
        self.messages = []
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, args=(out_r,))
        self.reader.start()

    def _read(self, out_r):
        with os.fdopen(out_r, "rb") as pipe:
            for line in pipe:
                with self.lock:
                    self.messages.append(json.loads(line))
                    self.lock.notify_all()

    def wait_for(self, predicate, timeout=60):
        with self.lock:
            return self.lock.wait_for(lambda: any(predicate(m) for m in self.messages), timeout)

    def hang_up(self):
        os.close(self.watch_w)
        self.watch_w = None

    def finish(self, timeout=120):
        stdout, stderr = self.process.communicate(timeout=timeout)
        self.reader.join()
        if self.watch_w is not None:
            os.close(self.watch_w)
            self.watch_w = None
        return self.process.returncode, stdout, stderr

    def stop(self):
        """However the case ended: the parent goes away, and a program that outlives that is
        killed."""
        if self.watch_w is not None:
            self.hang_up()
        try:
            self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
        self.reader.join()


class VexoUpdaterCase(unittest.TestCase):
    time_percent = 2

    def setUp(self):
        self.root = tempfile.mkdtemp()
        local = os.path.join(self.root, "local", "cadro")
        os.makedirs(os.path.join(local, "Updates"))
        with open(os.path.join(self.root, "local", "cadro-features.cfg"), "w") as f:
            f.write("fwu_time_percent = %d\n" % self.time_percent)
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
        if self.emulator:
            self.emulator.stop()
        self.emulator = Emulator(self.root, devices)

    def firmware(self, name, content):
        path = os.path.join(self.updates, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def log_text(self):
        with open(os.path.join(self.root, "u.log"), "rb") as f:
            return f.read().decode()

    def spawn(self, *args):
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
        spawned = Spawned(process, out_r, watch_w)
        self.addCleanup(spawned.stop)
        return spawned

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
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        finally:
            os.close(watch_w)
        reader.join()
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


TARGET = "%04X_%04X_SN-1" % (MAKER, MOUSE)


class PacketTransferTest(VexoUpdaterCase):
    """A mouse with 00C2 that restarts into DFU mode as product id + 1 on 0xFF00/2, where it
    offers 00D0 at index 2 and asks for the image packet by packet."""

    # Detection looks for the device for a second (five attempts): room for the emulator's
    # re-enumeration on a loaded machine.
    time_percent = 20

    def mouse(self, dfu=None, control=None):
        vexo = {"features": ["0003", "00C2"], "dfu": dict({"image_size": 33}, **(dfu or {})),
                "version_after_update": {"number": "0600", "build": "0001"}}
        if control:
            vexo["dfu_control"] = control
        self.start([vexo_mouse(vexo=vexo)])

    def test_an_image_of_17_bytes_goes_as_start_and_two_packets_then_the_restart(self):
        self.mouse()
        image = bytes(range(0xA0, 0xB1))
        r = self.update(TARGET, self.firmware("raw.bin", image))
        self.assertEqual((r.status, r.of("result")), (0, [0]), self.log_text())
        self.assertIn("> Start DFU process for target id: " + TARGET, r.of("stdout"))
        progress = r.of("progress")
        self.assertEqual(progress, sorted(progress))
        self.assertEqual(progress[-1], 100)
        messages = self.emulator.messages()
        start = to_feature(messages, 2, 1)[0]
        self.assertEqual(start[1][:7].hex(), "01000000" + MARKER)
        after_start = messages[messages.index(next(m for m in messages if m[0] == 2 and m[1] >> 4 == 1)) + 1:]
        transfer = [(f, p) for f, p in to_feature(after_start, 2)]
        self.assertEqual([f for f, _ in transfer], [4, 1, 2, 5])
        self.assertEqual(transfer[0][1][:16], image[:16])
        self.assertEqual(transfer[1][1][:16], image[16:17] + bytes(15))
        self.assertEqual(transfer[2][1], bytes(16))  # byte 32 and the report's padding
        self.assertEqual(transfer[3][1][:1], b"\xff")
        self.assertEqual(self.emulator.dump("mouse", os.path.join(self.root, "dump.bin")), image + bytes(16))
        # Back in normal mode with the new version, once the device has come back.
        deadline = time.monotonic() + 30
        while True:
            v = self.run_updater("-v", "-t", TARGET, "-o", "W", "-i", "R")
            if v.status == 0 or time.monotonic() > deadline:
                break
        self.assertEqual(v.of("version"), ["6.0.1"])

    def test_packet_functions_follow_the_packet_number(self):
        self.mouse(dfu={"image_size": 16 * 9 + 1})
        image = bytes((i * 5) % 256 for i in range(16 * 9))
        r = self.update(TARGET, self.firmware("raw.bin", image))
        self.assertEqual(r.of("result"), [0], self.log_text())
        messages = self.emulator.messages()
        start_at = next(i for i, m in enumerate(messages) if m[0] == 2 and m[1] >> 4 == 1)
        functions = [f for f, _ in to_feature(messages[start_at + 1:], 2)]
        self.assertEqual(functions, [4] + [(p + 1) % 4 for p in range(9)] + [5])
        self.assertEqual(self.emulator.dump("mouse", os.path.join(self.root, "d.bin")), image + bytes(1))

    def test_an_image_of_one_packet(self):
        # 16 bytes: one packet, which carries the single zero fill byte at offset 16.
        self.mouse(dfu={"image_size": 17})
        image = bytes(range(0x10, 0x20))
        r = self.update(TARGET, self.firmware("raw.bin", image))
        self.assertEqual(r.of("result"), [0], self.log_text())
        messages = self.emulator.messages()
        start_at = next(i for i, m in enumerate(messages) if m[0] == 2 and m[1] >> 4 == 1)
        self.assertEqual([f for f, _ in to_feature(messages[start_at + 1:], 2)], [4, 1, 5])
        self.assertEqual(self.emulator.dump("mouse", os.path.join(self.root, "d.bin")), image + bytes(1))

    def test_faults_of_the_device(self):
        cases = [
            ({"status_at_packet": {"packet": -1, "status": 4}}, "> Error on DFU update: 4", True),
            ({"repeat_packet": 0, "image_size": 1000}, "> Sending data packet timeout", True),
            ({"wait_at_packets": [0], "no_event": True}, "> Timeout on waiting status event", True),
        ]
        for dfu, line, restarted in cases:
            with self.subTest(line=line):
                self.tearDown()
                self.setUp()
                self.mouse(dfu=dfu)
                r = self.update(TARGET, self.firmware("raw.bin", bytes(range(48))))
                self.assertEqual((r.status, r.of("result")), (1, [1]))
                self.assertIn(line, r.of("stderr"))
                messages = self.emulator.messages()
                start_at = next(i for i, m in enumerate(messages) if m[0] == 2 and m[1] >> 4 == 1)
                last = to_feature(messages[start_at + 1:], 2)[-1]
                self.assertEqual((last[0], last[1][:1]), (5, b"\xff"))

    def test_a_wait_answered_by_an_event_goes_on(self):
        self.mouse(dfu={"wait_at_packets": [0, 1], "image_size": 33})
        r = self.update(TARGET, self.firmware("raw.bin", bytes(range(17))))
        self.assertEqual(r.of("result"), [0], self.log_text())

    def test_dfu_mode_not_available(self):
        self.mouse(control={"unavailable": True})
        r = self.update(TARGET, self.firmware("raw.bin", bytes(17)))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertEqual(r.of("stderr"), ["> DFU mode is not available",
                                          "> Could not detect the device in DFU mode for target id: " + TARGET])
        self.assertEqual(to_feature(self.emulator.messages(), 2, 1), [])


class PowerCycleTest(VexoUpdaterCase):
    """A mouse with 00C3: the user is asked to power-cycle it, which the test does."""

    time_percent = 10

    def mouse(self, action, timeout):
        # 00C3 leaves the ids alone: the device comes back under its own product id.
        self.start([vexo_mouse(vexo={"features": ["0003", "00C3"], "dfu": {"image_size": 33},
                                     "dfu_control": {"timeout": timeout, "action": action},
                                     "dfu_identity": {"product_id": MOUSE, "report_descriptor": DFU_DESCRIPTOR}})])

    def test_the_prompt_then_the_power_cycle_then_the_update(self):
        self.mouse(1, 20)
        u = self.spawn("-u", "-t", TARGET, "-f", self.firmware("raw.bin", bytes(17)), "-o", "W", "-i", "R", "-l", "L")
        self.assertTrue(u.wait_for(lambda m: m.get("progress") == -2))
        self.assertEqual(self.emulator.command({"cmd": "personality", "device": "mouse", "action": "power_cycle"})["ok"],
                         True)
        status, _, _ = u.finish()
        stdout = [m["stdout"] for m in u.messages if "stdout" in m]
        self.assertEqual(stdout[stdout.index("> Please turn off and turn on the device."):][:2],
                         ["> Please turn off and turn on the device.", "> Timeout: 20 sec"])
        self.assertEqual(([m["result"] for m in u.messages if "result" in m], status), ([0], 0), self.log_text())
        set_request = to_feature(self.emulator.messages(), 2, 1)[0]
        self.assertEqual(set_request[1][:7].hex(), "01000000" + MARKER)

    def test_actions_and_their_prompts(self):
        keys = "> Please turn off and turn on the device, with up to three simultaneous standard-keyboard keys pressed."
        buttons = "> Please turn off and turn on the device, with up to three simultaneous mouse buttons pressed."
        cases = [(2, 20, -3, "20 sec", [keys, "> Timeout: 20 sec"]), (3, 20, -3, "20 sec", [buttons, "> Timeout: 20 sec"]),
                 (0, 60, None, "5 sec", [])]
        for action, timeout, code, detection, prompt in cases:
            with self.subTest(action=action):
                self.tearDown()
                self.setUp()
                self.mouse(action, timeout)
                r = self.update(TARGET, self.firmware("raw.bin", bytes(17)))
                self.assertEqual([p for p in r.of("progress") if p < 0], [code] if code else [])
                self.assertEqual([line for line in r.of("stdout") if "Please" in line or "Timeout" in line], prompt)
                self.assertIn("[Adapter] Detect device in DFU mode with timeout: " + detection, self.log_text())

def dfu_file(blocks, entity="0", magic="0x0A0b", extra_items=()):
    contents = list(extra_items) + [{"entity": entity, "payload": "main", "magicStr": magic, "build": "x"}]
    return json.dumps({"contents": contents,
                       "payloads": {"main": {"blocks": [{"data": b.hex()} for b in blocks]}}}).encode()


class ResumableTransferTest(VexoUpdaterCase):
    """A mouse that offers 00D1 (index 2) in normal mode and can be forced into DFU mode: it is
    updated as it is, without a switch."""

    def mouse(self, dfu=None, functions=(), entities=None):
        vexo = {"features": ["0003", "00D1"], "dfu": dict({"image_size": 20, "block_packets": 2}, **(dfu or {})),
                "functions": list(functions)}
        if entities:
            vexo["info"] = {"entities": entities}
        self.start([vexo_mouse(vexo=vexo)])

    def dfu_state(self):
        return self.emulator.command({"cmd": "personality", "device": "mouse", "action": "dfu_state"})["dfu"]

    def test_a_block_of_20_bytes_goes_as_16_and_4(self):
        self.mouse()
        block = bytes(range(0x30, 0x44))
        r = self.update(TARGET, self.firmware("fw.json", dfu_file([block])))
        self.assertEqual((r.status, r.of("result")), (0, [0]), self.log_text())
        self.assertIn("> Start DFU process on entity: 0 for target id: " + TARGET, r.of("stdout"))
        self.assertEqual(r.of("progress")[-1], 100)
        calls = to_feature(self.emulator.messages(), 2)
        self.assertEqual(calls[0][0], 0)  # the capabilities: forcible, so no switch
        start = [p for f, p in calls if f == 1]
        self.assertEqual(start[0][:3], b"\x00\x0a\x0b")
        data = [p for f, p in calls if f == 4]
        self.assertEqual([data[0][:16], data[1][:4]], [block[:16], block[16:]])
        self.assertEqual([f for f, _ in calls][-1], 3)  # the apply ends it
        self.assertEqual(self.emulator.dump("mouse", os.path.join(self.root, "d.bin")), block)

    def test_waits_are_honoured(self):
        self.mouse(dfu={"image_size": 64, "block_packets": 2, "wait_at_blocks": [1], "wait_ms": 300})
        blocks = [bytes(range(i * 32, i * 32 + 32)) for i in range(2)]
        r = self.update(TARGET, self.firmware("fw.json", dfu_file(blocks)))
        self.assertEqual(r.of("result"), [0], self.log_text())
        self.assertIn("[Adapter] Postpone data transfer for: ", self.log_text())
        self.assertEqual(self.emulator.dump("mouse", os.path.join(self.root, "d.bin")), b"".join(blocks))

    def test_a_run_that_ends_is_resumed_at_the_block_the_device_names(self):
        self.mouse(dfu={"image_size": 512, "block_packets": 4, "transfer_delay_ms": 40})
        blocks = [bytes((b * 64 + i) % 256 for i in range(64)) for b in range(8)]
        firmware = self.firmware("fw.json", dfu_file(blocks))
        first = self.spawn("-u", "-t", TARGET, "-f", firmware, "-o", "W", "-i", "R", "-l", "L")
        self.assertTrue(first.wait_for(lambda m: m.get("progress", 0) >= 30))
        first.hang_up()
        status, _, _ = first.finish()
        self.assertEqual(status, 1)
        self.assertEqual([m for m in first.messages if "result" in m], [])
        # The packets the first run had sent are all taken before the device's state is read:
        # its bus connection is closed only after them.
        deadline = time.monotonic() + 30
        while self.emulator.command({"cmd": "clients"})["clients"] != 0:
            self.assertLess(time.monotonic(), deadline, "the first run's bus connection stayed open")
            time.sleep(0.01)
        # The device answers each packet late, and an answer goes to whoever has the device open
        # when it is due. The second run starts once the answer to the first run's last packet has
        # gone: taken by the second run as the answer to its own first packet (the same feature,
        # function and software id), it would make that run send the next packet twice.
        while self.dfu_state()["answers_due"] != 0:
            self.assertLess(time.monotonic(), deadline, "the device's late answers never came")
            time.sleep(0.005)
        # The log file got what was logged before the watchdog ended the program.
        last = max(m["progress"] for m in first.messages if "progress" in m)
        self.assertIn("[Adapter] Progress: %d%%\n" % last, self.log_text())
        state = self.dfu_state()
        self.assertGreater(state["block"], 0)
        self.emulator.command({"cmd": "requests", "clear": True})
        before = len(self.emulator.messages())
        r = self.update(TARGET, firmware)
        self.assertEqual(r.of("result"), [0], self.log_text())
        data = [p for f, p in to_feature(self.emulator.messages()[before:], 2) if f == 4]
        self.assertEqual(data[0][:16], blocks[state["block"]][:16])
        self.assertLess(len(data), 32)
        self.assertEqual(self.emulator.dump("mouse", os.path.join(self.root, "d.bin")), b"".join(blocks))

    def test_failures_and_their_lines(self):
        block = bytes(20)
        cases = [
            ("a 16-byte identifier", {}, (), "0x" + "11" * 16, "> Could not start DFU"),
            ("start code 0, then status 9", {"start_code": 0, "status_code": 9}, (), "0x0A0b",
             "> Running DFU failed with error: no status"),
            ("an error answer to apply", {}, ({"feature": "00d1", "function": 3, "error": 5},), "0x0A0b",
             "> Could not apply DFU with error: 5"),
            # The device asks for a second block the file does not have.
            ("a block past the file's", {"image_size": 40, "block_packets": 2}, (), "0x0A0b",
             "> Block id out of the range"),
        ]
        for name, dfu, functions, magic, line in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.mouse(dfu=dfu, functions=functions)
                r = self.update(TARGET, self.firmware("fw.json", dfu_file([block], magic=magic)))
                self.assertEqual((r.status, r.of("result")), (1, [1]), self.log_text())
                self.assertIn(line, r.of("stderr"))

    def test_an_apply_that_times_out_still_counts(self):
        self.mouse(functions=({"feature": "00d1", "function": 3, "silent": True},))
        r = self.update(TARGET, self.firmware("fw.json", dfu_file([bytes(20)])))
        self.assertEqual((r.status, r.of("result")), (0, [0]), self.log_text())

    def test_a_file_without_the_entity(self):
        # The main entity is the device's second; the file names it as a number, not a text.
        self.mouse(dfu={"entity": 1}, entities=[{"type": 5, "prefix": "SFT"}, {"type": 0, "prefix": "RBM"}])
        r = self.update(TARGET, self.firmware("fw.json", dfu_file([bytes(20)], entity=1)))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertRegex(self.log_text(), r"\d\d:\d\d:\d\d Error   \[Adapter\] No 'payload' found for entity: 1\n")
        self.assertEqual([line for line in r.of("stderr") if line.startswith("> ")], [])

ZINTRA = 0xA301
PLEXOR = 0xA401


def receiver_descriptor(usage):
    return ("0600ff09%02xa1018510750895061500" % usage) + "26ff000901810009019100" + "851195130901810009019100c0"


def receiver(name, pid, spec):
    """A receiver's two interfaces: the parent (0xFF00/1, short reports) and the child
    (0xFF00/2, long reports, where the paired devices' traffic runs)."""
    base = {"kind": "hid", "vendor_id": MAKER, "product_id": pid, "serial": "RX0001", "ports": [4],
            "personality": "vexo_receiver", "reboot_ms": 10}
    parent = dict(base, id=name, report_descriptor=receiver_descriptor(1),
                  vexo_receiver=dict({"receiver": name, "interface": "parent"}, **spec))
    child = dict(base, id=name + "_child", report_descriptor=receiver_descriptor(2),
                 vexo_receiver={"receiver": name, "interface": "child"})
    return [parent, child]


DFU_DEVICE = {"features": ["0003"], "dfu_mode": True, "dfu": {"image_size": 33}}


class ReceiverTest(VexoUpdaterCase):
    time_percent = 20
    def version(self, target):
        return self.run_updater("-v", "-t", target, "-o", "W", "-i", "R", "-l", "L")

    def test_a_zintra_receivers_main_entity_at_index_2(self):
        self.start(receiver("zn", ZINTRA, {"entities": ["0501020304", "0699999999", "0012340056"]}))
        r = self.version("%04X_%04X_RX0001" % (MAKER, ZINTRA))
        self.assertEqual((r.status, r.of("version")), (0, ["12.34.56"]), self.log_text())
        self.assertIn("[DONGLE] [2b9a:a301:ff00:RX0001] Detected Zintra dongle device", self.log_text())

    def test_validation_goes_on_after_two_pauses(self):
        # The default main entity: bytes 0x12, 0x05, 0x00, 0x43.
        self.start(receiver("zn", ZINTRA, {"validation_misses": 2}))
        r = self.version("%04X_%04X_RX0001" % (MAKER, ZINTRA))
        self.assertEqual((r.status, r.of("version")), (0, ["12.5.43"]), self.log_text())
        self.assertEqual(self.log_text().count("Read internal failed by timeout!"), 2)
        reads = [q for q in self.emulator.requests("hid_output") if bytes.fromhex(q["data"])[:4] == b"\x10\xff\x81\x00"]
        self.assertEqual(len(reads), 3)

    def test_a_plexor_receivers_version(self):
        self.start(receiver("px", PLEXOR, {"technology": "plexor", "firmware": [0x0102, 0x0304]}))
        r = self.version("%04X_%04X_RX0001" % (MAKER, PLEXOR))
        self.assertEqual((r.status, r.of("version")), (0, ["1.2.772"]), self.log_text())
        self.assertIn("Could not find Main application entity!", self.log_text())

    def test_a_zintra_receiver_is_switched_through_its_dfu_control_and_updated(self):
        self.start(receiver("zn", ZINTRA, {"dfu": {"timeout": 10, "action": 0, "product_id": 0xA311,
                                                   "vexo": DFU_DEVICE}}))
        image = bytes(range(1, 18))
        r = self.update("%04X_%04X_RX0001" % (MAKER, ZINTRA), self.firmware("raw.bin", image))
        self.assertEqual((r.status, r.of("result")), (0, [0]), self.log_text())
        control = [bytes.fromhex(q["data"]) for q in self.emulator.requests("hid_output")
                   if bytes.fromhex(q["data"])[:4] == b"\x11\xff\x82\xf5"]
        self.assertEqual([c[4:11] for c in control], [b"\x01\x00\x00\x00ZDF"])
        self.assertIn("[Adapter] Detect device in DFU mode with timeout: 10 sec", self.log_text())
        self.assertEqual(self.emulator.dump("zn", os.path.join(self.root, "d.bin")), image + bytes(16))

    def test_a_receiver_named_by_its_path_is_found_again_under_its_dfu_product_id(self):
        # The bootloader comes as another node (another path): only the receiver's own product
        # id, looked up in the DFU table, leads to it.
        bootloader = {"id": "zn_boot", "kind": "hid", "vendor_id": MAKER, "product_id": 0xA311, "serial": "RX0001",
                      "ports": [4], "present": False, "reboot_ms": 10, "report_descriptor": DFU_DESCRIPTOR,
                      "personality": "vexo_receiver", "vexo_receiver": {"receiver": "zn", "interface": "dfu"}}
        self.start(receiver("zn", ZINTRA, {"dfu": {"timeout": 10, "action": 0, "node": "zn_boot",
                                                   "vexo": DFU_DEVICE}}) + [bootloader])
        image = bytes(range(1, 18))
        r = self.update("bus:hid/zn", self.firmware("raw.bin", image))
        self.assertEqual((r.status, r.of("result")), (0, [0]), self.log_text())
        self.assertEqual(self.emulator.dump("zn_boot", os.path.join(self.root, "d.bin")), image + bytes(16))
        opened = [q["device"] for q in self.emulator.requests("hid_open")]
        self.assertIn("zn_boot", opened)

    def test_a_receiver_that_asks_to_be_reconnected(self):
        self.start(receiver("zn", ZINTRA, {"dfu": {"timeout": 10, "action": 1, "product_id": 0xA311,
                                                   "vexo": DFU_DEVICE}}))
        r = self.update("%04X_%04X_RX0001" % (MAKER, ZINTRA), self.firmware("raw.bin", bytes(17)))
        self.assertEqual((r.status, r.of("result")), (0, [0]), self.log_text())
        self.assertEqual(r.of("stdout")[:2], ["> Please disconnect and connect the device.", "> Timeout: 10 sec"])
        self.assertEqual([p for p in r.of("progress") if p < 0], [-2])

    def test_a_plexor_receiver_is_switched_through_its_dfu_register(self):
        self.start(receiver("px", PLEXOR, {"technology": "plexor", "dfu": {"product_id": 0xA411, "vexo": DFU_DEVICE}}))
        r = self.update("%04X_%04X_RX0001" % (MAKER, PLEXOR), self.firmware("raw.bin", bytes(17)))
        self.assertEqual((r.status, r.of("result")), (0, [0]), self.log_text())
        entry = [bytes.fromhex(q["data"]) for q in self.emulator.requests("hid_output")
                 if bytes.fromhex(q["data"])[:4] == b"\x10\xff\x80\xf0"]
        self.assertEqual([e[4:7] for e in entry], [b"PDF"])

    def test_a_paired_device_through_the_tunnel(self):
        slot = {"slot": 1, "id": 0x4071, "name": "Mouse",
                "vexo": {"info": {"entities": [{"type": 0, "prefix": "RBM", "number": "0304", "build": "0005"}]}}}
        self.start(receiver("zn", ZINTRA, {"slots": [slot]}))
        r = self.version("%04X_%04X_RX0001:1" % (MAKER, ZINTRA))
        self.assertEqual((r.status, r.of("version")), (0, ["3.4.5"]), self.log_text())
        # The connection's long reports leave with the slot's index 2 in place of 0xFF; the
        # answers came back as the device's own (the version was read).
        indexes = {bytes.fromhex(q["data"])[1] for q in self.emulator.requests("hid_output")
                   if bytes.fromhex(q["data"])[0] == 0x11}
        self.assertEqual(indexes, {0x02})

    def test_no_device_and_a_receiver_name_probes_every_row_five_times(self):
        self.start([])
        r = self.update("Zintra USB Receiver", self.firmware("raw.bin", bytes(17)))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        log = self.log_text()
        for pid in ("a311", "a322", "a411"):
            self.assertEqual(log.count("[HIDDevice] Device not found [vid: 2b9a, pid: %s, usage_page: ff00, usage: 0001" % pid),
                             5, log)
        self.assertIn("> Device not detected or already in DFU mode", r.of("stdout"))

SERVICE_A = "00010000-0000-1000-8000-0000000018D1"
CHARACTERISTIC_A = "00010001-0000-1000-8000-0000000018D1"
SERVICE_B = "00050000-0000-1000-8000-0000000018D1"
CHARACTERISTIC_B = "00050001-0000-1000-8000-0000000018D1"


class GattTest(VexoUpdaterCase):
    """A Vexo mouse the system has connected over Bluetooth LE, reached through the vendor
    characteristic of service A or B. At the updater's own times: the emulated peripheral's
    connection is waited for its whole second, not for a fiftieth of it, which a busy machine
    can miss."""

    time_percent = 100

    def ble_mouse(self, identifier, service, characteristic):
        entry = {"id": "ble", "kind": "ble", "identifier": identifier, "personality": "vexo",
                 "services": [{"uuid": service, "characteristics": [characteristic]}],
                 "vexo": {"features": ["0003", "00D1"], "dfu": {"image_size": 20, "block_packets": 2}}}
        self.emulator = Emulator(self.root, [entry], bluetooth={"state": 5, "authorization": 3})

    def test_a_peripheral_named_by_its_identifier_is_updated_through_00d1(self):
        for service, characteristic in [(SERVICE_A, CHARACTERISTIC_A), (SERVICE_B, CHARACTERISTIC_B)]:
            with self.subTest(service=service):
                self.tearDown()
                self.setUp()
                self.ble_mouse("5C1F0B2E-0001-4000-8000-00000000A001", service, characteristic)
                block = bytes(range(0x60, 0x74))
                r = self.update("5c1f0b2e-0001-4000-8000-00000000a001", self.firmware("fw.json", dfu_file([block])))
                self.assertEqual((r.status, r.of("result")), (0, [0]), self.log_text())
                self.assertIn("[Gatt Device] Connection established", self.log_text())
                writes = self.emulator.requests("gatt_write")
                self.assertTrue(writes)
                self.assertEqual({w["characteristic"].upper() for w in writes}, {characteristic})
                self.assertEqual(self.emulator.dump("ble", os.path.join(self.root, "d.bin")), block)

    def test_an_address_is_taken_as_the_peripherals_identifier(self):
        self.ble_mouse("aa-bb-cc-dd-ee-ff", SERVICE_A, CHARACTERISTIC_A)
        r = self.run_updater("-v", "-t", "AA:BB:CC:DD:EE:FF", "-o", "W", "-i", "R", "-l", "L")
        self.assertEqual((r.status, r.of("version")), (0, ["1.0.1"]), self.log_text())


if __name__ == "__main__":
    unittest.main()
