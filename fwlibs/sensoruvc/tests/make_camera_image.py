#!/usr/bin/python3
"""Writes a camera-chip firmware file as the chip's tools do: firmware bytes, with the 32 bytes
at 0x20FE0 holding the SHA-256 of the whole file computed while they are 0xFF.

  make_camera_image.py OUT LENGTH [--eeprom] [--wrong-digest]
--eeprom starts the file with the EEPROM signature (0x12 0xA5, bytes 12-14 3, 8, 9);
--wrong-digest stores a digest of other bytes.
"""

import hashlib
import sys

DIGEST_AT = 0x20FE0


def main(argv):
    out, length = argv[1], int(argv[2], 0)
    data = bytearray((i * 31 + (i >> 12)) & 0xFF for i in range(length))
    if "--eeprom" in argv:
        data[0], data[1] = 0x12, 0xA5
        data[12:15] = bytes([3, 8, 9])
    if length >= DIGEST_AT + 32:
        data[DIGEST_AT:DIGEST_AT + 32] = b"\xff" * 32
        digest = hashlib.sha256(bytes(data)).digest()
        if "--wrong-digest" in argv:
            digest = hashlib.sha256(b"other" + bytes(data)).digest()
        data[DIGEST_AT:DIGEST_AT + 32] = digest
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
