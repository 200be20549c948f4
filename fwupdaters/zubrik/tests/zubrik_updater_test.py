"""ZubrikRealtekUpdater as its parent runs it, against emulated Zubrik dock functions (the
device emulator's rts_dock) with the bridge library beside the program."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import UpdaterCase  # noqa: E402

MAKER = 0x2B9A
REPORT_DESCRIPTOR = "0600ff0901a10115002600ff750895c00901810295c009029102c0"


def dock_function(device_id, pid, ports, version=(1, 2), mst=None):
    rts = {"function": "hid", "version": list(version)}
    if mst:
        rts["mst"] = mst
    return {"id": device_id, "kind": "hid", "vendor_id": MAKER, "product_id": pid, "ports": ports,
            "report_descriptor": REPORT_DESCRIPTOR, "personality": "rts_dock", "rts_dock": rts}


def image(length, patches):
    data = bytearray(length)
    for at, value in patches.items():
        data[at:at + len(value)] = value
    return bytes(data)


class ZubrikCase(UpdaterCase):
    program = os.environ["ZUBRIK_UPDATER"]


class ProgramTest(ZubrikCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v")
        self.assertEqual((r.raw, r.status), (b'{ "version": "1.0.25" }\n', 0))

    def test_the_bridge_library_is_found_beside_the_program(self):
        copied = self.assert_finds_its_library_beside_itself("libiUsbI2cBridge.so")
        r = self.run_updater("-v", program=copied)
        self.assertEqual(r.of("version"), ["1.0.25"])


class TargetTest(ZubrikCase):
    def test_a_target_of_one_field_is_refused(self):
        r = self.run_updater("-v", "-t", "1234")
        self.assertEqual(r.of("stdout")[-2:], ["Target ID is not correct", "validate_target_id failed.."])
        self.assertEqual((r.status, r.of("result")), (1, [1]))


class ImageTest(ZubrikCase):
    def test_a_hub_image_one_byte_too_long_is_refused_before_any_device(self):
        path = self.firmware(image(0x10001, {0x7F10: b"\x55", 0x7F12: b"\x2b\x9a\x54\x12"}))
        r = self.run_updater("-u", "-t", "2B9A_0A20_S1_HUB", "-f", path)
        out = r.of("stdout")
        self.assertIn("FW size mismatch ", out)
        self.assertEqual(out[-1], "validate_fw file failed..")
        self.assertFalse([line for line in out if line.startswith("nDevices")])
        self.assertEqual((r.status, r.of("result")), (1, [1]))

    def test_a_signed_pd_image_passes_and_no_billboard_is_found(self):
        self.start([])
        path = self.firmware(image(0x20000, {0x7F00: b"\x55\x00", 0x7F04: b"P"}))
        r = self.run_updater("-u", "-t", "2b9a_0a21_S1_pd", "-f", path)
        out = r.of("stdout")
        self.assertNotIn("validate_fw file failed..", out)
        self.assertIn("nDevices: 0 Component PD", out)
        self.assertIn("no matching device found", out)
        self.assertEqual(out[-1], "run_fw_update Failed..")
        self.assertEqual((r.status, r.of("result")), (1, [1]))


class DockTest(ZubrikCase):
    def test_the_main_boards_version_in_decimal(self):
        self.start([dock_function("mb", 0x5411, [3], version=(1, 2)), dock_function("hub", 0x5412, [4], (7, 7))])
        r = self.run_updater("-v", "-t", "2B9A_0A20_S1_MB")
        self.assertEqual((r.status, r.of("version")), (0, ["258"]), r.raw)
        self.assertIn(" Matching device VID PID found for MB ", r.of("stdout"))

    def test_the_mst_chips_version_behind_the_main_boards_function(self):
        self.start([dock_function("mb", 0x5411, [3], mst={"version": [3, 9]})])
        r = self.run_updater("-v", "-t", "2B9A_0A21_MST")
        self.assertEqual((r.status, r.of("version")), (0, ["9"]), r.raw)
        self.assertIn("MST Firmware version: 9", r.of("stdout"))
        self.assertEqual(self.emulator.personality("mb", action="state")["mst_commands"], ["04", "08"])

    def test_two_matching_docks_stop_the_update(self):
        self.start([dock_function("one", 0x5412, [3]), dock_function("two", 0x5412, [4])])
        path = self.firmware(image(0x10000, {0x7F10: b"\x55", 0x7F12: b"\x2b\x9a\x54\x12"}))
        r = self.run_updater("-u", "-t", "2B9A_0A20_S1_HUB", "-f", path)
        out = r.of("stdout")
        self.assertIn("nDevices: 2 Component HUB", out)
        self.assertIn("<<More than one Device connected", out)
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertEqual(self.emulator.requests("hid_output"), [])


if __name__ == "__main__":
    unittest.main()
