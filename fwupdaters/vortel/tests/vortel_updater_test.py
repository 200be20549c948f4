"""VortelUpdater as its parent runs it: the program with the write end of one pipe after -o and
the read end of another after -i, against emulated Vortel devices in the device emulator run as
a process; every line on the pipe is JSON."""

import hashlib
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import updater_harness  # noqa: E402

UPDATER = os.environ["VORTEL_UPDATER"]
EMULATOR = os.environ["DEVICE_EMULATOR"]

MAKER = 0x2B9A
HOLLIN = 0x0A10
ZUBRIK = 0x0A20
DONGLE = 0x0A30
LOG_LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (Error  |Warning|Info   |Debug  ) ")


class Emulator(updater_harness.Emulator):
    def __init__(self, folder, devices):
        super().__init__(folder, devices, EMULATOR)

    def messages(self, tag):
        """The Vortel messages [control][index][function << 4 | software id][data...] of the
        output reports that carry the packet tag ([tag][length][fragment]), fragments joined, in
        order."""
        out = []
        joining = None
        for r in self.requests("hid_output"):
            data = bytes.fromhex(r["data"])
            if len(data) < 4 or data[0] != tag >> 8 or data[1] != tag & 0xFF:
                continue
            fragment = data[3:3 + data[2]]
            # The control byte: bit 0, another fragment of the message follows; bits 1-7 count
            # the message's fragments from 0 (a program cut off mid-message leaves a part).
            if fragment[0] >> 1 == 0:
                joining = fragment
            elif joining is None:
                continue
            else:
                joining += fragment[1:]
            if not fragment[0] & 0x01:
                out.append(joining)
                joining = None
        return out


def hid_entry(entry_id, pid, serial, vortel, usages=(0xFFA0, 0x0001)):
    return {"id": entry_id, "kind": "hid", "vendor_id": MAKER, "product_id": pid, "ports": [3], "serial": serial,
            "usages": [list(usages)], "report_size": 63, "personality": "vortel", "vortel": vortel}


def usb_audio(name, pid, serial, product, object_id):
    """The USB device and the microphone-and-speaker audio device of a headset at ports [3]."""
    return [{"id": name + "_usb", "kind": "usb", "vendor_id": MAKER, "product_id": pid, "ports": [3], "serial": serial,
             "product": product, "manufacturer": "Vortel"},
            {"id": name + "_audio", "kind": "audio", "object_id": object_id, "transport": "usb ",
             "uid": "AppleUSBAudioEngine:Vortel:%s:%s:1" % (product, serial), "input_streams": 1, "output_streams": 1}]


def headset(tag, firmware, hardware="2001000000", functions=()):
    return {"tag": tag, "features": [{"id": "0100"}, {"id": "010A"}],
            "info": {"hardware": hardware, "serial": "SER", "firmware": firmware},
            "functions": list(functions)}


class VortelUpdaterCase(updater_harness.UpdaterCase):
    program = UPDATER
    time_percent = 2

    def start(self, devices):
        self.emulator = Emulator(self.root, devices)

    def run_updater(self, *args, timeout=120, close_watch_at=None):
        """The program with these arguments as they are ("W" and "R" name the two pipes)."""
        return updater_harness.Running([UPDATER] + list(args), self.environment(), self.root,
                                       close_watch_at).finish(timeout)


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


class ProtocolDeviceLogTest(VortelUpdaterCase):
    """The lines the updater's build of the protocol device writes to the program's log, in
    that build's own wording."""

    def test_the_updater_builds_lines_of_an_open_whose_first_ping_goes_unanswered(self):
        self.start([hid_entry("hollin", HOLLIN, "SER", headset("5023", ["0102000a00"]))])
        self.emulator.command({"cmd": "personality", "device": "hollin", "action": "fault", "fault": "no_answer"})
        log = os.path.join(self.root, "v.log")
        r = self.run_updater("-v", "-t", "010A_%04X_%04X_SER" % (MAKER, HOLLIN), "-o", "W", "-i", "R", "-l", log)
        self.assertEqual(r.status, 0, r.raw)
        with open(log, "rb") as f:
            lines = [LOG_LINE.sub(b"", line).decode() for line in f.read().splitlines()]
        device = "[Vortel++] [2b9a:0a10:ffa0:SER]"
        expected = [
            device + " Initing VppDevice",
            device + "[Device init] Waiting for the ping...",
            device + "[Device init] Waiting for the ping FAILED! expected ping value: 1; received ping: 0",
            device + " Validation on init TIMEOUT! Attempt: 1",
            device + "[Device init] Waiting for the ping...",
            device + "[Device init] Ping received!",
            device + " Validation on init succeed! Attempt: 2",
            device + " Deiniting VppDevice",
        ]
        seen = [line for line in lines if any(line == e for e in expected)]
        self.assertEqual(seen, expected, "\n".join(lines))
        timeouts = [line for line in lines if line.startswith(device + " Command timeout. Request: [")]
        self.assertEqual(len(timeouts), 1, "\n".join(lines))
        self.assertIn(device + " Destroying VppDevice", lines)
        self.assertFalse([line for line in lines if "Validation successful" in line or "[Vortel++][" in line],
                         "\n".join(lines))


# The generic DFU's functions as the second byte of a message's header: (function << 4) | the
# updater's software id 0x0A.
PREPARE, CHUNK, VERIFY, INSTALL, CONFIRM, ABORT, STATE = 0x0A, 0x1A, 0x2A, 0x3A, 0x4A, 0x5A, 0x7A


def dfu_calls(messages, index, function):
    return [m for m in messages if len(m) >= 3 and m[1] == index and m[2] == function]


class DongleTest(VortelUpdaterCase):
    """A wireless headset behind its USB dongle: the headset's 0xFF53/0x0404 entry, and the
    dongle's own 0xFFA0/1 entry that answers its connection state. The headset installs for up
    to 30 s and, with the dongle, leaves the bus for 300 ms."""

    dfu = {}
    image_size = 5000

    def setUp(self):
        super().setUp()
        self.image = bytes((i * 7 + 3) % 251 for i in range(self.image_size))
        self.sha = hashlib.sha256(self.image).digest()
        self.firmware = os.path.join(self.updates, "img.bin")
        with open(self.firmware, "wb") as f:
            f.write(self.image)
        self.target = "010A_%04X_%04X_DGL1" % (MAKER, DONGLE)

    def start_dongle(self, **dfu):
        settings = {"chunk_size": 256, "preparation_time": 20, "install_time": 30,
                    "companions": ["dongle", "dongle_usb", "dongle_audio"]}
        settings.update(self.dfu)
        settings.update(dfu)
        vortel = {"tag": "22F1", "features": [{"id": "0100"}, {"id": "010A"}],
                  "info": {"hardware": "4001000000", "serial": "DGL1", "firmware": ["0102000a00"]},
                  "dfu": settings}
        headset_entry = hid_entry("dongle_headset", DONGLE, "DGL1", vortel, usages=(0xFF53, 0x0404))
        headset_entry["reboot_ms"] = 300
        self.start([
            headset_entry,
            {"id": "dongle", "kind": "hid", "vendor_id": MAKER, "product_id": DONGLE, "ports": [3], "serial": "DGL1",
             "usages": [[0xFFA0, 0x0001]], "report_size": 6, "personality": "plenko_receiver"},
        ] + usb_audio("dongle", DONGLE, "DGL1", "Vortel Dongle", 71))

    def update(self, **kw):
        return self.run_updater("-u", "-t", self.target, "-f", self.firmware, "-o", "W", "-i", "R", **kw)

    def dump(self):
        path = os.path.join(self.root, "dump.bin")
        self.assertTrue(self.emulator.command({"cmd": "personality", "device": "dongle_headset",
                                               "action": "dump_firmware", "file": path})["ok"])
        with open(path, "rb") as f:
            return f.read()

    def state(self):
        return self.emulator.command({"cmd": "personality", "device": "dongle_headset", "action": "dfu_state"})["dfu"]

    def padded(self, chunk=256):
        return self.image + b"\xff" * (-len(self.image) % chunk)

    def test_an_update_sends_the_padded_image_waits_for_the_reboot_and_reports_progress_to_100(self):
        self.start_dongle()
        log = os.path.join(self.root, "u.log")
        r = self.run_updater("-u", "-t", self.target, "-f", self.firmware, "-o", "W", "-i", "R", "-l", log)
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        progress = r.of("progress")
        self.assertEqual(progress, sorted(progress))
        self.assertEqual(progress[-1], 100)
        self.assertEqual(self.dump(), self.padded())
        # The prepare carries 00 and the image's SHA-256.
        sent = self.emulator.messages(0x22F1)
        prepares = dfu_calls(sent, 2, PREPARE)
        self.assertEqual([m[3:] for m in prepares], [b"\x00" + self.sha])
        # The headset and its dongle left and came back; the confirmation followed. (Once the
        # dongle is back its detector asks for the headset without waiting, so the install
        # wait may end before the dongle's answer is read: the result does not depend on it.)
        out = r.of("stdout")
        self.assertIn("device reboot expected in 30 seconds", out)
        self.assertIn("HID found", out)
        self.assertIn("Mic and speaker found", out)
        self.assertEqual(len(dfu_calls(sent, 2, CONFIRM)), 1)
        self.assertEqual(self.state()["state"], 0)
        with open(log, "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[-1], b"")
        for line in lines[:-1]:
            self.assertRegex(line, LOG_LINE)

    def test_device_states_that_end_or_shorten_the_update(self):
        sha = hashlib.sha256(bytes((i * 7 + 3) % 251 for i in range(self.image_size))).hexdigest()
        # (the device's transfer, status, the line on stderr, prepares, chunks, aborts)
        cases = [
            ({"state": 3, "digest": sha}, 0, None, 0, 0, 0),
            ({"corrupt_offset": 1234}, 1, "Verification of the target file failed: 1", 1, 20, 1),
            ({"reported_states": [2, 3]}, 1, "Another client detected2 3", 0, 0, 0),
            ({"state": 4}, 1, "Another client detected", 0, 0, 0),
            ({"state": 5}, 1, "Another client detected", 0, 0, 0),
            ({"chunk_size": 4096}, 1, "Uploading of the target file failed: 0", 1, 0, 1),
        ]
        for dfu, status, line, prepares, chunks, aborts in cases:
            with self.subTest(dfu=dfu):
                self.start_dongle(**dfu)
                r = self.update()
                self.assertEqual((r.status, r.of("result")), (status, [status]), r.raw)
                if line:
                    self.assertIn(line, r.of("stderr"))
                sent = self.emulator.messages(0x22F1)
                self.assertEqual(len(dfu_calls(sent, 2, PREPARE)), prepares)
                self.assertEqual(len(dfu_calls(sent, 2, CHUNK)), chunks)
                self.assertEqual(len(dfu_calls(sent, 2, ABORT)), aborts)
                if status == 0:
                    self.assertEqual(len(dfu_calls(sent, 2, INSTALL)), 1)
                self.emulator.stop()
                self.emulator = None
                os.remove(os.path.join(self.root, "requests.jsonl"))

    def test_an_update_cut_at_40_percent_continues_from_the_devices_offset(self):
        self.image = bytes((i * 13 + 5) % 253 for i in range(64 * 1024))
        with open(self.firmware, "wb") as f:
            f.write(self.image)
        self.start_dongle(chunk_delay_ms=5)
        first = self.update(close_watch_at=40)
        self.assertEqual(first.status, 1)
        self.assertEqual(first.of("result"), [])
        # The device keeps the chunks it took; the watch pipe ended the program.
        offset = self.state()["offset"]
        self.assertGreater(offset, 0)
        self.assertLess(offset, len(self.image))
        before = len(self.emulator.messages(0x22F1))
        second = self.update()
        self.assertEqual((second.status, second.of("result")), (0, [0]), second.raw)
        self.assertIn("Continuing upload from offset %d" % offset, second.of("stdout"))
        sent = self.emulator.messages(0x22F1)[before:]
        self.assertEqual(dfu_calls(sent, 2, PREPARE), [])
        chunks = dfu_calls(sent, 2, CHUNK)
        self.assertEqual(sum(len(m) - 3 for m in chunks), len(self.padded()) - offset)
        self.assertEqual(self.dump(), self.padded())


class StalledDongleTest(DongleTest):
    def test_an_upload_the_device_never_takes_ends_after_five_resumptions_without_an_abort(self):
        self.start_dongle(unanswered_chunks=True)
        r = self.update(timeout=200)
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        out = r.of("stdout")
        self.assertEqual(out.count("Continuing upload from offset 0"), 5, out)
        self.assertIn("Uploading of the target file failed: -3", r.of("stderr"))
        self.assertFalse([line for line in r.of("stderr") if line.startswith("Abort")])
        self.assertEqual(dfu_calls(self.emulator.messages(0x22F1), 2, ABORT), [])
        self.assertEqual(self.state()["state"], 1)

    test_an_update_sends_the_padded_image_waits_for_the_reboot_and_reports_progress_to_100 = None
    test_device_states_that_end_or_shorten_the_update = None
    test_an_update_cut_at_40_percent_continues_from_the_devices_offset = None


class WiredTest(VortelUpdaterCase):
    """USB targets of the wired table on 0xFFA0/1: a hub (the plain sequence) and a wired
    headset that comes back from its reboot under another serial number."""

    def setUp(self):
        super().setUp()
        self.image = bytes((i * 5 + 1) % 249 for i in range(3000))
        self.firmware = os.path.join(self.updates, "img.bin")
        with open(self.firmware, "wb") as f:
            f.write(self.image)

    def update(self, pid, serial):
        return self.run_updater("-u", "-t", "010A_%04X_%04X_%s" % (MAKER, pid, serial), "-f", self.firmware,
                                "-o", "W", "-i", "R")

    def test_a_hub_prepares_with_a_zero_digest_and_never_aborts(self):
        hub = headset("0111", ["0104000200"], hardware="3003000000")
        hub["dfu"] = {"chunk_size": 200, "install_time": 10}
        entry = hid_entry("hub", ZUBRIK, "DK-1", hub)
        entry["reboot_ms"] = 200
        self.start([entry])
        r = self.update(ZUBRIK, "DK-1")
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        sent = self.emulator.messages(0x0111)
        self.assertEqual([m[3:] for m in dfu_calls(sent, 2, PREPARE)], [bytes(33)])
        self.assertEqual(dfu_calls(sent, 2, ABORT), [])
        self.assertEqual(dfu_calls(sent, 2, STATE), [])  # the plain sequence reads no state

    def test_a_wired_headset_is_reopened_without_its_serial(self):
        hollin = headset("5023", ["0102000a00"], hardware="2001000000")
        hollin["dfu"] = {"chunk_size": 256, "install_time": 10, "reboot_changes": {"serial": "OTHER"},
                         "version_after_update": "0103000b00", "companions": ["hollin_usb", "hollin_audio"]}
        entry = hid_entry("hollin", HOLLIN, "SER", hollin)
        entry["reboot_ms"] = 200
        self.start([entry] + usb_audio("hollin", HOLLIN, "SER", "Vortel Hollin", 72))
        r = self.update(HOLLIN, "SER")
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        out = r.of("stdout")
        self.assertIn("HID found", out)
        self.assertTrue([line for line in out if line.startswith("device reboot took ")], out)
        path = os.path.join(self.root, "dump.bin")
        self.emulator.command({"cmd": "personality", "device": "hollin", "action": "dump_firmware", "file": path})
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.image + b"\xff" * (-len(self.image) % 256))
        self.assertEqual(len(dfu_calls(self.emulator.messages(0x5023), 2, CONFIRM)), 1)


class ConfirmationTest(WiredTest):
    def test_a_refused_confirmation_counts_only_when_the_main_version_changed(self):
        # (the version the headset comes back with, status, the line on stderr)
        cases = [("0103000b00", 0, None), (None, 1, "No version change")]
        for after, status, line in cases:
            with self.subTest(after=after):
                hollin = headset("5023", ["0102000a00"], hardware="2001000000",
                                 functions=[{"feature": "010A", "function": 4, "error": 5}])
                hollin["dfu"] = {"chunk_size": 256, "install_time": 10,
                                 "companions": ["hollin_usb", "hollin_audio"]}
                if after:
                    hollin["dfu"]["version_after_update"] = after
                entry = hid_entry("hollin", HOLLIN, "SER", hollin)
                entry["reboot_ms"] = 200
                self.start([entry] + usb_audio("hollin", HOLLIN, "SER", "Vortel Hollin", 72))
                r = self.update(HOLLIN, "SER")
                self.assertEqual((r.status, r.of("result")), (status, [status]), r.raw)
                err = r.of("stderr")
                self.assertIn("Could not confirm communication between the device and the host: 5", err)
                if line:
                    self.assertIn(line, err)
                else:
                    self.assertNotIn("No version change", err)
                self.emulator.stop()
                self.emulator = None
                os.remove(os.path.join(self.root, "requests.jsonl"))

    test_a_hub_prepares_with_a_zero_digest_and_never_aborts = None
    test_a_wired_headset_is_reopened_without_its_serial = None


class BridgedTest(VortelUpdaterCase):
    def test_a_peripheral_found_by_a_lower_case_address_takes_chunks_its_bridge_can_carry(self):
        image = bytes((i * 3 + 11) % 241 for i in range(3000))
        firmware = os.path.join(self.updates, "img.bin")
        with open(firmware, "wb") as f:
            f.write(image)
        peripheral = {"features": [{"id": "0100"}, {"id": "010A"}],
                      "info": {"hardware": "2201000000", "serial": "HS-0002", "firmware": ["0102000a00"]},
                      "dfu": {"chunk_size": 256, "install_time": 10}}
        dock = {"tag": "0111", "features": [{"id": "0003"}, {"id": "0100"}, {"id": "0306"}],
                "info": {"hardware": "3003000000", "serial": "DK-1", "firmware": ["0104000200"]},
                "bridge": {"mtu": 64, "transport": 0, "peripherals": [{"index": 2, "vortel": peripheral}]},
                "speakerphone": {"slots": [{"slot": 0, "record": "001b66a000012b9a0a2100"},
                                           {"slot": 2, "record": "001b66a000022b9a0a2100"}]}}
        entry = hid_entry("dock", ZUBRIK, "DK-1", dock)
        entry["reboot_ms"] = 200
        self.start([entry])
        r = self.run_updater("-u", "-t", "010A_%04X_%04X_DK-1_00-1b-66-a0-00-02" % (MAKER, ZUBRIK), "-f", firmware,
                             "-o", "W", "-i", "R")
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        out = r.of("stdout")
        self.assertIn("childDeviceRemoval 2 2", out)
        self.assertTrue([line for line in out if line.startswith("device reboot took ")], out)
        state = self.emulator.command({"cmd": "personality", "device": "dock", "peripheral": 2, "action": "dfu_state"})
        # 66 chunks of 46 bytes: the image and its padding.
        self.assertEqual(state["dfu"]["offset"], 66 * 46)
        self.assertEqual(state["dfu"]["state"], 0)


def dongle_headset(features, functions=(), **members):
    """A headset behind its dongle (0xFF53/0x0404, tag 0x22F1) with those features."""
    vortel = {"tag": "22F1", "features": [{"id": "0100"}] + [{"id": f} for f in features],
              "info": {"hardware": "4001000000", "serial": "DGL1", "firmware": ["0102000a00"]},
              "functions": list(functions)}
    vortel.update(members)
    entry = hid_entry("dongle_headset", DONGLE, "DGL1", vortel, usages=(0xFF53, 0x0404))
    entry["reboot_ms"] = 300
    return entry


# The second byte of a message's header for function n of a feature: (n << 4) | 0x0A.
def function_byte(n):
    return n << 4 | 0x0A


class CompanionChipTest(VortelUpdaterCase):
    """Feature 0x0112 (index 2): the headset installs its companion chip's firmware itself."""

    target = "0112_%04X_%04X_DGL1" % (MAKER, DONGLE)

    def update(self, name="chip.bin", **kw):
        path = os.path.join(self.updates, name)
        open(path, "wb").close()
        return self.run_updater("-u", "-t", self.target, "-f", path, "-o", "W", "-i", "R", **kw)

    def sent(self, function):
        return [m for m in self.emulator.messages(0x22F1) if m[1] == 2 and m[2] == function_byte(function)]

    def test_availability_progress_and_completion(self):
        def progress_then(*events):
            return [{"after_ms": ms, "event": e, "data": d} for ms, e, d in events]
        # (file name, availability, events after the start, status, the line, progress seen)
        cases = [
            ("force_chip.bin", None, progress_then((50, 1, "00")), 0, "Feature0112iCompanionChipDFU forced update", []),
            ("chip.bin", "00", [], 0, "Feature0112iCompanionChipDFU no need to update", []),
            # Progress every 100 s (on the scaled clock) keeps the update alive past 120 s.
            ("chip.bin", "01", progress_then((2000, 0, "0a"), (4000, 0, "32"), (6000, 1, "00")), 0,
             "FWU returned result 0", [10, 50]),
            ("chip.bin", "01", progress_then((100, 1, "03")), 1, "FWU returned result 3", []),
            ("chip.bin", "01", [], 1, "FWU timeout", []),
        ]
        for name, availability, events, status, line, progress in cases:
            with self.subTest(name=name, availability=availability, events=events):
                functions = [{"feature": "0112", "function": 1, "answer": "", "then": events}]
                if availability is not None:
                    functions.append({"feature": "0112", "function": 0, "answer": availability})
                self.start([dongle_headset(["0112"], functions)])
                r = self.update(name)
                self.assertEqual((r.status, r.of("result")), (status, [status]), r.raw)
                self.assertIn(line, r.of("stdout") + r.of("stderr"))
                self.assertEqual([p for p in r.of("progress") if p not in (0, 100)], progress)
                self.assertEqual(len(self.sent(0)), 0 if availability is None else 1)
                self.assertEqual(len(self.sent(1)), 0 if availability == "00" else 1)
                self.emulator.stop()
                self.emulator = None
                os.remove(os.path.join(self.root, "requests.jsonl"))

    def test_a_headset_that_goes_away_ends_the_update(self):
        self.start([dongle_headset(["0112"], [{"feature": "0112", "function": 0, "answer": "01"},
                                              {"feature": "0112", "function": 1, "answer": ""}])])
        result = []
        runner = threading.Thread(target=lambda: result.append(self.update()))
        runner.start()
        deadline = time.monotonic() + 60
        while not self.sent(1) and time.monotonic() < deadline:
            time.sleep(0.02)  # until the update has started
        self.assertTrue(self.emulator.command({"cmd": "unplug", "device": "dongle_headset"})["ok"])
        runner.join()
        r = result[0]
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertIn("FWU device removed", r.of("stderr"))


class HeadsetOtaTest(VortelUpdaterCase):
    """Feature 0x0503 (index 2): the file's 20-byte header, numbered chunks, the end marker, and
    the headset's confirmation after its reboot."""

    target = "0503_%04X_%04X_DGL1" % (MAKER, DONGLE)

    def setUp(self):
        super().setUp()
        self.image = bytes((i * 11 + 7) % 256 for i in range(13000))
        self.file = os.path.join(self.updates, "ota.bin")
        self.write_file(len(self.image))

    def write_file(self, claimed):
        header = b"VOTA" + claimed.to_bytes(4, "big") + bytes(range(12))
        with open(self.file, "wb") as f:
            f.write(header + self.image)
        self.contents = header + self.image

    def start_headset(self, **ota):
        settings = {"max_chunk": 200, "reboot_seconds": 10, "eof_marker": "VEOF"}
        settings.update(ota)
        self.start([dongle_headset(["0503"], ota=settings)])

    def sent(self, function):
        return [m[3:] for m in self.emulator.messages(0x22F1) if m[1] == 2 and m[2] == function_byte(function)]

    def update(self):
        return self.run_updater("-u", "-t", self.target, "-f", self.file, "-o", "W", "-i", "R")

    def test_an_update_sends_header_numbered_chunks_and_the_marker_then_waits_for_the_confirmation(self):
        self.start_headset()
        r = self.update()
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        path = os.path.join(self.root, "dump.bin")
        self.emulator.command({"cmd": "personality", "device": "dongle_headset", "action": "dump_firmware", "file": path})
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.contents)
        self.assertEqual(self.sent(1), [bytes([20, 0, 20]) + self.contents[:20]])
        chunks = self.sent(2)
        # 62-byte writes: 56 bytes a message, 7 of them the request's own: 265 chunks of 49, 15 left.
        self.assertEqual(len(chunks), 266)
        for step in (0, 1, 254, 255, 256, 264):
            self.assertEqual(chunks[step][:7], bytes([step % 255]) + (step * 49).to_bytes(4, "big") + b"\x00\x31")
        self.assertEqual(chunks[255][0], 0)
        self.assertEqual(chunks[265][:7], bytes([(265 + 1 + 1) % 256]) + (265 * 49).to_bytes(4, "big") + b"\x00\x0f")
        self.assertEqual(self.sent(3), [b"VEOF"])
        self.assertEqual(len(self.sent(4)), 1)  # the abort that clears a stale update, first
        progress = r.of("progress")
        self.assertEqual(progress[-1], -1)
        self.assertLess(max(progress), 100)

    def test_failures_before_and_after_the_reboot(self):
        # (the device's OTA, the size the header claims, the line, aborts sent)
        cases = [
            ({"confirmation": 2}, 0, "> OTA confirmation failed with event code: 2", 1),
            ({"busy": True}, 0, "> Error starting OTA: Device is busy!", 1),
            ({}, 1, "> Error reading FW file: " + self.file, 0),
        ]
        for ota, more, line, aborts in cases:
            with self.subTest(ota=ota, more=more):
                self.write_file(len(self.image) + more)
                self.start_headset(**ota)
                r = self.update()
                self.assertEqual((r.status, r.of("result")), (1, [1]), r.raw)
                self.assertIn(line, r.of("stderr"))
                self.assertEqual(len(self.sent(4)), aborts)
                if more:
                    self.assertEqual(self.sent(2), [])
                self.emulator.stop()
                self.emulator = None
                os.remove(os.path.join(self.root, "requests.jsonl"))


class BluetoothTest(VortelUpdaterCase):
    """A headset over RFCOMM: its ids from its PnP record, its channel from an SDP query, tag
    0x13A0; after its reboot it must be connected again with microphone and speaker audio of its
    address."""

    address = "00-1B-66-AA-BB-CC"

    def start_headset(self, audio):
        vortel = {"tag": "13A0", "features": [{"id": "0100"}, {"id": "010A"}],
                  "info": {"hardware": "4601000000", "serial": "BT-1", "firmware": ["0102000a00"]},
                  "dfu": {"chunk_size": 256, "install_time": 30,
                          "companions": [a["id"] for a in audio]}}
        headset_entry = {"id": "bths", "kind": "bluetooth", "address": self.address,
                         "pnp": {"vendor_id": 0x0E3A, "product_id": 0x0B06},
                         "serial_port": {"channel": 3, "needs_query": True}, "rfcomm_channels": [3],
                         "reboot_ms": 300, "personality": "vortel", "vortel": vortel}
        self.start([headset_entry] + audio)

    @staticmethod
    def audio(name, uid, inputs, outputs, object_id):
        return {"id": name, "kind": "audio", "object_id": object_id, "transport": "blue", "uid": uid,
                "input_streams": inputs, "output_streams": outputs}

    def test_the_headset_counts_as_back_only_with_microphone_and_speaker_of_its_address(self):
        image = bytes((i * 3 + 1) % 247 for i in range(4000))
        firmware = os.path.join(self.updates, "img.bin")
        with open(firmware, "wb") as f:
            f.write(image)
        cases = [
            ([self.audio("mic", self.address + ":input", 1, 0, 81), self.audio("spk", self.address + ":output", 0, 1, 82)],
             True),
            ([self.audio("spk", self.address + ":output", 0, 1, 82),
              self.audio("other", "00-1B-66-AA-BB-CD:both", 1, 1, 83)], False),
        ]
        for audio, back in cases:
            with self.subTest(audio=[a["uid"] for a in audio]):
                self.start_headset(audio)
                r = self.run_updater("-u", "-t", "010A_" + self.address.lower(), "-f", firmware, "-o", "W", "-i", "R")
                self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
                out = r.of("stdout")
                self.assertIn("Reported bluetooth dynamic ChannelID: 3", out)
                self.assertIn("Possible BT channels: 3", out)
                self.assertIn("BT arrival", out)
                self.assertEqual(bool([line for line in out if line.startswith("device reboot took ")]), back, out)
                if not back:
                    self.assertIn("device reboot not detected", r.of("stderr"))
                path = os.path.join(self.root, "dump.bin")
                self.emulator.command({"cmd": "personality", "device": "bths", "action": "dump_firmware", "file": path})
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), image + b"\xff" * (-len(image) % 256))
                self.emulator.stop()
                self.emulator = None
                os.remove(os.path.join(self.root, "requests.jsonl"))


class TargetTest(VortelUpdaterCase):
    def test_a_feature_no_updater_serves_is_tried_three_times(self):
        r = self.run_updater("-u", "-t", "0000_1234_5678_SER", "-o", "W", "-i", "R")
        out = r.of("stdout")
        err = r.of("stderr")
        self.assertEqual(out.count("> Feature 0000 VID 1234 PID 5678 identifier SER"), 1, out)
        self.assertEqual(err.count("> Unsupported feature id"), 3, err)
        self.assertIn("> Could not create updater, target id: 0000_1234_5678_SER", err)
        self.assertEqual(r.of("result"), [1])
        self.assertEqual(r.status, 1)

    def test_a_target_too_short_to_parse(self):
        r = self.run_updater("-u", "-t", "010A_2B9A_0A1", "-o", "W", "-i", "R")
        err = r.of("stderr")
        self.assertIn("> Could not parse device target id: 010A_2B9A_0A1", err)
        self.assertFalse([line for line in r.of("stdout") if line.startswith("> Feature")])
        self.assertEqual(r.of("result"), [1])

    def test_the_long_form_with_a_bridge_and_the_short_form(self):
        cases = [
            ("0000_2B9A_0A20__DK-1_aa-bb_cc", "> Feature 0000 VID 2B9A PID 0A20 identifier DK-1 bridge aa-bb_cc"),
            ("0000_00:1B:66:A0", "> Feature 0000 VID 0000 PID 0000 identifier 00:1B:66:A0"),
            ("0000_abcd_ef01_x", "> Feature 0000 VID ABCD PID EF01 identifier x"),
        ]
        for target, line in cases:
            r = self.run_updater("-u", "-t", target, "-o", "W", "-i", "R")
            self.assertIn(line, r.of("stdout"), target)

    def test_a_field_without_a_hexadecimal_digit(self):
        r = self.run_updater("-u", "-t", "0000_zz9A_0A20_SER", "-o", "W", "-i", "R")
        self.assertIn("Can't convert to hex: zz9A", r.of("stderr"))
        self.assertIn("> Could not parse device target id: 0000_zz9A_0A20_SER", r.of("stderr"))


if __name__ == "__main__":
    unittest.main()
