"""QuenzalUpdater as its parent runs it, with libquenzal beside the program."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from updater_harness import UpdaterCase  # noqa: E402


class QuenzalCase(UpdaterCase):
    program = os.environ["QUENZAL_UPDATER"]


class ProgramTest(QuenzalCase):
    def test_the_programs_own_version(self):
        r = self.run_updater("-v")
        self.assertEqual((r.raw, r.status), (b'{ "version": "1.0.19" }\n', 0))

    def test_libquenzal_is_found_beside_the_program(self):
        copied = self.assert_finds_its_library_beside_itself("libquenzal.so")
        self.assertEqual(self.run_updater("-v", program=copied).of("version"), ["1.0.19"])


class LogFolderTest(QuenzalCase):
    def test_the_librarys_debug_log_lies_beside_the_updaters_log(self):
        self.start([])
        folder = os.path.join(self.root, "t")
        os.makedirs(folder)
        r = self.run_updater("-v", "-t", "00_11", "-l", os.path.join(folder, "u.log"))
        out = r.of("stdout")
        self.assertEqual(out[:2], ["CWD before: " + self.root, "CWD now: " + folder])
        names = [m.group(1) for m in map(re.compile(r"^\tDebug Log File Name : (OTAULog_\d{14})").match, out) if m]
        self.assertEqual(len(names), 1, out)
        self.assertTrue([f for f in os.listdir(folder) if f.startswith(names[0])], os.listdir(folder))
        self.assertEqual((r.status, r.of("result")), (1, [1]))

    def test_an_update_without_a_headset_reports_0_first_and_fails(self):
        self.start([])
        r = self.run_updater("-u", "-t", "00_11_22_33_44_55", "-f", self.firmware(b"\x01" * 64), "-l",
                             os.path.join(self.root, "u.log"))
        self.assertEqual(r.of("progress")[:1], [0])
        self.assertEqual((r.status, r.of("result")), (1, [1]))


def headset(**quenzal):
    return {"id": "hs", "kind": "bluetooth", "address": "00:11:22:33:44:55", "name": "Quenzal",
            "serial_port": {"channel": 5}, "rfcomm_channels": [5], "reboot_ms": 50,
            "personality": "quenzal_headset", "quenzal": quenzal}


class HeadsetTest(QuenzalCase):
    """The real library against the emulated Quenzal headset over RFCOMM."""

    def setUp(self):
        super().setUp()
        self.start([headset(version=[1, 2, 4, 15])])

    def test_an_update_of_the_headset(self):
        image = bytes((i * 13 + 5) & 0xFF for i in range(10000))
        r = self.run_updater("-u", "-t", "00_11_22_33_44_55", "-f", self.firmware(image), "-l",
                             os.path.join(self.root, "u.log"))
        self.assertEqual((r.status, r.of("result")), (0, [0]), r.raw[-2000:])
        progress = r.of("progress")
        self.assertEqual(progress[0], 0)
        self.assertEqual(progress[1:], sorted(set(progress[1:])))
        self.assertEqual(progress[-1], 100)
        dump = os.path.join(self.root, "received.bin")
        self.assertTrue(self.emulator.personality("hs", action="dump_firmware", file=dump)["ok"])
        with open(dump, "rb") as f:
            self.assertEqual(f.read(), image)

    def test_the_headsets_version_line(self):
        r = self.run_updater("-v", "-t", "00_11_22_33_44_55")
        self.assertEqual((r.status, r.of("version")), (0, ["Headset :: v01.02.04.15 "]), r.raw[-2000:])


# A stand-in library of the two functions: the address it was given goes to $FAKE_CALLS; the
# update reports 10 and 100, the version read leaves the buffer empty.
FAKE_LIBRARY = r"""
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
static void note(const char* call, const char* address) {
  FILE* f = fopen(getenv("FAKE_CALLS"), "a");
  fprintf(f, "%s %s\n", call, address);
  fclose(f);
}
int tovalk_read_fw_version(const char* address, char* buffer, uint32_t length) { note("read", address); return 0; }
int tovalk_run_fw_update(const char* address, const char* path, void (*callback)(int)) {
  note("update", address);
  callback(10);
  callback(100);
  return 0;
}
"""


class StandInLibraryTest(QuenzalCase):
    def setUp(self):
        super().setUp()
        self.copy = self.program_beside_stand_in("libquenzal.so", FAKE_LIBRARY)
        self.calls = os.path.join(self.root, "calls.txt")
        os.environ["FAKE_CALLS"] = self.calls

    def tearDown(self):
        del os.environ["FAKE_CALLS"]
        super().tearDown()

    def called(self):
        with open(self.calls) as f:
            return [line.split() for line in f]

    def test_the_address_reaches_the_library_with_colons_and_progress_starts_at_0(self):
        r = self.run_updater("-u", "-t", "00_11_22_33_44_55", "-f", self.firmware(b"x"), "-l", "u.log",
                             program=self.copy)
        self.assertEqual((r.status, r.of("result"), r.of("progress")), (0, [0], [0, 10, 100]))
        self.assertEqual(self.called(), [["update", "00:11:22:33:44:55"]])

    def test_a_dongle_target_and_an_empty_version(self):
        r = self.run_updater("-v", "-t", "0a12_4c01_SER9", program=self.copy)
        self.assertEqual((r.status, r.of("version")), (0, [""]))
        self.assertEqual(self.called(), [["read", "0a12:4c01:SER9"]])


if __name__ == "__main__":
    unittest.main()
