"""CameraFwUpdater as its parent runs it, against emulated cameras in the device emulator run as a
process. The cameras' video-control descriptors and the update side's units are written here from
the UVC tables."""

import os
import struct
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import UpdaterCase  # noqa: E402

UPDATER = os.environ["CAMERA_FW_UPDATER"]

VID = 0x1A2B
NEW_PROTOCOL = 0x0130   # a product of the new command protocol
VENDOR_IMAGE = 0x7777   # no row of its own: the vendor image with its signature
EEPROM_PRODUCT = 0x0101  # keeps a brand byte in its EEPROM

DEVICE_INFORMATION = ("69678EE4-410F-40DB-A850-7420D7D8240E", 10)
PERIPHERAL = ("FFE52D21-8030-4E2C-82D9-F587D00540BD", 12)
TEST_DEBUG = ("1F5D4CA9-DE11-4487-840D-50933C8EC8D1", 15)
AIT_CUSTOM = ("23E49ED0-1178-4F31-AE52-D2FB8A8D3B48", 18)


def vc_block():
    """The video-control interface's class-specific descriptors: header, camera terminal,
    processing unit and the four extension units, each offering selectors 1 to 32."""
    terminal = bytes([18, 0x24, 0x02, 1]) + struct.pack("<H", 0x0201) + bytes([0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0])
    processing = bytes([13, 0x24, 0x05, 2, 1, 0, 0, 3, 0, 0, 0, 0])
    processing = bytes([len(processing) + 0]) + processing[1:]
    units = b""
    for guid, unit_id in (DEVICE_INFORMATION, PERIPHERAL, TEST_DEBUG, AIT_CUSTOM):
        controls = b"\xff\xff\xff\xff"
        body = bytes([0x24, 0x06, unit_id]) + uuid.UUID(guid).bytes_le + bytes([32, 1, 2, len(controls)]) + controls + b"\x00"
        units += bytes([len(body) + 1]) + body
    rest = terminal + processing + units
    header = bytes([13, 0x24, 0x01]) + struct.pack("<HHI", 0x0110, 13 + len(rest), 48000000) + bytes([1, 1])
    return (header + rest).hex()


def camera(device_id, pid, serial, version=(1, 2, 3), **update):
    side = {"device_information": DEVICE_INFORMATION[1], "peripheral": PERIPHERAL[1], "test_debug": TEST_DEBUG[1],
            "ait_custom": AIT_CUSTOM[1], "chunk_size": 32, "version": list(version),
            "version_after_update": [1, 2, 4]}
    side.update(update)
    return {"id": device_id, "kind": "usb", "personality": "uvc_camera", "vendor_id": VID, "product_id": pid,
            "ports": [2], "serial": serial, "product": "Rerazu Cam", "speed": 2, "reboot_ms": 100,
            "interfaces": [{"number": 0, "class": 14, "subclass": 1, "extra": vc_block()},
                           {"number": 1, "class": 14, "subclass": 2}],
            "uvc": {"interface": 0, "controls": []}, "update": side}


def s19(records):
    """S1 records of (address, data) and the closing S9 line, each line ended by CR LF."""
    lines = []
    for address, data in records:
        count = len(data) + 3
        total = count + (address & 0xFF) + (address >> 8) + sum(data)
        lines.append("S1%02X%04X%s%02X" % (count, address, data.hex().upper(), 255 - (total & 0xFF)))
    lines.append("S9030000FC")
    return ("\r\n".join(lines) + "\r\n").encode()


class CameraCase(UpdaterCase):
    program = UPDATER

    def state(self, device):
        return self.emulator.personality(device, action="update_state")


class VersionTest(CameraCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v")
        self.assertEqual(r.raw, b'{ "version": "1.0.38" }\n')
        self.assertEqual(r.status, 0)

    def test_the_cameras_version(self):
        self.start([camera("cam", NEW_PROTOCOL, "SER")])
        r = self.run_updater("-v", "-t", "1a2b_0130_ser_rerazu")
        self.assertEqual((r.status, r.of("version")), (0, ["1.2.3"]), r.raw)
        self.assertIn("[DFU update]: FW version check for VID: 1A2B, PID: 0130, ser started.", r.of("stdout"))

    def test_an_eeprom_component_is_read_only_on_an_eeprom_product(self):
        self.start([camera("cam", NEW_PROTOCOL, "SER"), camera("kesti", EEPROM_PRODUCT, "K1")])
        r = self.run_updater("-v", "-t", "1a2b_0101_K1_eepromVarnell")
        self.assertEqual((r.status, r.of("version")), (0, ["1.2.3"]), r.raw)
        r = self.run_updater("-v", "-t", "1a2b_0130_SER_eeprom")
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertIn("[DFU update]: Failure! Unrecognised component: eeprom", r.of("stdout"))


class TargetTest(CameraCase):
    def test_a_target_that_does_not_parse_touches_no_camera(self):
        cases = [("1A2B_3C4D_X_Rerazu", "Invalid target id format"),
                 ("ffff_3c4d_X_rerazu", "Wrong value of VID: ffff"),
                 ("1a2b_3c4d_X_webcam", "Invalid target id format")]
        for target, reason in cases:
            r = self.run_updater("-v", "-t", target)
            self.assertEqual(r.of("stderr"), ["[DFU update]: Failure! Couldn't parse target_id: " + target, reason])
            self.assertEqual((r.status, r.of("result")), (1, [1]))
            self.assertEqual(r.of("stdout"), [])

    def test_no_camera_is_waited_for_twenty_seconds(self):
        self.start([])
        r = self.run_updater("-v", "-t", "1a2b_3c4d_SER_rerazu")
        out = r.of("stdout")
        err = r.of("stderr")
        self.assertEqual(out[0], "[DFU update]: FW version check for VID: 1A2B, PID: 3C4D, SER started.")
        self.assertEqual(out[1], "[DFU update]: Waiting for video device to get ready.")
        self.assertIn("[DFU update]: Video device not found, retrying...", out)
        self.assertIn("[DFU update]: No connected webcams found.", err)
        self.assertEqual(err[-2:], ["[DFU update]: Failure! Device didn't get ready on time.",
                                    "[DFU update]: Failure! Couldn't find video device."])
        self.assertEqual((r.status, r.of("result")), (1, [1]))

    def test_only_the_camera_of_the_serial_is_used(self):
        self.start([camera("other", NEW_PROTOCOL, "OTHER", version=(9, 9, 9)),
                    dict(camera("cam", NEW_PROTOCOL, "SER"), ports=[3])])
        r = self.run_updater("-v", "-t", "1A2B_0130_ser_rerazu")
        self.assertEqual(r.of("version"), ["1.2.3"])


class FirmwareTest(CameraCase):
    def test_a_new_protocol_update_sends_whole_chunks_and_reboots_into_the_new_version(self):
        self.start([camera("cam", NEW_PROTOCOL, "SER", finalize_busy_ms=1000)])
        image = bytes((i * 13 + 5) % 256 for i in range(1000))
        r = self.run_updater("-u", "-t", "1a2b_0130_SER_rerazu", "-f", self.firmware(image))
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        progress = r.of("progress")
        self.assertEqual(progress[0], 0)
        self.assertEqual(progress, sorted(progress))
        for value in (55, 90, 100):
            self.assertIn(value, progress)
        self.assertEqual(progress[-1], 100)
        self.assertTrue(all(55 <= p <= 90 for p in progress if p not in (0, 100) and p > 55))
        state = self.state("cam")
        # Init and finalisation announce 1000 rounded to 32-byte chunks: 1024 = 0x400.
        self.assertEqual(state["commands"], ["0100030000040000", "0101030000040000"])
        self.assertEqual((state["chunks"], state["reboots"]), (32, 1))
        dump = os.path.join(self.root, "dump.bin")
        self.assertTrue(self.emulator.command({"cmd": "personality", "device": "cam", "action": "dump_firmware",
                                               "file": dump})["ok"])
        with open(dump, "rb") as f:
            self.assertEqual(f.read(), image + bytes(24))
        out = r.of("stdout")
        after = out[out.index("[DFU update]: Sending reboot request to the device..."):]
        self.assertEqual(after.count("[DFU update]: Video device ready."), 1)
        self.assertIn("[DFU update]: Device rebooted successfully.", after)
        self.assertEqual(self.run_updater("-v", "-t", "1a2b_0130_SER_rerazu").of("version"), ["1.2.4"])

    def test_the_vendor_image_needs_its_signature(self):
        self.start([camera("cam", VENDOR_IMAGE, "SER")])
        r = self.run_updater("-u", "-t", "1a2b_7777_SER_rerazu", "-f", self.firmware(b"AIT841" + bytes(58)))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertIn("[DFU update]: Failure! Video device image verification failed: signature invalid.",
                      r.of("stderr"))
        self.assertEqual(self.state("cam")["commands"], [])

        r = self.run_updater("-u", "-t", "1a2b_7777_SER_rerazu", "-f", self.firmware(b"AIT842" + bytes(58)))
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        self.assertEqual(self.state("cam")["commands"], ["0100000100000000", "0101000000000000"])

    def test_a_finalisation_fault_fails_after_its_time_limit_and_still_reboots(self):
        self.start([camera("cam", NEW_PROTOCOL, "SER", finalize_fault=True)])
        r = self.run_updater("-u", "-t", "1a2b_0130_SER_rerazu", "-f", self.firmware(bytes(64)))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertIn("[DFU update]: Failure! Unable to update video device: finalization failed.", r.of("stdout"))
        self.assertEqual(self.state("cam")["reboots"], 1)

    def test_a_camera_that_does_not_come_back_from_its_reboot_fails_with_a_result(self):
        # The reboot's failure disarms the watch: the run ends with its result, not as a camera
        # unplugged during the update.
        self.start([dict(camera("cam", NEW_PROTOCOL, "SER"), reboot_ms=600000)])
        r = self.run_updater("-u", "-t", "1a2b_0130_SER_rerazu", "-f", self.firmware(bytes(64)))
        self.assertEqual((r.status, r.of("result")), (1, [1]), r.raw[-600:])
        err = r.of("stderr")
        self.assertEqual(err[-2:], [
            "[DFU update]: Failure! Video device didn't reboot on time. Manual re-plugging required.",
            "[DFU update]: Failure! Unable to send image file to the device."])
        self.assertEqual([line for line in err if "disconnected" in line], [])
        self.assertEqual(self.state("cam")["reboots"], 1)

    def test_a_camera_unplugged_during_the_update_ends_the_process_without_a_result(self):
        self.start([camera("cam", NEW_PROTOCOL, "SER", finalize_busy_ms=600000)])
        running = self.launch("-u", "-t", "1a2b_0130_SER_rerazu", "-f", self.firmware(bytes(256)))
        while len(self.state("cam")["commands"]) < 2:
            time.sleep(0.02)
        self.assertTrue(self.emulator.command({"cmd": "unplug", "device": "cam"})["ok"])
        r = running.finish()
        self.assertEqual(r.status, 1)
        self.assertEqual(r.of("result"), [])
        self.assertIn("[DFU update]: DFU Update for VID: 1A2B, PID: 0130, SER failed: video device disconnected "
                      "during the process.", r.of("stderr"))


class EepromTest(CameraCase):
    def setUp(self):
        super().setUp()
        eeprom = bytearray(b"\xff" * 512)
        eeprom[0x121] = 0xAA  # Varnell
        self.start([camera("cam", EEPROM_PRODUCT, "SER", eeprom=eeprom.hex())])
        self.data = bytes((i * 7) % 256 for i in range(0x130))
        content = b"\xaa\x55" + self.data[2:]
        self.image = s19([(at, content[at:at + 16]) for at in range(0, len(content), 16)])

    def eeprom(self):
        return bytes.fromhex(self.emulator.command({"cmd": "personality", "device": "cam", "action": "eeprom"})["eeprom"])

    def test_a_brand_conversion_writes_the_image_then_the_new_brand(self):
        r = self.run_updater("-u", "-t", "1a2b_0101_SER_eepromHarvenix", "-f", self.firmware(self.image, "e.s19"))
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        self.assertIn("[DFU update]: Converting device from a Varnell to a Harvenix.", r.of("stdout"))
        written = self.eeprom()
        expected = bytearray(b"\xaa\x55" + self.data[2:0x130])
        expected[0x121] = 0xBB
        self.assertEqual(written[:0x130], bytes(expected))
        self.assertEqual(written[0x130:], b"\xff" * (512 - 0x130))
        progress = r.of("progress")
        self.assertEqual((progress[0], progress[-1]), (0, 100))
        self.assertIn(90, progress)

    def test_an_image_that_does_not_parse_leaves_the_camera_alone(self):
        broken = self.image.replace(b"\r\nS9", b" \r\nS9")
        r = self.run_updater("-u", "-t", "1a2b_0101_SER_eeprom", "-f", self.firmware(broken, "e.s19"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertIn("[DFU update]: Failure! EEPROM image verification:  unable to parse image.", r.of("stderr"))
        self.assertEqual(self.eeprom()[:2], b"\xff\xff")
        self.assertEqual(self.state("cam")["reboots"], 0)


if __name__ == "__main__":
    unittest.main()
