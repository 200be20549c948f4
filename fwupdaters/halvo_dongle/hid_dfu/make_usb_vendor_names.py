#!/usr/bin/python3
"""Writes the sorted vendor-name table from a usb.ids file: usb.ids in, C++ source out."""
import re
import sys


def main(source, target):
    rows = {}
    vendor = re.compile(r"^([0-9a-fA-F]{4})  (.+)$")
    with open(source, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("C "):
                break  # the device classes follow the vendors
            m = vendor.match(line)
            if m:
                rows.setdefault(int(m.group(1), 16), m.group(2).strip())
    with open(target, "w", encoding="utf-8") as out:
        out.write("// Made by make_usb_vendor_names.py from usb.ids; do not edit.\n")
        out.write('#include "fwupdaters/halvo_dongle/hid_dfu/usb_vendor_names.h"\n\nnamespace bk {\n\n')
        out.write("const UsbVendorName kUsbVendorNames[] = {\n")
        for vid in sorted(rows):
            name = rows[vid].replace("\\", "\\\\").replace('"', '\\"').replace("?", "\\?")
            out.write('    {0x%04X, "%s"},\n' % (vid, name))
        out.write("};\n")
        out.write("const std::size_t kUsbVendorNameCount = sizeof(kUsbVendorNames) / sizeof(kUsbVendorNames[0]);\n")
        out.write("\n}  // namespace bk\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
