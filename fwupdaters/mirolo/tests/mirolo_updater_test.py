"""MiroloUpdater as its parent runs it, against the emulated camera chip of the Mirolo webcams
(the device emulator's rts_camera_chip), with libsensoruvc beside the program."""

import os
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing"))
from firmware_folder_test import open_system_log  # noqa: E402
from updater_harness import Running, UpdaterCase  # noqa: E402

MAKE_IMAGE = os.path.join(HERE, "..", "..", "..", "fwlibs", "sensoruvc", "tests", "make_camera_image.py")
MAKER = 0x2B9A
CAMERA = 0x0181
# A video-control interface with the Realtek extension unit (unit 8) after its header.
CONTROL_EXTRA = ("0d24010001" "3400" "00000000" "01" "01"
                 "1a2406" "08" "8ca72912b4479440b0cedb07386fb938" "02" "01" "01" "0100" "00")


def chip(device_id, ports, serial, vid=MAKER, pid=CAMERA, **members):
    members.setdefault("info", {"vendor_id": MAKER, "product_id": CAMERA, "data": 7, "strings": ["Mirolo", "M1", serial]})
    return {"id": device_id, "kind": "usb", "vendor_id": vid, "product_id": pid, "bcd_device": 0x0102, "ports": ports,
            "speed": 2, "reboot_ms": 100, "personality": "rts_camera_chip", "rts_camera_chip": members,
            "interfaces": [{"class": 14, "subclass": 1, "extra": CONTROL_EXTRA},
                           {"class": 14, "subclass": 2}]}


class MiroloCase(UpdaterCase):
    program = os.environ["MIROLO_UPDATER"]


class ProgramTest(MiroloCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v")
        self.assertEqual((r.raw, r.status), (b'{ "version": "1.4.14" }\n', 0))

    def test_libsensoruvc_is_found_beside_the_program(self):
        copied = self.assert_finds_its_library_beside_itself("libsensoruvc.dylib")
        self.assertEqual(self.run_updater("-v", program=copied).of("version"), ["1.4.14"])

    def test_a_target_that_does_not_parse(self):
        r = self.run_updater("-v", "-t", "zz_5842")
        self.assertEqual(r.of("stderr"), ["> Invalid target device id: zz_5842"])
        self.assertEqual((r.status, r.of("result")), (1, [1]))


class NoCameraTest(MiroloCase):
    def test_no_camera_is_an_enumeration_failure_with_the_librarys_system_log(self):
        self.start([])
        log = os.path.join(self.root, "run", "log")
        os.makedirs(os.path.dirname(log))
        receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        receiver.bind(log)
        receiver.settimeout(1)
        try:
            running = self.launch("-v", "-t", "0bda_5842")
            r = running.finish()
            self.assertEqual(r.of("stderr"), ["> Unable to enumerate devices"])
            self.assertEqual((r.status, r.of("result")), (1, [1]))
            pid = running.process.pid
            wanted = ["[rts camera][%d]" % pid, "<%d> signal 44" % pid, "Can't find Realtek's uvc device"]
            seen = b""
            deadline = time.monotonic() + 30
            while not all(w.encode() in seen for w in wanted) and time.monotonic() < deadline:
                try:
                    seen += receiver.recv(65536) + b"\n"
                except socket.timeout:
                    pass
            for w in wanted:
                self.assertIn(w.encode(), seen)
        finally:
            receiver.close()


class CameraTest(MiroloCase):
    def test_the_serial_must_match_exactly(self):
        self.start([chip("cam", [1], "ABCD", build=4711)])
        r = self.run_updater("-v", "-t", "2b9a_0181_ABC")
        self.assertIn("> Cannot find target device (VID: 2B9A, PID: 0181, SN: ABC)", r.of("stderr"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        r = self.run_updater("-v", "-t", "2b9a_0181_ABCD")
        self.assertEqual((r.status, r.of("version")), (0, ["4711"]), r.raw)
        self.assertIn("> Target device was found (VID: 2B9A, PID: 0181, SN: ABCD)", r.of("stdout"))

    def test_of_two_cameras_the_one_of_the_serial(self):
        self.start([chip("a", [1], "FIRST", build=1111), chip("b", [2], "SECOND", build=2222)])
        self.assertEqual(self.run_updater("-v", "-t", "2B9A_0181_SECOND").of("version"), ["2222"])

    def test_a_camera_in_rom_mode_has_an_empty_version(self):
        self.start([chip("rom", [1], "R1", vid=0x0BDA, pid=0x5842, code="rom")])
        r = self.run_updater("-v", "-t", "0bda_5842")
        self.assertEqual(r.of("version"), [""])
        self.assertEqual(r.status, 0)

    def test_an_update_reports_the_librarys_progress_truncated(self):
        self.start([chip("cam", [1], "ABCD")])
        path = os.path.join(self.updates, "fw.bin")
        subprocess.run([sys.executable, MAKE_IMAGE, path, str(0x21000)], check=True)
        r = self.run_updater("-u", "-t", "2b9a_0181_ABCD", "-f", path)
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        progress = r.of("progress")
        self.assertEqual(progress[:5], [20, 25, 30, 35, 36])
        self.assertEqual(progress[-2:], [95, 100])
        self.assertEqual(progress, sorted(set(progress)))
        # The info sector was kept: the camera is still found by its serial, back in its firmware.
        self.assertEqual(self.run_updater("-v", "-t", "2b9a_0181_ABCD").status, 0)


class BadFileTest(MiroloCase):
    """A file that is no firmware is refused before the camera is touched; an update cut off
    after the camera went into ROM mode is found there and finished by the next run."""

    def setUp(self):
        super().setUp()
        self.start([chip("cam", [1], "ABCD", build=4711)])

    def running(self):
        return self.emulator.personality("cam", action="state")["running"]

    def system_log(self):
        return open_system_log(self)

    def good_image(self):
        path = os.path.join(self.updates, "good.bin")
        subprocess.run([sys.executable, MAKE_IMAGE, path, str(0x21000)], check=True)
        return path

    def test_a_file_that_is_no_firmware_leaves_the_camera_running_and_found(self):
        fw = os.path.join(self.updates, "fw.bin")
        unreadable = os.path.join(self.updates, "locked.bin")

        def empty():
            open(fw, "wb").close()
            return fw

        def folder():
            os.makedirs(os.path.join(self.updates, "folder.bin", "inside"))
            return os.path.join(self.updates, "folder.bin")

        def fifo():
            os.mkfifo(os.path.join(self.updates, "fifo.bin"))
            return os.path.join(self.updates, "fifo.bin")

        def locked():
            with open(unreadable, "wb") as f:
                f.write(b"\x00" * 0x21000)
            os.chmod(unreadable, 0)
            return unreadable

        def dangling():
            os.symlink(os.path.join(self.updates, "gone.bin"), os.path.join(self.updates, "link.bin"))
            return os.path.join(self.updates, "link.bin")

        def oversized():
            # Sparse: past the firmware file limit of 256 MiB without the bytes on disk.
            with open(os.path.join(self.updates, "huge.bin"), "wb") as f:
                f.truncate(300 << 20)
            return os.path.join(self.updates, "huge.bin")

        size_fail = "get file size fail, at rts_fetch_fw_bin"
        rows = [("empty", empty, size_fail), ("folder", folder, size_fail), ("fifo", fifo, size_fail),
                ("dangling link", dangling, size_fail), ("oversized", oversized, "cannot alloc mem in, at rts_fetch_fw_bin")]
        if os.geteuid() != 0:
            rows.append(("unreadable", locked, size_fail))
        for name, make, line in rows:
            with self.subTest(name):
                path = make()
                log = self.system_log()
                r = self.run_updater("-u", "-t", "2b9a_0181_ABCD", "-f", path)
                self.assertEqual((r.status, r.of("result")), (1, [1]), r.raw)
                self.assertEqual(r.of("progress"), [])
                self.assertTrue(log.wait_for(line.encode()), log.text())
                self.assertTrue(log.wait_for(b"fetch firmware file fail"), log.text())
                log.close()
                self.assertTrue(self.running(), "the camera was left in ROM mode")
                v = self.run_updater("-v", "-t", "2b9a_0181_ABCD")
                self.assertEqual((v.status, v.of("version")), (0, ["4711"]), v.raw)
                self.assertIn("> Target device was found (VID: 2B9A, PID: 0181, SN: ABCD)", v.of("stdout"))

    def test_a_cut_update_is_found_in_rom_mode_and_finished_by_the_next_run(self):
        path = self.good_image()
        # The parent goes away while the sectors are erased: the camera stays in ROM mode.
        cut = Running([self.program, "-u", "-t", "2b9a_0181_ABCD", "-f", path, "-o", "W", "-i", "R"],
                      self.environment(), self.root, close_watch_at=40).finish()
        self.assertEqual((cut.status, cut.of("result")), (1, []), cut.raw)
        self.assertFalse(self.running())
        # Found again under its ROM-mode ids by the identity in its info sector; ROM mode has no build number.
        v = self.run_updater("-v", "-t", "2b9a_0181_ABCD")
        self.assertEqual((v.status, v.of("version")), (0, [""]), v.raw)
        self.assertIn("> Target device was found (VID: 2B9A, PID: 0181, SN: ABCD)", v.of("stdout"))
        r = self.run_updater("-u", "-t", "2b9a_0181_ABCD", "-f", path)
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        # Already in ROM mode: no reset, so neither 20 nor 25.
        self.assertEqual(r.of("progress")[:3], [30, 35, 36])
        self.assertEqual(r.of("progress")[-1], 100)
        self.assertTrue(self.running())
        dump = os.path.join(self.root, "dump.bin")
        self.assertTrue(self.emulator.personality("cam", action="dump_firmware", file=dump)["ok"])
        with open(dump, "rb") as f, open(path, "rb") as image:
            flash, data = f.read(), image.read()
        self.assertEqual(flash[:0x1F000], data[:0x1F000])
        v = self.run_updater("-v", "-t", "2b9a_0181_ABCD")
        self.assertEqual((v.status, v.of("version")), (0, ["4711"]), v.raw)

    def test_a_camera_in_rom_mode_of_another_identity_is_not_taken(self):
        self.start([chip("cam", [1], "ABCD", vid=0x0BDA, pid=0x5842, code="rom")])
        for target, serial in [("2b9a_0181_ABCE", "ABCE"), ("2b9a_0182_ABCD", "ABCD"), ("2b9a_0181_", "")]:
            with self.subTest(target=target):
                r = self.run_updater("-v", "-t", target)
                self.assertEqual((r.status, r.of("result")), (1, [1]), r.raw)
                self.assertIn("> Cannot find target device (VID: 2B9A, PID: %s, SN: %s)" % (target[5:9].upper(), serial),
                              r.of("stderr"))


if __name__ == "__main__":
    unittest.main()
