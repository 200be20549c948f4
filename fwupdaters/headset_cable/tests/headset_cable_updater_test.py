"""HeadsetCableUpdater as its parent runs it: the program with the write end of one pipe after
-o and the read end of another after -i, against an emulated codec bridge in the device
emulator run as a process; every line on the pipe is JSON."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import Emulator, UpdaterCase  # noqa: E402

MAKER = 0x2B9A
MORVICK = 0x0A01
CHUNK = 4096
# The codec's image checksum table, as the deployment installs it.
TABLE = bytes((i * 37 + 11) & 0xFF for i in range(64))

# Audio-control interface: the class-specific header, then an Extension Unit (subtype 8) with
# unit id 4.
AC_EXTRA = "0a2401000119000101" "00" + "0f240804da0b0101020300000103" "00"


class CodecEmulator(Emulator):
    """The shared emulator with the request log read as the codec tests look at it."""

    def all_requests(self, op=None):
        if not os.path.exists(self.requests_log):
            return []
        return self.requests(op) if op else [r for o in ("usb_open", "usb_control") for r in self.requests(o)]

    def seen(self, *needles):
        """Whether a request line holding every needle has come, reading only what is new."""
        if not os.path.exists(self.requests_log):
            return False
        with open(self.requests_log, "rb") as f:
            f.seek(getattr(self, "_seen_at", 0))
            chunk = f.read()
        complete = chunk[:chunk.rfind(b"\n") + 1]
        self._seen_at = getattr(self, "_seen_at", 0) + len(complete)
        return any(all(n in line for n in needles) for line in complete.split(b"\n"))

    def controls(self, request_type, request):
        return [r for r in self.all_requests("usb_control")
                if r["request_type"] == request_type and r["request"] == request]

    def dump(self, device, path):
        answer = self.personality(device, action="dump_firmware", file=path)
        assert answer["ok"], answer
        with open(path, "rb") as f:
            return f.read()


def nibble_swapped(byte):
    return ((byte << 4) | (byte >> 4)) & 0xFF


def image(length, vid, pid, ic=0x4050, dual_bank=False, signature=False, blank_every=0):
    """An image of the given length: a byte pattern, every blank_every-th 4 KiB chunk blank,
    the identity fields, the vendor configuration area at 0xF000 and its marks."""
    data = bytearray((i * 7 + 3) % 251 for i in range(length))
    if blank_every:
        for start in range(0, length, CHUNK):
            if (start // CHUNK) % blank_every == blank_every - 1:
                data[start:start + CHUNK] = b"\xff" * min(CHUNK, length - start)
    data[0x1018] = nibble_swapped(pid & 0xFF)
    data[0x101A] = nibble_swapped(pid >> 8)
    data[0x101C] = nibble_swapped(vid & 0xFF)
    data[0x101E] = nibble_swapped(vid >> 8)
    # Global descriptor: memory type, 0xA5, info, wConfigSize 0x20, two descriptors.
    data[0xF000:0xF006] = bytes([0x55, 0xA5, 0x0B, 0x20, 0x00, 0x02])
    data[0xF006:0xF020] = b"\x00" * 0x1A
    data[0xF008:0xF00A] = bytes([ic & 0xFF, ic >> 8])
    if dual_bank:
        data[0xF00F:0xF012] = bytes([0x03, 0x14, 0xA5])
    if signature:
        data[0xF012:0xF015] = bytes([0x03, 0x15, 0x4A])
    return data


def dsp_image(length, text="ALC5514_Quistravo"):
    data = bytearray((i * 13 + 5) % 253 for i in range(length))
    raw = text.encode() + b"\x00"
    raw += b"\x00" * (-len(raw) % 8)
    for group in range(0, len(raw), 8):
        data[40 + group:48 + group] = raw[group:group + 8][::-1]
    return data


def codec_entry(vid=MAKER, pid=MORVICK, serial="MV0001", **bridge):
    spec = {"otp_serial": "OTPSN1", "status": "00" * 104}
    spec.update(bridge)
    return {"id": "codec", "kind": "usb", "vendor_id": vid, "product_id": pid, "ports": [2], "serial": serial,
            "interfaces": [{"class": 1, "subclass": 1, "protocol": 0, "number": 0, "extra": AC_EXTRA}],
            "personality": "codec_bridge", "codec_bridge": spec}


def hexs(data):
    return bytes(data).hex()


class HeadsetCableUpdaterCase(UpdaterCase):
    program = os.environ["HEADSET_CABLE_UPDATER"]
    time_percent = 2

    def setUp(self):
        super().setUp()
        self.deployment = os.path.join(self.root, "local", "cadro-deployment")
        os.makedirs(self.deployment)
        os.chmod(self.deployment, 0o755)

    def install_table(self):
        path = os.path.join(self.deployment, "codec-checksum-table.hex")
        with open(path, "w") as f:
            f.write(TABLE.hex() + "\n")
        os.chmod(path, 0o644)

    def start(self, devices):
        # An emulator started before (by setUp, or by a case that failed) is stopped first.
        if self.emulator:
            self.emulator.stop()
            self.emulator = None
        self.emulator = CodecEmulator(self.root, devices, self.emulator_program)

    def firmware(self, data, name="fw.bin"):
        return super().firmware(bytes(data), name)

    def stdout_text(self, run):
        # Captured lines come in pieces of at most 1022 bytes, the progress bar's carriage
        # returns within them: the pieces joined.
        return "".join(run.of("stdout"))

    def update(self, path, target="%04x_%04x_MV0001" % (MAKER, MORVICK), hang_up_when=None, timeout=240):
        running = self.launch("-u", "-t", target, "-f", path)
        if hang_up_when:
            deadline = time.monotonic() + timeout
            while not hang_up_when() and running.process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.02)
            # The parent goes: its end of the watched pipe closes.
            os.close(running.watch_w)
            running.watch_w = os.open(os.devnull, os.O_RDONLY)
        return running.finish(timeout=timeout)


class VersionTest(HeadsetCableUpdaterCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v")
        self.assertEqual(r.raw, b'{ "version": "1.0.22" }\n')
        self.assertEqual(r.status, 0)

    def test_a_target_without_both_ids_is_refused(self):
        r = self.run_updater("-v", "-t", "12g4_5678_X")
        self.assertEqual(r.of("stderr"), ["> Invalid target device id: 12g4_5678_X"])
        self.assertEqual((r.status, r.of("result")), (1, [1]))

    def test_the_firmware_version_from_the_status_block(self):
        status = bytearray(104)
        status[76:84] = bytes.fromhex("21436587A9CBED0F")
        self.start([codec_entry(status=hexs(status))])
        r = self.run_updater("-v", "-t", "%04x_%04x_MV0001" % (MAKER, MORVICK))
        self.assertEqual(r.of("version"), ["8.765.4321-0FED.CBA9"], r.raw)
        self.assertEqual(r.status, 0)

    def test_no_device_fails_the_version_read(self):
        self.start([])
        r = self.run_updater("-v", "-t", "%04x_%04x_MV0001" % (MAKER, MORVICK))
        self.assertEqual(r.of("stderr"), ["> Failed to get FW version"])
        self.assertEqual(r.status, 1)


class FileIdentityTest(HeadsetCableUpdaterCase):
    def test_an_image_of_another_product_is_refused_before_the_device_is_touched(self):
        self.start([codec_entry(vid=0x0BDA, pid=0x4050, serial="X")])
        path = self.firmware(image(0x20000, 0x0BDA, 0x4051, dual_bank=True))
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(data[0xF008:0xF00A] + data[0xF00F:0xF012], bytes.fromhex("5040" "0314a5"))
        self.assertEqual((data[0x101C], data[0x101E], data[0x1018], data[0x101A]), (0xAD, 0xB0, 0x15, 0x04))
        r = self.update(path, target="0bda_4050_X")
        self.assertEqual(r.of("stderr"), ["> Firmware file VID and PID do not correspond to device VID and PID"])
        self.assertEqual((r.status, r.of("result"), r.of("progress")), (1, [1], []))
        self.assertEqual(self.emulator.all_requests(), [])

    def test_no_device_to_open(self):
        self.start([])
        r = self.update(self.firmware(image(0x20000, 0x0BDA, 0x4050, dual_bank=True)), target="0bda_4050_X")
        out = self.stdout_text(r)
        self.assertIn("Can't open USB (0BDA 4050) device.", out)
        self.assertRegex(out, r"\d+\.\d{6} seconds")
        self.assertEqual(r.of("stderr"), ["> Failed to update device FW: 0xFFFFB1B7"])
        self.assertEqual(r.status, 1)

    def test_an_image_too_short_for_its_kind_has_no_identity(self):
        self.start([codec_entry()])
        r = self.update(self.firmware(image(0x18000, MAKER, MORVICK, dual_bank=True)))
        self.assertEqual(r.of("stderr"), ["> Failed to get firmware file VID and PID"])
        self.assertEqual(r.status, 1)


class OneMegabyteTest(HeadsetCableUpdaterCase):
    device_data = bytes(range(0x40, 0x80))

    def setUp(self):
        super().setUp()
        self.start([codec_entry(flash=[{"address": 0xFFB0, "data": hexs(self.device_data)}])])
        self.image = image(0x100000, MAKER, MORVICK, blank_every=5)
        self.path = self.firmware(self.image)

    def expected_flash(self):
        e = bytearray(self.image)
        serial = b"OTPSN1"
        n = len(serial)
        e[0xF020:0xF020 + n + 4] = bytes([n + 4, 0x03, n + 2, 0x03]) + serial
        e[0xF003] = 0x20 + n + 4
        e[0xF005] = 3
        e[0xFFB0:0xFFF0] = self.device_data
        return bytes(e) + b"\xff" * 0x100000

    def check_written_image(self):
        self.assertTrue(self.emulator.dump("codec", os.path.join(self.root, "dump.bin")) == self.expected_flash())
        writes = self.emulator.controls(0x40, 0x2F)
        self.assertEqual((writes[-1]["index"], writes[-1]["data"]), (0xF000, "55a5"))
        state = self.emulator.command({"cmd": "personality", "device": "codec", "action": "state",
                                       "addresses": [0xD6AD, 0xFF92]})
        self.assertEqual(state["memory"]["54957"] & 0x04, 0x04)
        self.assertEqual((state["memory"]["65426"], state["boot"]), (0, 8))

    def test_the_image_goes_into_the_flash_in_rom_mode(self):
        r = self.update(self.path)
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw[-2000:])
        self.check_written_image()
        vendor_out = [(c["request"], c["index"], c.get("data", "") if c["length"] <= 8 else c["length"])
                      for c in self.emulator.all_requests("usb_control") if c["request_type"] == 0x40]
        # The flash tag is cleared, then the codec is reset into its ROM and opened again.
        tag_cleared = vendor_out.index((0x2F, 0xF000, "00"))
        self.assertEqual(vendor_out[tag_cleared + 1][0], 0x22)
        self.assertIn((0x24, 0xFF92, "00"), vendor_out[tag_cleared:])
        self.assertIn((0x32, 0, ""), vendor_out)
        self.assertEqual(vendor_out[-1][0], 0x22)
        self.assertEqual(len(self.emulator.all_requests("usb_open")), 3)
        unit_commands = [c["data"] for c in self.emulator.controls(0x21, 0x01) if c["value"] == 0x0A00]
        self.assertIn("02d7503f10000000", unit_commands)
        self.assertIn("0283000001000000", unit_commands)  # status register 0 over the unit
        chunks = [self.image[i:i + CHUNK] for i in range(0, 0x100000, CHUNK)]
        written = [c for c in self.emulator.controls(0x40, 0x2F) if c["length"] == CHUNK]
        read = [c for c in self.emulator.controls(0xC0, 0x2E) if c["length"] == CHUNK]
        non_blank = sum(1 for c in chunks if c != b"\xff" * CHUNK)
        self.assertEqual((len(written), len(read)), (non_blank, non_blank))
        self.assertLess(non_blank, len(chunks))
        progress = r.of("progress")
        self.assertEqual(progress, sorted(progress))
        self.assertNotIn(0, progress)

    def test_a_hang_up_during_the_write_ends_the_run_and_the_next_run_completes(self):
        # Each chunk takes the codec 5 ms, so that the write lasts while the parent hangs up.
        self.start([codec_entry(flash=[{"address": 0xFFB0, "data": hexs(self.device_data)}], write_delay_ms=5)])
        r = self.update(self.path, hang_up_when=lambda: self.emulator.seen(b'"request":47,', b'"length":4096'))
        self.assertEqual((r.status, r.of("result")), (1, []))
        written = len([c for c in self.emulator.controls(0x40, 0x2F) if c["length"] == CHUNK])
        self.assertLess(written, len(range(0, 0x100000, CHUNK)) * 4 // 5)
        r = self.update(self.path)
        self.assertEqual((r.status, r.of("result")), (0, [0]), (r.of("stderr"), "".join(r.of("stdout"))[-300:]))
        self.check_written_image()


class TwoHeadsetsTest(HeadsetCableUpdaterCase):
    def test_the_headset_of_the_target_serial_is_followed_through_its_resets_by_its_port(self):
        # Two Morvicks: the first on the bus is not the target. Once the target is opened its
        # serial no longer selects (the codec may come back under another), its port does.
        other = codec_entry(serial="MV0001")
        target = codec_entry(serial="MV0002")
        target["id"], target["ports"] = "target", [3]
        self.start([other, target])
        data = image(0x100000, MAKER, MORVICK, blank_every=5)
        r = self.update(self.firmware(data), target="%04x_%04x_MV0002" % (MAKER, MORVICK))
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw[-2000:])
        written = self.emulator.dump("target", os.path.join(self.root, "target.bin"))
        self.assertTrue(written[0x1000:0xF000] == bytes(data[0x1000:0xF000]))
        self.assertTrue(written[0xF000:0xF002] == b"\x55\xa5")
        untouched = self.emulator.dump("codec", os.path.join(self.root, "other.bin"))
        self.assertTrue(untouched == b"\xff" * 0x200000)
        state = self.emulator.command({"cmd": "personality", "device": "codec", "action": "state",
                                       "addresses": [0xFF92]})
        self.assertEqual(state["boot"], 8)


class DualBankTest(HeadsetCableUpdaterCase):
    def setUp(self):
        super().setUp()
        self.install_table()
        self.usb = image(0x20000, MAKER, MORVICK, dual_bank=True, signature=True)
        self.dsp = dsp_image(0x4000)

    def run_with(self, dsp=None, **bridge):
        self.start([codec_entry(**bridge)])
        return self.update(self.firmware(self.usb + (dsp if dsp is not None else self.dsp)))

    def failed(self, r, stdout_line, code):
        self.assertIn(stdout_line, self.stdout_text(r))
        self.assertEqual(r.of("stderr"), ["> Failed to update device FW: 0x" + code])
        self.assertEqual(r.status, 1)
        self.assertNotIn(100, r.of("progress"))

    def test_the_bank_and_the_dsp_image_are_written_and_the_signature_checked(self):
        r = self.run_with()
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw[-2000:])
        erases = [c["data"] for c in self.emulator.controls(0x21, 0x01) if c["data"].startswith("0205")]
        self.assertEqual(erases[0], "0205000000000200")
        self.assertIn("0205000000000400", erases)
        flash = self.emulator.dump("codec", os.path.join(self.root, "dump.bin"))
        self.assertTrue(flash[0x40000:0x44000] == bytes(self.dsp))
        bank = bytearray(self.usb)
        serial = b"OTPSN1"
        bank[0xF020:0xF02A] = bytes([10, 0x03, 8, 0x03]) + serial
        bank[0xF003] = 0x2A
        bank[0xF005] = 3
        bank[0xFFB0:0xFFF0] = b"\xff" * 64  # the device's own block, blank here
        bank[0xFFFE:0x10000] = b"\xff\xff"
        total = sum(b ^ TABLE[i % 64] for i, b in enumerate(bank)) & 0xFFFF
        bank[0xFFFE:0x10000] = bytes([total & 0xFF, total >> 8])
        self.assertTrue(flash[0x20000:0x40000] == bytes(bank))
        statuses = [c for c in self.emulator.controls(0xC0, 0x70)]
        self.assertEqual(len(statuses), 2)
        progress = r.of("progress")
        self.assertEqual(progress, sorted(progress))

    def test_a_failed_signature_check(self):
        self.failed(self.run_with(signature_fails=True), "ECDSA check failed! 4", "FFFE2754")

    def test_a_dsp_image_of_another_codec(self):
        self.failed(self.run_with(dsp=dsp_image(0x4000, "ALC5514_Quistravp")), "Not ALC5516 DSP FW file!", "FFF1F610")

    def test_a_byte_that_does_not_erase(self):
        r = self.run_with(stuck=[{"address": 0x21234, "value": 0x5A}])
        self.failed(r, "Not erased addr 21234: []=5a", "FFFF0DCA")
        self.assertIn("Erased Failed!", self.stdout_text(r))
        self.assertEqual(self.emulator.controls(0x40, 0x2F), [])

    def test_a_signed_image_without_the_checksum_table_is_refused_before_anything_is_written(self):
        os.remove(os.path.join(self.deployment, "codec-checksum-table.hex"))
        r = self.run_with()
        self.assertIn("codec-checksum-table.hex", self.stdout_text(r))
        self.assertEqual(r.of("stderr"), ["> Failed to update device FW: 0xFFFFC538"])
        self.assertEqual(self.emulator.all_requests("usb_control"), [])


if __name__ == "__main__":
    unittest.main()
