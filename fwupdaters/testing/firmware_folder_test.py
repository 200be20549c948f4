"""Every updater program given a folder inside Updates as its firmware file: the program answers
with its own text for a file it cannot read, reports { "result": 1 } and exits with 1, before any
byte of the folder reaches a device. One row per program (two for VortelUpdater's features),
each against the emulated device the program opens before it reads the file."""

import json
import os
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import updater_harness  # noqa: E402

MAKER = 0x2B9A

# The devices the programs open before they read the firmware, as their own harnesses describe them.
WIRED_HEADSET = {"id": "hollin", "kind": "hid", "vendor_id": MAKER, "product_id": 0x0A10, "ports": [3], "serial": "SER",
                 "usages": [[0xFFA0, 0x0001]], "report_size": 63, "personality": "vortel",
                 "vortel": {"tag": "5023", "features": [{"id": "0100"}, {"id": "010A"}],
                            "info": {"hardware": "2001000000", "serial": "SER", "firmware": ["0102000a00"]},
                            "functions": []}}
DONGLE_HEADSET = {"id": "dongle_headset", "kind": "hid", "vendor_id": MAKER, "product_id": 0x0A30, "ports": [3],
                  "serial": "DGL1", "usages": [[0xFF53, 0x0404]], "report_size": 63, "personality": "vortel",
                  "reboot_ms": 300,
                  "vortel": {"tag": "22F1", "features": [{"id": "0100"}, {"id": "0503"}],
                             "info": {"hardware": "4001000000", "serial": "DGL1", "firmware": ["0102000a00"]},
                             "functions": [], "ota": {"max_chunk": 200, "reboot_seconds": 10, "eof_marker": "VEOF"}}}
MIROLO_CONTROL = ("0d24010001" "3400" "00000000" "01" "01"
                  "1a2406" "08" "8ca72912b4479440b0cedb07386fb938" "02" "01" "01" "0100" "00")
MIROLO_CHIP = {"id": "cam", "kind": "usb", "vendor_id": MAKER, "product_id": 0x0181, "bcd_device": 0x0102, "ports": [1],
               "speed": 2, "reboot_ms": 100, "personality": "rts_camera_chip",
               "rts_camera_chip": {"info": {"vendor_id": MAKER, "product_id": 0x0181, "data": 7,
                                            "strings": ["Mirolo", "M1", "ABCD"]}},
               "interfaces": [{"class": 14, "subclass": 1, "extra": MIROLO_CONTROL}, {"class": 14, "subclass": 2}]}


def headset_ota_requests(emulator, function):
    """The 0x0503 requests of one function (its index 2 on DONGLE_HEADSET) among the Vortel
    messages the program wrote behind the dongle's tag 0x22F1."""
    found = []
    for r in emulator.requests("hid_output"):
        data = bytes.fromhex(r["data"])
        if len(data) >= 7 and data[0] == 0x22 and data[1] == 0xF1 and data[4] == 2 and data[5] == (function << 4 | 0x0A):
            found.append(data)
    return found


class SystemLog:
    """Collects the datagrams of a bound socket on a thread of its own."""

    def __init__(self, receiver):
        self.receiver = receiver
        self.seen = []
        self.changed = threading.Condition()
        self.running = True
        self.thread = threading.Thread(target=self._collect)
        self.thread.start()

    def _collect(self):
        while self.running:
            try:
                datagram = self.receiver.recv(65536)
            except socket.timeout:
                continue
            with self.changed:
                self.seen.append(datagram)
                self.changed.notify_all()

    def text(self):
        with self.changed:
            return b"\n".join(self.seen)

    def wait_for(self, wanted, timeout=30):
        with self.changed:
            return self.changed.wait_for(lambda: any(wanted in d for d in self.seen), timeout)

    def close(self):
        if self.running:
            self.running = False
            self.thread.join()
            self.receiver.close()


def open_system_log(case):
    """The datagrams of the firmware libraries' system log under the case's root, taken as they
    come (the socket's queue holds only a few) until the case ends."""
    path = os.path.join(case.root, "run", "log")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.remove(path)
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind(path)
    receiver.settimeout(0.2)
    log = SystemLog(receiver)
    case.addCleanup(log.close)
    return log


class FolderAsFirmwareTest(updater_harness.UpdaterCase):
    time_percent = 5

    def system_log(self):
        return open_system_log(self)

    def test_a_folder_is_a_file_the_program_cannot_read(self):
        # (program, target, devices, the stream and the line the program's own text gives)
        rows = [
            ("VORTEL_UPDATER", "010A_2B9A_0A10_SER", [WIRED_HEADSET], "stderr", "Could not open target file: {path}"),
            ("VORTEL_UPDATER", "0503_2B9A_0A30_DGL1", [DONGLE_HEADSET], "stderr", "> Error reading FW file: {path}"),
            ("VEXO_UPDATER", "2B9A_C0DE_SN-1", [], "stderr", "> Could not open target file: {path}"),
            ("HALVO_DONGLE_UPDATER", "2B9A_A101_HLV0001", [], "stderr", "Path to firmware is not a regular file."),
            ("HEADSET_CABLE_UPDATER", "2B9A_0A50_S1", [], "stderr", "> Failed to get firmware file VID and PID"),
            ("CAMERA_FW_UPDATER", "1a2b_0130_CAM1_rerazu", None, "stderr",
             "[DFU update]: Failure! Unable to copy firmware image data."),
            ("ZUBRIK_UPDATER", "2B9A_0A20_S1_HUB", [], "stdout", "File open fail errno_t: 1"),
            ("TARSK_UPDATER", "1A7C_A101_X", [], "stderr", "unable to read firmware file: Is a directory"),
            ("QUENZAL_UPDATER", "00:11:22:33:44:55", [], "stderr", "unable to read firmware file: 21"),
            ("MIROLO_UPDATER", "2b9a_0181_ABCD", [MIROLO_CHIP], "syslog", "get file size fail, at rts_fetch_fw_bin"),
            ("PLENKO_UPDATER", "1234_5678_PL1", [], "stderr", "transfer_data error 3"),
        ]
        folder = os.path.join(self.updates, "firmware.bin")
        os.makedirs(os.path.join(folder, "inside"))
        for variable, target, devices, stream, line in rows:
            with self.subTest(program=variable, target=target):
                self.start(devices if devices is not None else [self.rerazu_camera()])
                log = self.system_log() if stream == "syslog" else None
                r = self.run_updater("-u", "-t", target, "-f", folder, program=os.environ[variable])
                self.assertEqual((r.status, r.of("result")), (1, [1]), r.raw)
                expected = line.format(path=folder)
                if log is None:
                    self.assertIn(expected, r.of(stream), r.raw)
                else:
                    self.assertTrue(log.wait_for(expected.encode()), log.text())
                    log.close()
                    os.remove(os.path.join(self.root, "run", "log"))
                if target.startswith("0503"):
                    # Neither the header nor the end marker of an image that is not there.
                    self.assertEqual(headset_ota_requests(self.emulator, 1), [])
                    self.assertEqual(headset_ota_requests(self.emulator, 3), [])
                self.emulator.stop()
                self.emulator = None
                os.remove(self.emulator_requests_log())

    def emulator_requests_log(self):
        return os.path.join(self.root, "requests.jsonl")

    @staticmethod
    def rerazu_camera():
        """A webcam of the new command protocol that CameraFwUpdater finds before it reads the image."""
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rerazu", "tests"))
        import camera_fw_updater_test  # noqa: E402
        return camera_fw_updater_test.camera("cam", camera_fw_updater_test.NEW_PROTOCOL, "CAM1")


if __name__ == "__main__":
    unittest.main()
