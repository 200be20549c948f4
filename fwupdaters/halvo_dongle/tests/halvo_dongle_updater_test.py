"""HalvoDongleUpdater as its parent runs it: the program with the write end of one pipe after -o
and the read end of another after -i; every line on the pipe is JSON."""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import Running, UpdaterCase  # noqa: E402

UPDATER = os.environ["HALVO_DONGLE_UPDATER"]
MAKER = 0x2B9A


def logged(emulator):
    """Every bus request so far, each with the emulator's "time_ms" added."""
    with open(emulator.requests_log) as f:
        entries = [json.loads(line) for line in f if line.endswith("\n")]
    return [dict(e["request"], time_ms=e["time_ms"]) for e in entries if "request" in e]


def dongle(pid=0xA101, serial="HLV0001", usages=(0xFFA0, 0x0001), reboot_ms=40, **spec):
    receiver = {"version": [1, 19, 5], "model": 7, "status": 0x80}
    receiver.update(spec)
    return {"id": "dongle", "kind": "hid", "vendor_id": MAKER, "product_id": pid, "ports": [3],
            "serial": serial, "usages": [list(usages)], "report_size": 3, "reboot_ms": reboot_ms,
            "personality": "halvo_receiver", "headset_receiver": receiver}


def dongle_with_usb(**spec):
    """The dongle's HID interface and its USB device at the same ports."""
    return [dongle(**spec), {"id": "dongle_usb", "kind": "usb", "vendor_id": MAKER, "product_id": 0xA101,
                             "ports": [3], "personality": "halvo_receiver"}]


def hid_writes(requests):
    """(op, bytes) of the output and feature reports sent, in order."""
    return [(r["op"], bytes.fromhex(r["data"])) for r in requests
            if r.get("op") in ("hid_output", "hid_set_feature")]


def records(requests):
    """(block, length, data) of each DFU record; checks the record's fixed layout."""
    out = []
    for op, data in hid_writes(requests):
        if op == "hid_set_feature" and data[:2] == b"\x01\x01":
            assert len(data) == 1023, len(data)
            block = data[2] | data[3] << 8
            length = data[4] | data[5] << 8
            assert data[6 + length:] == bytes(1023 - 6 - length), "not zero-filled"
            out.append((block, length, data[6:6 + length]))
    return out


class HalvoDongleUpdaterCase(UpdaterCase):
    program = UPDATER
    # Long enough that the dongle's return in DFU mode (its 30 s search) holds on a loaded machine.
    time_percent = 10

    def environment(self):
        env = super().environment()
        # Until an emulator starts, an empty device bus: no dongle is attached.
        env.setdefault("CADRO_DEVICE_BUS", os.path.join(self.root, "bus.sock"))
        return env

    def make_dfu_file(self, payload, name="fw.dfu"):
        path = self.firmware(payload, name)
        subprocess.run(["dfu-suffix", "-v", "0a12", "-p", "0001", "-d", "ffff", "-a", path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def dump(self):
        path = os.path.join(self.root, "dump.bin")
        answer = self.emulator.personality("dongle", action="dump_firmware", file=path)
        if not answer.get("ok"):
            return None
        with open(path, "rb") as f:
            return f.read()


class VersionTest(HalvoDongleUpdaterCase):
    def test_the_programs_own_version(self):
        r = Running([UPDATER, "-v", "-o", "W"], self.environment(), self.root).finish()
        self.assertEqual(r.raw, b'{ "version": "1.2.14" }\n')
        self.assertEqual(r.status, 0)

    def test_refused_target_ids_say_why(self):
        for target, text in [("12_34", "Unexpected target_id format."),
                             ("zz12_0001_x", "Invalid vendor or product in targetId: zz12_0001_x."),
                             ("0001_A101_x", "Requested vendor ID 1 is not hvx.")]:
            with self.subTest(target=target):
                r = self.run_updater("-v", "-t", target)
                self.assertEqual(r.of("stderr"), [text])
                self.assertEqual(r.of("result"), [1])
                self.assertEqual(r.of("version"), [])
                self.assertEqual(r.status, 1)

    def test_a_product_outside_the_table_after_the_tasks_note(self):
        # The task's note comes first; only the switch needs the product's mode before its note.
        for target, notes in [("2B9A_A107_SER", ["Reading firmware version of 2B9A_A107_SER"]),
                              ("2B9A_A107_SER_reset", ["Doing emergency reset."]),
                              ("2B9A_A107_SER_todfu", [])]:
            with self.subTest(target=target):
                r = self.run_updater("-v", "-t", target)
                self.assertEqual(r.of("stdout"), notes)
                self.assertEqual(r.of("stderr"), ["Unknown device for given vendor + product id."])
                self.assertEqual(r.of("result"), [1])

    def test_todfu_on_the_dfu_identity_only_says_so(self):
        r = self.run_updater("-v", "-t", "2B9A_A111_SER_todfu")
        self.assertEqual(r.of("stdout"), ["Target ID already points to device in DFU mode."])
        self.assertEqual(r.of("version"), [""])
        self.assertEqual(r.status, 0)

    def test_a_dongle_that_is_not_attached(self):
        r = self.run_updater("-v", "-t", "2B9A_A101_SER")
        self.assertEqual(r.of("stdout"), ["Reading firmware version of 2B9A_A101_SER"])
        # The device layer's own line first, after its tag.
        self.assertEqual(len(r.of("stderr")), 2, r.of("stderr"))
        self.assertTrue(r.of("stderr")[0].startswith("Error   [HIDDevice] Device not found"), r.of("stderr"))
        self.assertEqual(r.of("stderr")[1], "HID Device 2B9A_A101:ffa0:1_SER not found.")
        self.assertEqual(r.of("result"), [1])


class DongleVersionTest(HalvoDongleUpdaterCase):
    def test_the_version_report_in_decimal(self):
        self.start([dongle(version=[1, 23, 45], model=7)])
        r = self.run_updater("-v", "-t", "2B9A_A101_HLV0001")
        self.assertEqual(r.of("version"), ["1.23.45"])
        self.assertEqual(r.of("stderr"), [])
        self.assertEqual(r.status, 0)

    def test_reports_while_the_version_is_awaited(self):
        # The dongle leaves the request unanswered; the test sends the reports itself once the
        # request is on the bus: a status and a data report are named, a short version report and
        # 02 01 are ignored, and the version's digits are read without a check (0x1F is 25).
        self.start([dongle(version_misses=1)])
        running = self.launch("-v", "-t", "2B9A_A101_HLV0001")
        while not any(q.get("op") == "hid_output" and q.get("data") == "020080" for q in logged(self.emulator)):
            self.assertIsNone(running.process.poll())
            time.sleep(0.01)  # between looks at the request log, leaving the machine to the updater
        for report in ("020180", "020080", "04a1b2", "0601", "06011f4507"):
            self.assertTrue(self.emulator.command({"cmd": "input_report", "device": "dongle", "data": report})
                            .get("ok"))
        r = running.finish()
        self.assertEqual(r.of("stderr"), ["Received unexpected status message.", "Unexpected data read."])
        self.assertEqual(r.of("version"), ["1.25.45"])
        self.assertEqual(r.status, 0)

    def test_no_answer_fails_without_a_line(self):
        self.start([dongle(version_misses=1)])
        r = self.run_updater("-v", "-t", "2B9A_A101_HLV0001")
        self.assertEqual(r.of("version"), [])
        self.assertEqual(r.of("result"), [1])
        self.assertEqual(r.of("stderr"), [])
        self.assertEqual(r.status, 1)

    def test_a_dongle_that_stays_on_the_bus_after_the_switch(self):
        self.start([dongle(dfu_fault="stay_on_bus")])
        r = self.run_updater("-v", "-t", "2B9A_A101_HLV0001_todfu")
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
                r = self.run_updater("-u", "-t", target, "-f", path)
                self.assertEqual(r.status, 1)
                if text:
                    self.assertEqual(r.of("stderr"), [text])
                    self.assertEqual(r.of("result"), [1])

    def test_a_file_past_the_firmware_file_limit_is_refused_before_the_switch(self):
        # Sparse: 300 MiB without the bytes on disk, past the updaters' limit of 256 MiB.
        path = os.path.join(self.updates, "huge.dfu")
        with open(path, "wb") as f:
            f.truncate(300 << 20)
        self.start(dongle_with_usb())
        r = self.run_updater("-u", "-t", "2B9A_A101_HLV0001", "-f", path)
        self.assertEqual(r.of("stderr"), ["File is too big."])
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertEqual(hid_writes(logged(self.emulator)), [])
        version = self.run_updater("-v", "-t", "2B9A_A101_HLV0001")
        self.assertEqual((version.status, version.of("version")), (0, ["1.19.5"]), version.raw)


def payload_of(size):
    return bytes((i * 31 + 7) & 0xFF for i in range(size))


NOT_FOUND = ("Error   [HIDDevice] Device not found [vid: 2b9a, pid: a101, usage_page: ffa0, usage: 0001, "
             "serial: HLV0001]")
NOT_BACK = "Cannot connect to device 2B9A_A101:ffa0:1_HLV0001 after the reset."


class DfuDownloadTest(HalvoDongleUpdaterCase):
    TARGET = "2B9A_A101_HLV0001"

    def update(self, path, target=TARGET):
        return self.run_updater("-u", "-t", target, "-f", path)

    def test_a_dfu_file_goes_down_record_by_record(self):
        payload = payload_of(5000)
        path = self.make_dfu_file(payload)
        self.start(dongle_with_usb(version_after_update=[1, 20, 1]))
        r = self.update(path)
        # Until the dongle is back, each look for it in application mode misses it.
        self.assertEqual([line for line in r.of("stderr") if line != NOT_FOUND], [])
        self.assertEqual(r.of("result"), [0])
        self.assertEqual(r.status, 0)
        requests = logged(self.emulator)
        writes = hid_writes(requests)
        self.assertEqual(writes[0], ("hid_output", b"\x02\x01\x00"))
        self.assertEqual(writes[1], ("hid_output", b"\x02\x02\x00"))
        recs = records(requests)
        n = -(-len(payload) // 1017)
        self.assertEqual([(b, l) for b, l, _ in recs],
                         [(i, min(1017, len(payload) - i * 1017)) for i in range(n)] + [(n, 0)])
        self.assertEqual(b"".join(d for _, _, d in recs), payload)
        after = writes[writes.index(("hid_set_feature", b"\x03\xff")):]
        self.assertEqual(after, [("hid_set_feature", b"\x03\xff"), ("hid_output", b"\x02\x01\x00")])
        # Each record is followed by a status read.
        ops = [q["op"] for q in requests if q.get("op") in ("hid_set_feature", "hid_get_feature")]
        first = ops.index("hid_set_feature")
        self.assertEqual(ops[first:first + 2 * n], ["hid_set_feature", "hid_get_feature"] * n)
        progress = r.of("progress")
        self.assertEqual(progress[-1], 100)
        self.assertEqual(progress, sorted(set(progress)))
        self.assertNotIn(0, progress)
        self.assertEqual(self.dump(), payload)
        version = self.run_updater("-v", "-t", self.TARGET)
        self.assertEqual(version.of("version"), ["1.20.1"])
        out = r.of("stdout")
        self.assertIn("Waiting 700ms - usually enough for the device to reappear.", out)
        self.assertTrue(any(line.startswith("Device 2B9A_A111:ff00:1 opened in DFU mode on ") for line in out), out)

    def test_a_damaged_file_sends_no_record(self):
        path = self.make_dfu_file(payload_of(3000))
        with open(path, "r+b") as f:
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 0xFF]))
        self.start(dongle_with_usb())
        r = self.update(path)
        self.assertEqual(records(logged(self.emulator)), [])
        self.assertEqual(len(r.of("stderr")), 1, r.of("stderr"))
        self.assertIn(r.of("stderr")[0], ("Firmware update failed.", "Brenvik HID DFU Update failed."))
        self.assertEqual(r.of("result"), [1])
        self.assertEqual(r.status, 1)

    def test_faults_of_the_dongle(self):
        cases = [
            ("stay_on_bus", ["Device 2B9A_A101:ffa0:1_HLV0001 did not disconnect itself after 5000ms. "
                             "Entering DFU mode took too long."]),
            ("busy", ["CsrHidDfu::update: device state error 4, 0 @0", "Firmware update failed."]),
            ("long_status", None),
            # Back in DFU mode, or never back: the device layer says "Device not found" on each
            # of the 61 attempts before the adapter's own line.
            ("refuse_final", ["CsrHidDfu::update: error writing final record @3 - device may be corrupt",
                              "CsrHidDfu::update: warning - unexpected device state after update 5, 0"]
                             + [NOT_FOUND] * 61 + [NOT_BACK]),
            ("never_return", [NOT_FOUND] * 61 + [NOT_BACK]),
        ]
        path = self.make_dfu_file(payload_of(3000))
        for fault, stderr in cases:
            with self.subTest(fault=fault):
                self.start(dongle_with_usb(dfu_fault=fault))
                r = self.update(path)
                if stderr is not None:
                    self.assertEqual(r.of("stderr"), stderr)
                else:
                    self.assertIn("CsrHidDfu::getDeviceStatus: get-status returned malformed data", r.of("stderr"))
                self.assertEqual(r.of("result"), [1])
                self.assertEqual(r.status, 1)
                if fault == "busy":
                    requests = logged(self.emulator)
                    self.assertEqual([b for b, _, _ in records(requests)], [0])
                    # The record's status and its retry a second (at the test's scale) later.
                    record = next(i for i, q in enumerate(requests) if q.get("op") == "hid_set_feature"
                                  and q["data"].startswith("0101"))
                    reads = [q for q in requests[record:] if q.get("op") == "hid_get_feature"]
                    self.assertEqual(len(reads), 2)
                    self.assertGreaterEqual(reads[1]["time_ms"] - reads[0]["time_ms"], 10 * self.time_percent)
                    self.assertIn("CsrHidDfu::update: waiting(1s) before second retry to getDeviceStatus.",
                                  r.of("stdout"))
                self.emulator.stop()
                self.emulator = None

    def test_a_status_read_that_fails_names_the_calls_own_code(self):
        # (the code the dongle's feature read fails with, as the engine spells it out)
        cases = [(0xE00002D6, "0xE00002D6={iokit:0x38,common:0,code:726/hex:2D6}"),
                 (0xE00002C0, "0xE00002C0={iokit:0x38,common:0,code:704/hex:2C0}")]
        path = self.make_dfu_file(payload_of(2000))
        for code, text in cases:
            with self.subTest(code=hex(code)):
                self.start(dongle_with_usb())
                answer = self.emulator.command({"cmd": "fault", "device": "dongle", "fault": "fail_next_feature_read",
                                                "code": code - (1 << 32)})
                self.assertTrue(answer.get("ok"), answer)
                r = self.update(path)
                # The status is read again after its wait, and the download goes on.
                self.assertEqual(r.of("result"), [0])
                self.assertIn("HidEngine::getReport: IOHIDDeviceGetReport(reportType=Feature, reportId=2, buf[1023]) "
                              "failed with error: " + text + ".", r.of("stderr"))
                self.emulator.stop()
                self.emulator = None

    def test_an_error_state_at_the_start_is_cleared_without_a_reset(self):
        path = self.make_dfu_file(payload_of(2000))
        self.start(dongle_with_usb(dfu_fault="error_at_start"))
        r = self.update(path)
        self.assertEqual(r.of("result"), [0])
        writes = hid_writes(logged(self.emulator))
        before = writes[:writes.index(next(w for w in writes if w[1][:2] == b"\x01\x01"))]
        self.assertIn(("hid_set_feature", b"\x03\x04"), before)
        self.assertNotIn(("hid_set_feature", b"\x03\xff"), before)

    def test_a_long_final_poll_time_is_waited_out(self):
        path = self.make_dfu_file(payload_of(2000))
        self.start(dongle_with_usb(poll_ms=3000))
        r = self.update(path)
        self.assertEqual(r.of("result"), [0])
        requests = logged(self.emulator)
        final = max(i for i, q in enumerate(requests)
                    if q.get("op") == "hid_set_feature" and bytes.fromhex(q["data"])[:2] == b"\x01\x01")
        status = next(q for q in requests[final + 1:] if q.get("op") == "hid_get_feature")
        # 2000 ms at the test's scale.
        self.assertGreaterEqual(status["time_ms"] - requests[final]["time_ms"], 20 * self.time_percent)

    def cut_update(self, path):
        """An update of the application target whose parent goes away after ten records; the
        number of bus requests logged by then."""
        running = self.launch("-u", "-t", self.TARGET, "-f", path)
        process = running.process
        sent = 0
        with open(self.emulator.requests_log) as log:
            while sent < 10:
                line = log.readline()
                if not line.endswith("\n"):
                    log.seek(log.tell() - len(line))
                    self.assertIsNone(process.poll())
                    time.sleep(0.01)  # until the log grows, leaving the machine to the updater
                    continue
                request = json.loads(line).get("request", {})
                sent += request.get("op") == "hid_set_feature" and request["data"].startswith("0101")
        os.close(running.watch_w)
        self.assertEqual(process.wait(timeout=60), 1)
        running.reader.join()
        self.assertNotIn(b'"result"', running.received[0])
        self.assertLess(len(records(logged(self.emulator))), 3000)
        return len(logged(self.emulator))

    def assert_sent_whole_after(self, seen, payload):
        """What went to the dongle after the first `seen` bus requests: no switch into DFU mode,
        the records from the first on, the whole payload, which the dongle then holds."""
        again = logged(self.emulator)[seen:]
        self.assertNotIn(("hid_output", b"\x02\x02\x00"), hid_writes(again))
        recs = records(again)
        self.assertEqual(recs[0][0], 0)
        self.assertEqual(b"".join(d for _, _, d in recs), payload)
        self.assertEqual(self.dump(), payload)

    def test_an_interrupted_update_is_done_again_from_the_dfu_identity(self):
        payload = payload_of(3000 * 1017)
        path = self.make_dfu_file(payload)
        self.start(dongle_with_usb(reboot_ms=10))
        seen = self.cut_update(path)

        r = self.update(path, target="2B9A_A111_HLV0001")
        self.assertEqual(r.of("result"), [0], r.of("stderr"))
        self.assert_sent_whole_after(seen, payload)

    def test_an_interrupted_update_is_finished_by_the_next_run_of_the_same_target(self):
        payload = payload_of(3000 * 1017)
        path = self.make_dfu_file(payload)
        self.start(dongle_with_usb(reboot_ms=10, version_after_update=[1, 20, 1]))
        seen = self.cut_update(path)
        found = "Device 2B9A_A111:ff00:1 found in DFU mode."
        # The application target still finds its dongle, in DFU mode: no version there, nor a switch.
        for args, notes in [(["-v", "-t", self.TARGET], ["Reading firmware version of 2B9A_A101_HLV0001", found]),
                            (["-v", "-t", self.TARGET + "_todfu"], ["Switching device to DFU mode.", found])]:
            with self.subTest(args=args):
                v = self.run_updater(*args)
                self.assertEqual((v.status, v.of("version"), v.of("stderr")), (0, [""], []), v.raw)
                self.assertEqual(v.of("stdout"), notes)

        r = self.update(path)
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.of("stderr"))
        self.assertIn(found, r.of("stdout"))
        self.assertNotIn("Waiting 700ms - usually enough for the device to reappear.", r.of("stdout"))
        self.assert_sent_whole_after(seen, payload)
        version = self.run_updater("-v", "-t", self.TARGET)
        self.assertEqual((version.status, version.of("version")), (0, ["1.20.1"]), version.raw)

    def test_a_file_the_download_would_refuse_leaves_the_dongle_in_application_mode(self):
        good = self.make_dfu_file(payload_of(3000), "good.dfu")

        def zeros():
            return self.firmware(bytes(1024), "zeros.dfu")

        def flipped():
            with open(good, "rb") as f:
                data = bytearray(f.read())
            data[1000] ^= 0x01
            return self.firmware(bytes(data), "flipped.dfu")

        def sparse(name, size):
            path = os.path.join(self.updates, name)
            with open(path, "wb") as f:
                f.truncate(size)
            return path

        def too_many_records():
            # 65,536 records of 1017 bytes, sparse, behind a sound suffix: the closing record's
            # 16-bit number would wrap to 0.
            path = sparse("records.dfu", 65536 * 1017)
            subprocess.run(["dfu-suffix", "-v", "0a12", "-p", "0001", "-d", "ffff", "-a", path],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return path

        def folder():
            path = os.path.join(self.updates, "folder.dfu")
            os.makedirs(os.path.join(path, "inside"))
            return path

        def fifo():
            path = os.path.join(self.updates, "fifo.dfu")
            os.mkfifo(path)
            return path

        failed = ["Firmware update failed."]
        rows = [("zeros", zeros, failed), ("flipped byte", flipped, failed),
                ("sparse 256 MiB", lambda: sparse("huge.dfu", 256 << 20), failed),
                ("too many records", too_many_records,
                 ["CsrHidDfu::update: firmware of 66650112 bytes needs 65536 records, more than 65535"] + failed),
                ("empty", lambda: self.firmware(b"", "empty.dfu"), ["Firmware file is empty."]),
                ("folder", folder, ["Path to firmware is not a regular file."]),
                ("fifo", fifo, ["Path to firmware is not a regular file."])]
        for name, make, stderr in rows:
            with self.subTest(name):
                path = make()
                self.start(dongle_with_usb())
                seen = len(logged(self.emulator))  # (the log goes on from the last row's emulator)
                r = self.update(path)
                self.assertEqual((r.status, r.of("result"), r.of("stderr")), (1, [1], stderr), r.raw)
                self.assertEqual(r.of("progress"), [])
                self.assertEqual(hid_writes(logged(self.emulator)[seen:]), [], "the dongle was switched")
                version = self.run_updater("-v", "-t", self.TARGET)
                self.assertEqual((version.status, version.of("version")), (0, ["1.19.5"]), version.raw)
                self.assertEqual(version.of("stdout"), ["Reading firmware version of 2B9A_A101_HLV0001"])
                self.emulator.stop()
                self.emulator = None

    def test_reset_action_resets_a_dongle_in_dfu_mode(self):
        # Back at once in DFU mode, before the next program asks for it.
        self.start(dongle_with_usb(reboot_ms=0))
        r = self.run_updater("-v", "-t", "2B9A_A101_HLV0001_todfu")
        self.assertEqual(r.of("stderr"), [])
        self.assertEqual(r.of("version"), [""])
        # A reset names the DFU identity, where the dongle now is.
        r = self.run_updater("-v", "-t", "2B9A_A111_HLV0001_reset")
        self.assertEqual(r.of("stdout")[0], "Doing emergency reset.")
        self.assertEqual(r.of("version"), [""], r.of("stderr"))
        self.assertEqual(r.status, 0)
        self.assertEqual(hid_writes(logged(self.emulator))[-1], ("hid_set_feature", b"\x03\xff"))


if __name__ == "__main__":
    unittest.main()
