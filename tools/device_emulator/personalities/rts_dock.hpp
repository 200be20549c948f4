// The emulated Realtek hub controller of the Zubrik hubs and docks, written from the hub's
// vendor request, SMBus and HID command tables; it shares nothing with the bridge library.
// One personality "rts_dock" serves three functions, chosen by the entry's "rts_dock" member:
//
// "function": "hub" (kind usb): string descriptor 0x34 "RT HUB"; vendor commands 0x02 (0 off,
//   1 on, 3 flash write: erase 0xE8 and write 0xC8 need 3), status 0x09 (32 bytes: vendor id,
//   product id twice big-endian, byte 7 bit 7 dual bank, 10-11 version, 13 flags, 15 bit 1
//   flash code), flash mode 0xF8, clock 0x06, erase 0xE8 (address in wValue/wIndex), write 0xC8,
//   read 0xD8, ISP validation 0xD9, memory 0x0D/0x0E, I2C slave 0xF6, resets 0x00 (into ROM
//   code), 0xE9 (into flash code) and 0x01, each re-enumerating at the same ports after
//   "reboot_ms" (ROM code under "rom_product_id"), and an SMBus PD (0xDC out, 0xEC in).
//   The flash of a dual-bank hub interleaves 64 KiB segments of its two banks (segment k of bank
//   b at (2k + b) × 64 KiB): in flash code the requests address the inactive bank, which the
//   reset into flash code then runs; in ROM code reads take flash addresses, and writes under
//   flash mode 1 land in bank 0. Members: "code" ("flash" or "rom"), "dual_bank",
//   "validates" (byte 13 bit 1), "flags" (further byte 13 bits), "refuse_validation",
//   "version" [major, minor], "rom_product_id", "flash_size" (default 0x80000), "ic" [h, l, b6]
//   (status bytes 4, 5 and 6), "smbus_pd": {"slave", "version", "flags", "bank", "size",
//   "running": true}, "scalar": {"flash_size" (default 0x200000), "bad_block": a 64 KiB block
//   whose CRC reads wrong} behind the I2C master (0xF6 slave 0x94, 0xC6 register writes, 0xD6
//   reads): SPI mode 0x6F = 0x80, block erase 0x60 = 0xB9 after 0x61 = 0xD8, CRC-8 of the
//   block in 0x64 into 0x75 on bit 2 of 0x6F, data on 0x70 programmed at 0x64-0x66 on
//   0x6F = 0xA0 (0x71 + 1 bytes); with a scaler, dump_firmware gives the scaler's flash.
// "function": "billboard" (kind usb, device class 0x11): status 0x09, IC status 0x0C (16 or 32
//   bytes: 0 bank selector, 3-4 version, 13 flags, 14 running bank size in 8 KiB), the same
//   flash requests, validation and resets. Members: "bank", "version", "flags", "size".
// "function": "hid" (kind hid): 192-byte output reports (id 0) carrying the commands of the
//   dock's HID function (vendor commands, status, memory, erase 0xE8 with sector or 00 01 for
//   the other bank, write 0xC8 and read 0xD8 of up to 128 bytes, clock 0x06, verify 0xD9,
//   resets, I2C read 0xD6 and write 0xC6); answers are 192-byte input reports. Behind its I2C
//   master an MST chip: slave 0x6A takes 0x03 on register 0x31 (the update mode), slave 0x3A
//   answers status on 0x31 (0x11 ready, 0xBB busy for "busy_reads" reads after each command),
//   commands on 0x33 (0x04 version on register 0x00, 0x08, 0x01 0x01, 0x02 the project id
//   address, 0x03 verify, 0x05 0x00 0x80 start, 0x06 finish, 0x07 exit) and data on 0x34.
//   Members: "version", "flags", "validates", "refuse_verify", "mst": {"version" [major,
//   minor], "busy_reads", "project_id_address", "project_id_length", "no_update_mode"}.
//
// Commands ({"cmd": "personality", "device": ..., "action": ...}): "state" answers the
// function's state ("code", "active_bank", "vendor_mode", "flash_mode", "resets",
// "hid_written", the SMBus PD's "pd_written" bytes and "pd_running", the MST's "mst_mode",
// "mst_image" with "mst_pieces" (the length of each data write) and "mst_commands");
// "dump_firmware" writes the function's flash.
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_rts_dock(personality_registry& registry);

}  // namespace hvx::emulator
