#!/usr/bin/python3
"""libiUsbI2cBridge.so through its C functions, loaded with ctypes as the hub updater links it:
the exported names, the calling order and its refusals, the text log, and the versions read
out of hub and PD images. No device is needed: the library's state is checked before and
after Init without one.

  bridge_test.py NAME...   run the named tests (BridgeTest.test_...)
The library comes from the environment: BRIDGE_LIBRARY.
"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LIBRARY = os.environ.get("BRIDGE_LIBRARY", "")
EXPORTS = {
    "Init", "Deinit", "SetLogPath", "ListAvailableDevices", "OpenDevice", "OpenAndGetInfo",
    "RetrieveDeviceInfo", "CloseDevice", "IsBillboard", "GetLocationID", "SetBusSpeed",
    "VendorCmdEnable", "ReadI2C", "WriteI2C", "ReadHIDI2C", "WriteHIDI2C", "GetHubfwVersion",
    "GetBBPDfwVersion", "GetPDfwVersion", "GetICVersion", "GetHubBinVersion", "GetPDBinVersion",
    "UpdateHubFw", "UpdateBBPDFw", "UpdatePDFw", "UpdateScalarFw", "UpdateScalarFwWithTag",
}
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint8)


def load():
    lib = ctypes.CDLL(LIBRARY)
    lib.SetLogPath.argtypes = [ctypes.c_char_p, ctypes.c_int]
    lib.UpdateHubFw.argtypes = [ctypes.c_char_p, ctypes.c_uint32, PROGRESS, ctypes.c_void_p]
    lib.UpdateHubFw.restype = ctypes.c_uint32
    lib.GetHubBinVersion.argtypes = [ctypes.c_char_p, ctypes.c_int]
    lib.GetPDBinVersion.argtypes = [ctypes.c_char_p]
    return lib


class BridgeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="bridge-test-")
        # No device bus and no kernel hub: the library finds nothing and must say so quietly.
        os.environ.pop("CADRO_DEVICE_BUS", None)
        os.environ["CADRO_ROOT"] = self.folder

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_exports_exactly_the_27_functions(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True, text=True,
                             check=True).stdout
        names = {line.split()[-1] for line in out.splitlines() if line.strip()}
        self.assertEqual(names, EXPORTS)

    def test_calling_order_refusals_and_the_log(self):
        lib = load()
        self.assertEqual(lib.UpdateHubFw(None, 0, PROGRESS(), None), 10, "before Init")
        self.assertEqual(lib.SetLogPath(self.folder.encode(), 2), 1)
        self.assertEqual(lib.Init(), 1)
        self.assertEqual(lib.Init(), 1, "a second Init makes no second device object")
        self.assertEqual(lib.SetLogPath(b"/elsewhere", 1), 0, "the path is kept once initialised")
        image = bytes(0x10000)
        calls = []
        callback = PROGRESS(lambda context, percent: calls.append(percent))
        self.assertEqual(lib.UpdateHubFw(image, len(image), callback, None), 11, "nothing opened")
        self.assertEqual(calls, [])
        self.assertEqual(lib.CloseDevice(), 1, "closing with nothing open succeeds")
        lib.Deinit()
        self.assertEqual(lib.CloseDevice(), 0, "not initialised")
        with open(os.path.join(self.folder, "iUsbI2cBridgelog.txt")) as f:
            log = f.read()
        for line in ("->Init", "Init USB2I2C framework success.", " USB2I2C framework has been inited before.",
                     "Invalid Handle.", "Deinit USB2I2C framework success."):
            self.assertIn(line + "\n", log)
        self.assertNotIn("elsewhere", log)
        self.assertEqual(log.count("Init USB2I2C framework success."), 1)

    def test_nothing_is_written_without_a_log_level(self):
        lib = load()
        self.assertEqual(lib.SetLogPath(self.folder.encode(), 0), 1)
        self.assertEqual(lib.Init(), 1)
        lib.Deinit()
        self.assertEqual(os.listdir(self.folder), [])

    def test_versions_of_hub_and_pd_images(self):
        lib = load()

        def image(size, **patches):
            data = bytearray(size)
            for offset, value in patches.values():
                data[offset:offset + len(value)] = value
            return bytes(data)

        cases = [
            ("64 KiB, chip 0x6551", image(0x10000, a=(0x7EFB, b"\x65\x51"), b=(0x7F52, b"\x01\x02")), 258),
            ("64 KiB, chip 0x6560", image(0x10000, a=(0x7EFB, b"\x65\x60"), b=(0x7F6E, b"\x02\x05")), 0x0205),
            ("64 KiB, chip 0xCCB1", image(0x10000, a=(0x7EFB, b"\xCC\xB1"), b=(0x7FA6, b"\x03\x01")), 0x0301),
            ("64 KiB, another chip", image(0x10000, a=(0x7EFB, b"\x12\x34"), b=(0x7F5E, b"\x04\x00")), 0x0400),
            ("256 KiB, chip 0x1069", image(0x40000, a=(0x3FFCD, b"\x10\x69"), b=(0x3FFC6, b"\x03\x04")), 772),
            ("256 KiB, chip 0x6927", image(0x40000, a=(0x3FFCD, b"\x69\x27"), b=(0x3FFC6, b"\x01\x01")), 257),
            ("256 KiB, unknown chip", image(0x40000, a=(0x3FFCD, b"\x12\x34"), b=(0x3FFC6, b"\x03\x04")), 0),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                self.assertEqual(lib.GetHubBinVersion(data, len(data)), expected)
        pd = image(0x20000, a=(0x7EF9, b"\x12\x34"))
        self.assertEqual(lib.GetPDBinVersion(pd), 4660)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
