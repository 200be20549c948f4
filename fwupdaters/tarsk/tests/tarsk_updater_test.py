"""TarskUpdater as its parent runs it, with libtarsk beside the program, against the device
emulator's Tarsk headset behind its USB dongle (firmware files from the library's fixtures)."""

import os
import resource
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import UpdaterCase  # noqa: E402

FIXTURES = os.environ["TARSK_FIXTURES"]
DONGLE = "1A7C_A101_SN1"


def report_descriptor(report_id, input_bytes, output_bytes):
    d = bytes([0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, report_id, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08])
    d += bytes([0x96]) + struct.pack("<H", input_bytes) + bytes([0x09, 0x01, 0x81, 0x02])
    d += bytes([0x96]) + struct.pack("<H", output_bytes) + bytes([0x09, 0x01, 0x91, 0x02])
    return (d + bytes([0xC0])).hex()


def dongle(**headset):
    headset["front"] = "a"
    return {"id": "dongle", "kind": "hid", "vendor_id": 0x1A7C, "product_id": 0xA101, "serial": "SN1", "ports": [1],
            "report_descriptor": report_descriptor(8, 63, 126), "personality": "tarsk_headset", "reboot_ms": 300,
            "tarsk_headset": headset}


class TarskCase(UpdaterCase):
    program = os.environ["TARSK_UPDATER"]
    time_percent = 2


class ProgramTest(TarskCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v")
        self.assertEqual((r.raw, r.status), (b'{ "version": "1.2.16" }\n', 0))

    def test_libtarsk_is_found_beside_the_program_with_its_six_functions(self):
        self.assert_finds_its_library_beside_itself("libtarsk.so")
        undefined = subprocess.run(["nm", "-D", "--undefined-only", self.program], capture_output=True, text=True,
                                   check=True).stdout.split()
        functions = {"aw_set_event_callback_via_bt", "aw_set_event_callback_via_dongle", "aw_start_fwu_via_bt",
                     "aw_start_fwu_via_dongle", "aw_get_firmware_version_via_bt",
                     "aw_get_firmware_version_via_dongle"}
        bound = {name for name in undefined if name.startswith("_Z") and any(f in name for f in functions)}
        self.assertEqual(len(bound), 6, bound)
        self.assertEqual({f for f in functions if any("%d%s" % (len(f), f) in name for name in bound)}, functions)


class LibraryCodeTest(TarskCase):
    def test_a_refused_dongle_id_after_moving_to_the_log_folder(self):
        self.start([])
        folder = os.path.join(self.root, "t")
        os.makedirs(folder)
        r = self.run_updater("-v", "-t", "0000_0000_S1", "-l", os.path.join(folder, "u.log"))
        self.assertEqual(r.of("stdout")[:2], ["CWD before: " + self.root, "CWD now: " + folder])
        self.assertIn("get_firmware_version error: -1", r.of("stderr"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))

    def test_chained_images_that_cannot_hold_their_header_end_the_update_at_once(self):
        # "PXAT", "MC" at byte 24 and lengths of 0: a header cut short at 28 bytes, and a whole one.
        self.start([])
        files = {"short": bytes.fromhex("50584154") + bytes(20) + bytes.fromhex("4D430000"),
                 "whole": bytes.fromhex("50584154") + bytes(20) + bytes.fromhex("4D43") + bytes(22)}
        for name, data in files.items():
            with self.subTest(name):
                running = self.launch("-u", "-t", "1A7C_A101_X", "-f", self.firmware(data, name + ".bin"))
                try:
                    r = running.finish(timeout=60)
                except subprocess.TimeoutExpired:
                    running.process.kill()
                    running.finish()
                    self.fail("the update did not end")
                self.assertIn("start_fwu error: -1", r.of("stderr"))
                self.assertIn("-headset_file: format error", r.of("stdout"))
                self.assertEqual((r.status, r.of("result")), (1, [1]))
                logs = [f for f in os.listdir(self.root) if f.startswith("zv_")]
                self.assertTrue(logs)
                self.assertLess(sum(os.path.getsize(os.path.join(self.root, f)) for f in logs), 50000, "a bounded log")

    def test_a_file_of_many_chained_pieces_that_fail_their_check_writes_a_bounded_log(self):
        # 4 MiB of 48-byte "MC" pieces ("PXAT", _size 48, no body) whose front checksum does not hold.
        piece = bytearray(48)
        piece[0:4] = b"PXAT"
        piece[4] = 48
        piece[14:16] = b"\x12\x34"
        piece[24:26] = b"MC"
        data = bytes(piece) * ((4 << 20) // 48)
        data += bytes((4 << 20) - len(data))
        self.start([])
        r = self.run_updater("-u", "-t", "1A7C_A101_X", "-f", self.firmware(data, "chain.bin"))
        self.assertIn("start_fwu error: -1", r.of("stderr"))
        self.assertIn("-headset_file: format error", r.of("stdout"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        text = b"".join(open(os.path.join(self.root, f), "rb").read() for f in os.listdir(self.root) if f.startswith("zv_"))
        self.assertLess(len(text), 50000, "a bounded log")
        self.assertEqual(text.count(b"ReadBytes error :crc_error"), 1)
        self.assertIn(b"code image chain: 87381 of 87381 pieces failed their check, the first at offset 0", text)

    def test_a_file_larger_than_any_flash_is_refused_unread(self):
        # Sparse: 256 MiB, the updaters' file limit, without the bytes on disk. The library takes
        # no file past the largest flash (8 MiB), so the program reads none either.
        path = os.path.join(self.updates, "huge.bin")
        with open(path, "wb") as f:
            f.truncate(256 << 20)
        r = self.run_updater("-u", "-t", "1A7C_A101_X", "-f", path)
        self.assertEqual(r.of("stderr"), ["unable to read firmware file: File too large"])
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        # The largest resident size of this test's programs (in KiB): the file's bytes never came
        # into memory, where a read of it alone takes 256 MiB.
        self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 64 << 10)

    def test_a_short_bluetooth_address_fails_the_update_with_the_librarys_code(self):
        self.start([])
        r = self.run_updater("-u", "-t", "00:11:22", "-f", self.firmware(b"\x00" * 64))
        self.assertIn("start_fwu error: -4", r.of("stderr"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))


class DongleTest(TarskCase):
    def setUp(self):
        super().setUp()
        self.start([dongle(versions={"MC": 0x01020304})])

    def test_the_version_through_the_dongle(self):
        r = self.run_updater("-v", "-t", DONGLE)
        self.assertEqual((r.status, r.of("version")), (0, ["1.2.772"]), r.raw)

    def test_an_update_reports_the_librarys_progress_to_100(self):
        with open(os.path.join(FIXTURES, "full_update.bin"), "rb") as f:
            path = self.firmware(f.read())
        r = self.run_updater("-u", "-t", DONGLE, "-f", path)
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw[-2000:])
        progress = r.of("progress")
        self.assertEqual(progress, sorted(set(progress)))
        self.assertEqual(progress[-1], 100)


if __name__ == "__main__":
    unittest.main()
