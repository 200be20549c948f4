"""PlenkoUpdater as its parent runs it: with a libHidDfu built here by gcc that plays its part
from the environment, and with our libHidDfu against the device emulator's dfu_device (DFU files
made by Debian's dfu-suffix)."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import Running, UpdaterCase  # noqa: E402

# A stand-in library of the interface: each call is appended to $FAKE_CALLS; init answers
# $FAKE_INIT, the update calls the progress callback with the numbers of $FAKE_PROGRESS.
FAKE_LIBRARY = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int SUPPLIER_RESULT_SUCCESS = 0;
static void note(const char* call, const char* a, const char* b) {
  FILE* f = fopen(getenv("FAKE_CALLS"), "a");
  fprintf(f, "%s %s %s\n", call, a ? a : "", b ? b : "");
  fclose(f);
}
int supplier_init(const char* log) { note("init", log, 0); return atoi(getenv("FAKE_INIT")); }
int supplier_read_fw_version(const char* target, char* buffer, int size) {
  note("read", target, 0);
  return 7;
}
int supplier_firmware_update(const char* target, const char* path, void (*progress)(int)) {
  note("update", target, path);
  char values[64];
  strncpy(values, getenv("FAKE_PROGRESS"), sizeof values - 1);
  values[sizeof values - 1] = 0;
  for (char* v = strtok(values, ","); v; v = strtok(0, ",")) progress(atoi(v));
  return 0;
}
"""

VID, PID = 0x1234, 0x5678
# The DFU functional descriptor: bitCanDnload | bitWillDetach, wDetachTimeOut 1000,
# wTransferSize 64, bcdDFUVersion 1.10.
FUNCTIONAL = "0921" "09" "e803" "4000" "1001"


def dfu_device(serial="PL1", **dfu):
    return {"id": "plenko", "kind": "usb", "vendor_id": VID, "product_id": PID, "serial": serial,
            "bcd_device": 0x0102, "ports": [4], "speed": 2, "reboot_ms": 100, "personality": "dfu_device",
            "interfaces": [{"number": 0, "class": 3, "subclass": 0},
                           {"number": 1, "class": 0xFE, "subclass": 1, "protocol": 1, "extra": FUNCTIONAL}],
            "dfu": dict({"dfu_product_id": 0x5679, "version_after_update": 0x0203, "busy_polls": 1,
                         "poll_timeout_ms": 5}, **dfu)}


class PlenkoCase(UpdaterCase):
    program = os.environ["PLENKO_UPDATER"]


class ProgramTest(PlenkoCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v")
        self.assertEqual((r.raw, r.status), (b'{ "version": "1.0.19" }\n', 0))

    def test_libhiddfu_is_found_beside_the_program_and_its_four_names_come_from_it(self):
        self.assert_finds_its_library_beside_itself("libHidDfu.so.1")
        undefined = subprocess.run(["nm", "-D", "--undefined-only", self.program], capture_output=True, text=True,
                                   check=True).stdout.split()
        for name in ("supplier_init", "supplier_read_fw_version", "supplier_firmware_update",
                     "SUPPLIER_RESULT_SUCCESS"):
            self.assertIn(name, undefined)


class StandInLibraryTest(PlenkoCase):
    """The program beside a libHidDfu.so.1 compiled here."""

    def setUp(self):
        super().setUp()
        self.copy = self.program_beside_stand_in("libHidDfu.so.1", FAKE_LIBRARY)
        self.calls = os.path.join(self.root, "calls.txt")

    def run_with(self, init, progress, *args):
        os.environ.update(FAKE_CALLS=self.calls, FAKE_INIT=str(init), FAKE_PROGRESS=progress)
        try:
            return self.run_updater(*args, program=self.copy)
        finally:
            for key in ("FAKE_CALLS", "FAKE_INIT", "FAKE_PROGRESS"):
                del os.environ[key]

    def called(self):
        with open(self.calls) as f:
            return [line.split()[0] for line in f]

    def test_a_failed_init_calls_nothing_else(self):
        r = self.run_with(5, "", "-u", "-t", "1234_5678_S", "-f", self.firmware(b"x"), "-l", "u.log")
        self.assertEqual(r.of("stderr"), ["init error 5"])
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertEqual(self.called(), ["init"])

    def test_the_librarys_progress_then_rebooting(self):
        r = self.run_with(0, "0,50,100", "-u", "-t", "1234_5678_S", "-f", self.firmware(b"x"), "-l", "u.log")
        self.assertEqual(r.of("progress"), [0, 50, 100, -1])
        self.assertEqual((r.status, r.of("result")), (0, [0]))
        self.assertEqual(self.called(), ["init", "update"])

    def test_a_failed_version_read(self):
        r = self.run_with(0, "", "-v", "-t", "1234_5678_S")
        self.assertEqual(r.of("stderr"), ["read_fw_version error 7"])
        self.assertEqual((r.status, r.of("result"), r.of("version")), (1, [1], []))


class DfuDeviceTest(PlenkoCase):
    device = {}

    def setUp(self):
        super().setUp()
        self.start([dfu_device(**self.device)])
        self.payload = bytes((i * 5 + 3) % 256 for i in range(1000))
        self.path = self.firmware(self.payload, "fw.dfu")
        subprocess.run(["dfu-suffix", "-v", "1234", "-p", "5678", "-d", "ffff", "-a", self.path], check=True,
                       capture_output=True)
        self.target = "1234_5678_PL1"

    def dfu_requests(self, request):
        return [r for r in self.emulator.requests("usb_control") if r["request"] == request and r["request_type"] == 0x21]

    def test_the_version_is_bcd_device(self):
        r = self.run_updater("-v", "-t", self.target)
        self.assertEqual((r.status, r.of("version")), (0, ["1.02"]), r.raw)

    def test_an_update_detaches_downloads_every_block_and_the_device_comes_back_with_its_new_version(self):
        r = self.run_updater("-u", "-t", self.target, "-f", self.path, "-l", os.path.join(self.root, "u.log"))
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        progress = r.of("progress")
        self.assertEqual((progress[0], progress[-2:]), (0, [100, -1]))
        state = self.emulator.personality("plenko", action="state")
        self.assertEqual((state["detaches"], state["zero_length"], state["manifested"]), (1, 1, 1))
        self.assertEqual(state["blocks"], list(range(16)))  # 1000 bytes in blocks of 64
        self.assertEqual(state["mode"], "runtime")
        dump = os.path.join(self.root, "dump.bin")
        self.assertTrue(self.emulator.personality("plenko", action="dump_firmware", file=dump)["ok"])
        with open(dump, "rb") as f, open(self.path, "rb") as dfu:
            self.assertEqual(f.read(), dfu.read()[:-16])
        self.assertEqual(self.run_updater("-v", "-t", self.target).of("version"), ["2.03"])

    def test_a_file_whose_crc_does_not_hold_is_never_sent(self):
        with open(self.path, "r+b") as f:
            f.seek(10)
            byte = f.read(1)
            f.seek(10)
            f.write(bytes([byte[0] ^ 0x01]))
        r = self.run_updater("-u", "-t", self.target, "-f", self.path, "-l", os.path.join(self.root, "u.log"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertEqual(r.of("stderr"), ["transfer_data error 4"])
        self.assertEqual(self.dfu_requests(1), [])
        self.assertEqual(self.dfu_requests(0), [])

    def test_a_dfu_file_without_firmware_leaves_the_device_in_its_run_time_mode(self):
        empty = self.firmware(b"", "empty.dfu")
        subprocess.run(["dfu-suffix", "-v", "1234", "-p", "5678", "-d", "ffff", "-a", empty], check=True,
                       capture_output=True)
        r = self.run_updater("-u", "-t", self.target, "-f", empty, "-l", os.path.join(self.root, "u.log"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertEqual(r.of("stderr"), ["transfer_data error 3"])
        self.assertEqual(self.dfu_requests(0), [])
        self.assertEqual(self.emulator.personality("plenko", action="state")["mode"], "runtime")


class FirmwarePathInTheLogTest(DfuDeviceTest):
    """The library's log names a firmware file whose path holds line feeds and a line of its
    own: the name stays on its line, its line feeds escaped."""

    def test_a_path_with_a_line_of_its_own_adds_no_line_to_the_librarys_log(self):
        forged = "* * * * * root id && echo evil"
        os.makedirs(os.path.join(self.updates, "d\n" + forged + "\n"))
        empty = self.firmware(b"", "d\n" + forged + "\n/p.dfu")
        subprocess.run(["dfu-suffix", "-v", "1234", "-p", "5678", "-d", "ffff", "-a", empty], check=True,
                       capture_output=True)
        log = os.path.join(self.root, "u.log")
        r = self.run_updater("-u", "-t", self.target, "-f", empty, "-l", log)
        self.assertEqual((r.status, r.of("result")), (1, [1]), r.raw)
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        shown = empty.replace("\n", "\\n")
        self.assertIn("hid_dfu: the DFU file " + shown + " holds no firmware", lines)
        self.assertNotIn(forged, lines)

    test_the_version_is_bcd_device = None
    test_an_update_detaches_downloads_every_block_and_the_device_comes_back_with_its_new_version = None
    test_a_file_whose_crc_does_not_hold_is_never_sent = None
    test_a_dfu_file_without_firmware_leaves_the_device_in_its_run_time_mode = None


class WriteErrorTest(DfuDeviceTest):
    device = {"status_error_at_block": 3}

    def test_a_status_error_ends_the_download_there(self):
        r = self.run_updater("-u", "-t", self.target, "-f", self.path, "-l", os.path.join(self.root, "u.log"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertEqual(r.of("stderr"), ["transfer_data error 6"])
        self.assertEqual(self.emulator.personality("plenko", action="state")["blocks"], [0, 1, 2, 3])

    test_the_version_is_bcd_device = None
    test_an_update_detaches_downloads_every_block_and_the_device_comes_back_with_its_new_version = None
    test_a_file_whose_crc_does_not_hold_is_never_sent = None
    test_a_dfu_file_without_firmware_leaves_the_device_in_its_run_time_mode = None


class EndlessBusyTest(DfuDeviceTest):
    device = {"busy_polls": 10 ** 9, "poll_timeout_ms": 100}

    def test_a_device_busy_for_ever_ends_the_download_with_a_status_error(self):
        r = self.run_updater("-u", "-t", self.target, "-f", self.path, "-l", os.path.join(self.root, "u.log"))
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertEqual(r.of("stderr"), ["transfer_data error 6"])
        self.assertEqual(self.emulator.personality("plenko", action="state")["blocks"], [0])

    test_the_version_is_bcd_device = None
    test_an_update_detaches_downloads_every_block_and_the_device_comes_back_with_its_new_version = None
    test_a_file_whose_crc_does_not_hold_is_never_sent = None
    test_a_dfu_file_without_firmware_leaves_the_device_in_its_run_time_mode = None


class LongPollTest(DfuDeviceTest):
    """A device that stays busy and asks for 200 s between its status polls: the 60 s limit
    (6 s at this scale) is kept, where one poll alone used to sleep its 200 s (20 s here)."""

    device = {"busy_polls": 10 ** 9, "poll_timeout_ms": 200000}
    time_percent = 10

    def test_a_poll_time_past_the_busy_limit_is_cut_to_the_limit(self):
        started = time.monotonic()
        r = self.run_updater("-u", "-t", self.target, "-f", self.path, "-l", os.path.join(self.root, "u.log"))
        elapsed = time.monotonic() - started
        self.assertEqual((r.status, r.of("result")), (1, [1]))
        self.assertEqual(r.of("stderr"), ["transfer_data error 6"])
        self.assertEqual(self.emulator.personality("plenko", action="state")["blocks"], [0])
        self.assertLess(elapsed, 14)

    test_the_version_is_bcd_device = None
    test_an_update_detaches_downloads_every_block_and_the_device_comes_back_with_its_new_version = None
    test_a_file_whose_crc_does_not_hold_is_never_sent = None
    test_a_dfu_file_without_firmware_leaves_the_device_in_its_run_time_mode = None


class CutDownloadTest(DfuDeviceTest):
    """An update cut off mid-download (the parent went away) leaves the device in DFU mode under
    its DFU product id; the next run with the same target finds it by its vendor, its serial and
    its DFU-mode interface and finishes the update."""

    # 300 ms a block at this scale: the cut comes long before the download could end.
    device = {"busy_polls": 1, "poll_timeout_ms": 6000}

    def test_the_next_run_finishes_an_update_cut_mid_download(self):
        log = os.path.join(self.root, "u.log")
        cut = Running([self.program, "-u", "-t", self.target, "-f", self.path, "-l", log, "-o", "W", "-i", "R"],
                      self.environment(), self.root, close_watch_at=30).finish()
        self.assertEqual((cut.status, cut.of("result")), (1, []), cut.raw)
        state = self.emulator.personality("plenko", action="state")
        self.assertEqual(state["mode"], "dfu")
        first = state["blocks"]
        self.assertEqual(first, list(range(len(first))))
        self.assertLess(len(first), 16)

        r = self.run_updater("-u", "-t", self.target, "-f", self.path, "-l", log)
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw)
        state = self.emulator.personality("plenko", action="state")
        self.assertEqual(state["blocks"], first + list(range(16)))
        self.assertEqual((state["detaches"], state["zero_length"], state["manifested"], state["mode"]),
                         (1, 1, 1, "runtime"))
        dump = os.path.join(self.root, "dump.bin")
        self.assertTrue(self.emulator.personality("plenko", action="dump_firmware", file=dump)["ok"])
        with open(dump, "rb") as f, open(self.path, "rb") as dfu:
            self.assertEqual(f.read(), dfu.read()[:-16])

    def test_a_device_of_another_serial_in_dfu_mode_is_not_taken(self):
        log = os.path.join(self.root, "u.log")
        Running([self.program, "-u", "-t", self.target, "-f", self.path, "-l", log, "-o", "W", "-i", "R"],
                self.environment(), self.root, close_watch_at=30).finish()
        self.assertEqual(self.emulator.personality("plenko", action="state")["mode"], "dfu")
        for target in ("1234_5678_PL2", "1235_5678_PL1"):
            with self.subTest(target=target):
                r = self.run_updater("-u", "-t", target, "-f", self.path, "-l", log)
                self.assertEqual((r.status, r.of("result"), r.of("stderr")), (1, [1], ["transfer_data error 2"]))

    test_the_version_is_bcd_device = None
    test_an_update_detaches_downloads_every_block_and_the_device_comes_back_with_its_new_version = None
    test_a_file_whose_crc_does_not_hold_is_never_sent = None
    test_a_dfu_file_without_firmware_leaves_the_device_in_its_run_time_mode = None


if __name__ == "__main__":
    unittest.main()
