#!/usr/bin/python3
"""libtarsk.so through its six exported functions, loaded with ctypes as the Tarsk updater binds
them, against the emulated Tarsk headset behind its dongle or over Bluetooth.

  tarsk_test.py NAME...   run the named tests (TarskTest.test_...)
The environment names the library (TARSK_LIBRARY), the emulator (TARSK_EMULATOR) and the
firmware fixtures (TARSK_FIXTURES).
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "fwupdaters", "testing"))
import updater_harness  # noqa: E402

LIBRARY = os.environ.get("TARSK_LIBRARY", "")
EMULATOR = os.environ.get("TARSK_EMULATOR", "")
FIXTURES = os.environ.get("TARSK_FIXTURES", "")
EXPORTS = {
    "_Z19aw_start_fwu_via_btPKcPvm", "_Z23aw_start_fwu_via_donglePKcPvm", "_Z28aw_set_event_callback_via_btPFviPvE",
    "_Z30aw_get_firmware_version_via_btPKcPhS1_Pt", "_Z32aw_set_event_callback_via_donglePFviPvE",
    "_Z34aw_get_firmware_version_via_donglePKcPhS1_Pt",
}
DONGLE_A = "1A7C_A101_SN1"
DONGLE_B = "1A7C_B201_SN2"
ADDRESS = "00:11:22:33:44:55"

# A process that loads the library on its main thread, makes one call and prints what came back.
DRIVER = r'''
import ctypes, json, sys
lib = ctypes.CDLL(sys.argv[1])
CB = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_void_p)
events = []
def on_event(event, data):
    events.append([event, ctypes.cast(data, ctypes.POINTER(ctypes.c_int)).contents.value if data else None])
callback = CB(on_event)
call = json.loads(sys.argv[2])
name = call["function"]
if name.startswith("start"):
    via = name.split("_")[1]
    getattr(lib, "_Z%d%s" % (len("aw_set_event_callback_via_" + via), "aw_set_event_callback_via_" + via) + "PFviPvE")(callback)
    data = open(call["file"], "rb").read() if call.get("file") else b""
    buf = ctypes.create_string_buffer(data, len(data)) if data else ctypes.create_string_buffer(4)
    fn = getattr(lib, "_Z23aw_start_fwu_via_donglePKcPvm" if via == "dongle" else "_Z19aw_start_fwu_via_btPKcPvm")
    fn.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_ulong]
    result = fn(call["id"].encode(), buf, len(data) if data else call.get("length", 0))
    out = {"result": result, "events": events}
else:
    via = name.split("_")[1]
    fn = getattr(lib, "_Z34aw_get_firmware_version_via_donglePKcPhS1_Pt" if via == "dongle" else "_Z30aw_get_firmware_version_via_btPKcPhS1_Pt")
    major, minor, build = ctypes.c_ubyte(7), ctypes.c_ubyte(7), ctypes.c_ushort(7)
    fn.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    result = fn(call["id"].encode(), ctypes.byref(major), ctypes.byref(minor), ctypes.byref(build))
    out = {"result": result, "version": [major.value, minor.value, build.value]}
sys.stdout.flush()
print("RESULT " + json.dumps(out), flush=True)
'''


def report_descriptor(report_id, input_bytes, output_bytes, feature_bytes=0):
    d = bytes([0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, report_id, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08])
    d += bytes([0x96]) + struct.pack("<H", input_bytes) + bytes([0x09, 0x01, 0x81, 0x02])
    d += bytes([0x96]) + struct.pack("<H", output_bytes) + bytes([0x09, 0x01, 0x91, 0x02])
    if feature_bytes:
        d += bytes([0x85, 6, 0x96]) + struct.pack("<H", feature_bytes) + bytes([0x09, 0x01, 0xB1, 0x02])
    return (d + bytes([0xC0])).hex()


def dongle(front="a", **headset):
    headset["front"] = front
    if front == "a":
        pid, serial, descriptor = 0xA101, "SN1", report_descriptor(8, 63, 126)
    else:
        pid, serial, descriptor = 0xB201, "SN2", report_descriptor(1, 63, 63, 63)
    return {"id": "dongle", "kind": "hid", "vendor_id": 0x1A7C, "product_id": pid, "serial": serial, "ports": [1],
            "report_descriptor": descriptor, "personality": "tarsk_headset", "reboot_ms": 300, "tarsk_headset": headset}


def spp_headset(**headset):
    # The serial-port record is cached only after an SDP query, which the link makes.
    return {"id": "headset", "kind": "bluetooth", "address": "00-11-22-33-44-55", "name": "Tarsk Buds",
            "serial_port": {"channel": 4, "needs_query": True}, "personality": "tarsk_headset", "reboot_ms": 300,
            "tarsk_headset": headset}


class Emulator(updater_harness.Emulator):
    def __init__(self, folder, devices):
        super().__init__(folder, devices, EMULATOR)

    def state(self, device):
        return self.command({"cmd": "personality", "device": device, "action": "state"})


class TarskTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tarsk-test-")
        local = os.path.join(self.root, "local")
        os.makedirs(local)
        with open(os.path.join(local, "cadro-features.cfg"), "w") as f:
            f.write("fwu_time_percent = 2\n")
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.work)
        self.emulator = None

    def tearDown(self):
        if self.emulator:
            self.emulator.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def serve(self, *devices):
        # A case that failed before stopping its emulator leaves it to this one to stop.
        if self.emulator:
            self.emulator.stop()
            self.emulator = None
        self.emulator = Emulator(self.root, list(devices))

    def call(self, timeout=600, **call):
        env = dict(os.environ, CADRO_ROOT=self.root)
        env.pop("CADRO_DEVICE_BUS", None)
        if self.emulator:
            env["CADRO_DEVICE_BUS"] = self.emulator.bus
        done = subprocess.run(["/usr/bin/python3", "-c", DRIVER, LIBRARY, json.dumps(call)], cwd=self.work, env=env,
                              capture_output=True, text=True, timeout=timeout)
        lines = done.stdout.splitlines()
        result = [l for l in lines if l.startswith("RESULT ")]
        self.assertEqual(len(result), 1, done.stdout + done.stderr)
        out = json.loads(result[0][len("RESULT "):])
        out["stdout"] = [l for l in lines if not l.startswith("RESULT ")]
        logs = [f for f in os.listdir(self.work) if f.startswith("zv_")]
        out["log"] = open(os.path.join(self.work, logs[0])).read() if logs else ""
        if os.environ.get("TARSK_TEST_VERBOSE"):
            print(out["log"][-int(os.environ["TARSK_TEST_VERBOSE"]):], file=sys.stderr)
        return out

    def fixture(self, name):
        return os.path.join(FIXTURES, name)

    def update_images(self):
        """The file's images as the headset must hold them, by name."""
        manifest = json.load(open(self.fixture("manifest.json")))["full_update.bin"]["images"]
        data = open(self.fixture("full_update.bin"), "rb").read()
        return {image["name"]: data[16 + 0x1000 * (k + 1):16 + 0x1000 * (k + 1) + image["length"]]
                for k, image in enumerate(manifest)}

    def packets(self, device="dongle"):
        return [bytes.fromhex(p) for p in self.emulator.state(device)["requests"]]

    def flash(self, device="dongle"):
        path = os.path.join(self.root, "flash.bin")
        answer = self.emulator.command({"cmd": "personality", "device": device, "action": "dump_firmware", "file": path})
        self.assertTrue(answer["ok"], answer)
        return open(path, "rb").read()

    # ---- refusals ----

    def test_exports_exactly_the_six_functions(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True, text=True, check=True).stdout
        self.assertEqual({line.split()[-1] for line in out.splitlines() if line.strip()}, EXPORTS)

    def test_refused_identifiers_and_no_dongle(self):
        out = self.call(function="start_dongle", id="zz_1_2", length=4)
        self.assertEqual(out["result"], -4)
        self.assertIn("Device ID Error", out["stdout"])
        self.assertEqual(out["stdout"][-1], "fwu_retcode: -4")
        self.assertNotIn(2, [e[0] for e in out["events"]])
        version = self.call(function="version_dongle", id="x")
        self.assertEqual((version["result"], version["version"]), (-1, [7, 7, 7]))
        out = self.call(function="start_dongle", id=DONGLE_A, file=self.fixture("full_update.bin"))
        self.assertEqual(out["result"], -2)
        self.assertIn("HID Not Found", out["stdout"])
        for address, code, text in (("00:11:22", -4, "BT Address Format Error"), (ADDRESS, -2, "BT Not Connected")):
            with self.subTest(address):
                out = self.call(function="start_bt", id=address, file=self.fixture("full_update.bin"))
                self.assertEqual(out["result"], code)
                self.assertIn(text, out["stdout"])

    def test_a_flagged_file_is_refused_before_any_request(self):
        # A file with a checksum that differs, and chained code images whose first piece cannot
        # hold its own header ("PXAT", "MC" at 24 and lengths of 0, cut short or whole).
        short = os.path.join(self.root, "short_chain.bin")
        with open(short, "wb") as f:
            f.write(bytes.fromhex("50584154") + bytes(20) + bytes.fromhex("4D430000"))
        whole = os.path.join(self.root, "empty_chain.bin")
        with open(whole, "wb") as f:
            f.write(bytes.fromhex("50584154") + bytes(20) + bytes.fromhex("4D43") + bytes(22))
        for path in (self.fixture("full_audio_flipped.bin"), short, whole):
            with self.subTest(os.path.basename(path)):
                self.serve(dongle())
                out = self.call(function="start_dongle", id=DONGLE_A, file=path, timeout=60)
                self.assertEqual(out["result"], -1)
                self.assertIn("-headset_file: format error", out["stdout"])
                self.assertEqual(out["stdout"][-1], "fwu_retcode: -1")
                self.assertEqual(self.packets(), [])
                self.assertLess(len(out["log"]), 20000, "a bounded log")

    # ---- the dongle's update ----

    def check_update(self, out, packets, block, chip_crc):
        self.assertEqual(out["result"], 0, "\n".join(out["stdout"]))
        progress = [e[1] for e in out["events"] if e[0] == 1]
        self.assertEqual(progress, sorted(set(progress)), "strictly rising")
        self.assertEqual([e for e in out["events"] if e[0] != 1], [[2, None]])
        self.assertEqual(out["events"][-1], [2, None])
        self.assertIn("Progress = ", out["log"])
        self.assertEqual(out["stdout"][-1], "fwu_retcode: 0")
        self.assertTrue(out["log"].rstrip("\n").endswith("fwu_retcode: 0"))
        images = self.update_images()
        # Per image: OTA mode, erase, load information, blocks, the chip's CRC, update.
        commands = [p[6] for p in packets if p[2] == 0x06]
        self.assertEqual(packets[-1][:2] + packets[-1][2:3], b"\x50\x41\x06")  # the probes after the reboot
        sequence = [p[3] for p in packets]
        expected_sequence = [(k % 0x80) + 1 for k in range(len(packets))]
        self.assertEqual(sequence, expected_sequence)
        power_off = [p for p in packets if p[2] == 0x07]
        self.assertEqual(len(power_off), 1)
        self.assertEqual(power_off[0][:3] + power_off[0][4:], bytes.fromhex("504107") + bytes.fromhex("03080002"))
        after = packets[packets.index(power_off[0]) + 1:]
        self.assertTrue(after and all(p[6] == 0x25 for p in after), "probes only after the power-off")
        writes = []
        for p in packets:
            if p[2] == 0x06 and p[6] == 0x36:
                writes.append(struct.unpack("<I", p[8:12])[0])
        order = ["CUST_DEFAULT", "DSP_PARAM", "DSP_CODE", "MCU_CODE"]
        self.assertEqual(writes, [len(images[n]) for n in order])
        mode = [p for p in packets if p[2] == 0x06 and p[6] == 0x30]
        self.assertTrue(all(p[4:] == bytes.fromhex("02003001") for p in mode))
        erase = [p for p in packets if p[2] == 0x06 and p[6] == 0x35]
        self.assertTrue(all(p[4:] == bytes.fromhex("010035") for p in erase))
        blocks = [p[7:] for p in packets if p[2] == 0x06 and p[6] == 0x37]
        self.assertTrue(all(len(b) == block for b in blocks))
        self.assertTrue(all(p[4:6] == struct.pack("<H", block + 1) for p in packets if p[2] == 0x06 and p[6] == 0x37))
        self.assertEqual(sum(1 for c in commands if c == chip_crc), 4)
        self.assertEqual(sum(1 for c in commands if c in (0x38, 0x3D) and c != chip_crc), 0)
        update = [p for p in packets if p[2] == 0x06 and p[6] == 0x39]
        self.assertTrue(all(p[4:] == bytes.fromhex("02003900") for p in update))
        self.assertEqual(self.flash(), b"".join(images[n] for n in order))
        load_info = [p for p in packets if p[2] == 0x06 and p[6] == 0x36]
        self.assertTrue(all(p[4:8] == bytes.fromhex("06003600") and len(p) == 12 for p in load_info))
        # Each image's blocks carry it whole, the last one filled with FF.
        at = 0
        for n in order:
            count = -(-len(images[n]) // block)
            sent = b"".join(blocks[at:at + count])
            at += count
            self.assertEqual(sent, images[n] + b"\xff" * (count * block - len(images[n])), n)
        self.assertEqual(at, len(blocks))

    def test_class_a_dongle_updates_in_the_chips_order(self):
        for chip, crc in ((0x02795555, 0x3D), (0x01234567, 0x38)):
            with self.subTest(chip=hex(chip)):
                self.serve(dongle(chip_id=chip, versions={"MC": 0x01020304}))
                out = self.call(function="start_dongle", id=DONGLE_A, file=self.fixture("full_update.bin"))
                self.check_update(out, self.packets(), 100, crc)
                self.emulator.stop()
                self.emulator = None

    def test_mcu_code_goes_last_for_the_0281_family(self):
        self.serve(dongle(chip_id=0x02811234))
        # The system log of the exports, as datagrams to T/run/log under CADRO_ROOT.
        os.makedirs(os.path.join(self.root, "run"), exist_ok=True)
        log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        log.bind(os.path.join(self.root, "run", "log"))
        out = self.call(function="start_dongle", id=DONGLE_A, file=self.fixture("full_update.bin"))
        self.assertEqual(out["result"], 0, "\n".join(out["stdout"]))
        log.setblocking(False)
        lines = []
        while True:
            try:
                lines.append(log.recv(4096).decode())
            except BlockingIOError:
                break
        log.close()
        self.assertTrue(any(l.endswith(": call aw_hid_ota_start_fwu") for l in lines), lines)
        self.assertTrue(any(l.endswith(": call getProgress") for l in lines), lines)
        images = self.update_images()
        lengths = [struct.unpack("<I", p[8:12])[0] for p in self.packets() if p[2] == 0x06 and p[6] == 0x36]
        self.assertEqual(lengths[-1], len(images["MCU_CODE"]))
        self.assertEqual(sorted(lengths), sorted(len(images[n]) for n in ("MCU_CODE", "DSP_CODE", "DSP_PARAM", "CUST_DEFAULT")))

    def test_outcomes_of_faults(self):
        cases = [
            ("silent", {"silent": True}, -3),
            ("in a call", {"hfp": True}, -7),
            ("unplugged mid-write", {"unplug_after_blocks": 3}, -2),
            ("no return", {"no_return": True}, -6),
        ]
        for name, fault, code in cases:
            with self.subTest(name):
                self.serve(dongle(**fault))
                out = self.call(function="start_dongle", id=DONGLE_A, file=self.fixture("full_update.bin"))
                self.assertEqual(out["result"], code, "\n".join(out["stdout"]))
                self.assertNotIn(2, [e[0] for e in out["events"]])
                if name == "silent":
                    self.assertFalse(any(p[2] == 0x07 for p in self.packets()), "no power-off")
                self.emulator.stop()
                self.emulator = None

    def test_an_update_that_fails_with_the_link_still_up_ends_minus_one(self):
        # Through the dongle as over SPP: the link is there when the body fails, so -1, not -3.
        cases = [
            ("silenced mid-write", {"silent_after_blocks": 3}, "full_update.bin", "send_packet_error"),
            ("no MCU_CODE", {}, "single_code_v4.bin", "get_imageInfo_error"),
            ("CRC mismatch twice", {"crc_mismatch": 2}, "full_update.bin", "crc_error"),
        ]
        for name, fault, file, kind in cases:
            for link in ("dongle", "bt"):
                with self.subTest(name, link=link):
                    self.serve(dongle(**fault) if link == "dongle" else spp_headset(**fault))
                    out = self.call(function="start_" + link, id=DONGLE_A if link == "dongle" else ADDRESS,
                                    file=self.fixture(file))
                    self.assertEqual(out["result"], -1, "\n".join(out["stdout"]))
                    self.assertEqual(out["stdout"][-1], "fwu_retcode: -1")
                    self.assertTrue(any(l.startswith("Update Fail : ") and kind in l for l in out["stdout"]), out["stdout"])
                    self.assertNotIn(2, [e[0] for e in out["events"]])
                    self.emulator.stop()
                    self.emulator = None

    def test_headsets_in_a_call(self):
        # FD to the connection's probe over SPP is -7; FD to a probe after the power-off counts as back.
        self.serve(spp_headset(hfp=True))
        out = self.call(function="start_bt", id=ADDRESS, file=self.fixture("full_update.bin"))
        self.assertEqual(out["result"], -7, "\n".join(out["stdout"]))
        self.emulator.stop()
        self.serve(dongle(fd_after_power_off=True))
        out = self.call(function="start_dongle", id=DONGLE_A, file=self.fixture("full_update.bin"))
        self.assertEqual(out["result"], 0, "\n".join(out["stdout"]))
        self.assertIn("Headset update completed", out["stdout"])

    def test_one_crc_mismatch_is_retried(self):
        self.serve(dongle(crc_mismatch=1))
        out = self.call(function="start_dongle", id=DONGLE_A, file=self.fixture("full_update.bin"))
        self.assertEqual(out["result"], 0, "\n".join(out["stdout"]))
        self.assertIn("retry_crc_error", out["log"])
        self.assertIn("retry_crc_ok", out["log"])

    def test_class_b_dongle_frames_blocks_and_feature_polling(self):
        self.serve(dongle("b", erase_by_feature=True))
        out = self.call(function="start_dongle", id=DONGLE_B, file=self.fixture("full_update.bin"))
        self.assertEqual(out["result"], 0, "\n".join(out["stdout"]))
        blocks = [p for p in self.packets() if p[2] == 0x06 and p[6] == 0x37]
        self.assertTrue(blocks and all(len(p) == 7 + 48 for p in blocks))
        self.assertIn("iRoot, FeatureIdx = 05", out["log"])
        reports = [bytes.fromhex(r["request"]["data"]) for r in self.emulator.command({"cmd": "requests"})["requests"]
                   if r["request"]["op"] == "hid_output"]
        self.assertEqual(reports[0], bytes.fromhex("0111050000 0F0003".replace(" ", "")) + bytes(56))
        first = reports[1]
        n = first[7]
        self.assertEqual(len(first), 64)
        self.assertEqual(first[:7], bytes([0x01, 0x11, n + 5, 0x00, 0x05, 0x1F, 0x00]))
        self.assertEqual(first[8:10], b"\x50\x41")
        self.assertEqual(first[8 + n:], bytes(56 - n))
        # Each erase answer came only by feature report 6, which the engine read after its wait.
        self.assertIn("send_OTA_CMD_ERASE_LOAD_REGION-2", out["log"])
        gets = [r for r in self.emulator.command({"cmd": "requests"})["requests"] if r["request"]["op"] == "hid_get_feature"]
        self.assertTrue(gets and all(g["request"]["report_id"] == 6 for g in gets))

    # ---- versions ----

    def test_versions_over_both_links(self):
        for versions, expected in (({"MC": 0x01020304, "D2": 0x01010000, "CT": 0xFF}, [0, 0, 0]),
                                   ({"MC": 0x01020304, "D2": 0x01010000}, [1, 1, 0])):
            for link in ("dongle", "bt"):
                with self.subTest(link=link, versions=versions):
                    self.serve(dongle(versions=versions) if link == "dongle" else spp_headset(versions=versions))
                    out = self.call(function="version_" + link, id=DONGLE_A if link == "dongle" else ADDRESS)
                    self.assertEqual((out["result"], out["version"]), (0, expected), "\n".join(out["stdout"]))
                    self.emulator.stop()
                    self.emulator = None

    def test_a_silent_headset_gives_no_version(self):
        self.serve(spp_headset(silent=True))
        out = self.call(function="version_bt", id=ADDRESS)
        self.assertEqual((out["result"], out["version"]), (-1, [7, 7, 7]))

    # ---- Bluetooth ----

    def test_spp_update_leaves_and_returns(self):
        self.serve(spp_headset(versions={"MC": 0x01020304}))
        out = self.call(function="start_bt", id=ADDRESS, file=self.fixture("full_update.bin"))
        self.assertEqual(out["result"], 0, "\n".join(out["stdout"]))
        self.assertEqual([e for e in out["events"] if e[0] != 1], [[2, None]])
        packets = self.packets("headset")
        blocks = [p for p in packets if p[2] == 0x06 and p[6] == 0x37]
        self.assertTrue(blocks and all(len(p) == 7 + 236 for p in blocks))
        images = self.update_images()
        order = ["CUST_DEFAULT", "DSP_PARAM", "DSP_CODE", "MCU_CODE"]
        self.assertEqual(self.flash("headset"), b"".join(images[n] for n in order))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
