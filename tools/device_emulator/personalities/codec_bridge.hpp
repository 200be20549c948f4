// The emulated Realtek audio codec bridge of the wired headsets, written from the codec's
// vendor-request and Extension Unit tables; it shares nothing with the updater's codec
// library. A "usb" entry with the personality "codec_bridge" (its audio-control interface,
// with the Extension Unit descriptor, comes from the entry's "interfaces"; the serial string
// from "serial") answers:
//
// - Chip memory: 0xC0 0x25 read and 0x40 0x24 write at wIndex (chip id bytes at 0xFE21, boot
//   status at 0xC2A8: 8 in the firmware, 0 in the ROM; any other address a plain byte). The SPI
//   master: 0x82 written to 0xFCE0 erases the 4 KiB sector at 0xFCE9-0xFCEB (opcode 0x20 or 0xD7
//   at 0xFCE8) and reads back 0x40 (done).
// - Status block: 0xC0 0x07 wValue 0-12, 8 bytes each, from "status" (hex, up to 104 bytes).
// - Flash (2 MiB): 0xC0 0x2E read and 0x40 0x2F write, address = wIndex | (wValue's high
//   byte << 16), so both encodings of the chunked requests meet for every length a transfer
//   carries (programming only clears bits); status register 0xC0 0x30 / 0x40 0x31 (block-protect
//   bits 0x1C set: writes and erases change nothing; bit 0 stays set for "wip_reads" reads
//   after each status write, -1: for ever); 0x40 0x32 chip erase; 0x40 0x35 erases the 64 KiB
//   block at the address, 0xC0 0x36 answers 1 (done); 0x40 0x37 selects the SPI flash routing
//   (wValue's high byte), 0xC0 0x37 reads it back.
// - The codec behind the bridge: I2C writes 0x40 0x3E and SPI pass-through 0x40 0x70 (other
//   than the signature start) / 0x71 are taken; 0x40 0x3D sends a register address (its first
//   four bytes, most significant first) and 0xC0 0x3D answers "i2c_reads" of that address
//   ({"0x18008004": "10ec5520", ...}), zeros for any other; 0xC0 0x71 answers zeros.
// - Resets 0x40 0x01, 0x20, 0x22: the device leaves and comes back at the same ports after
//   "reset_ms" (default 200), in the firmware after 0x01 or 0x22 with 0x55 at flash 0xF000,
//   else in the ROM.
// - Signature: 0x40 0x70 wValue 0x0105 starts the check; 0xC0 0x70 wValue 6 answers 1 for
//   "verifying_reads" reads (default 1), then 2, or 4 when "signature_fails".
// - The Extension Unit ("unit_id", default 4) on wIndex unit << 8: SET_CUR (0x21 0x01) of an
//   8-byte command on selector 0x0A, data blocks by SET_CUR / GET_CUR (0xA1 0x81) on selector
//   0x0B; GET_CUR on 0x0A gives the 8-byte status block (byte 0 the unit's status). Commands:
//   00 C2 / 00 82 chip memory read / write (address, length), 02 D7 OTP read, 02 C2 / 02 82
//   SPI flash read / write (address bits 0-15, length, bits 16-31), 02 C1 flash id, 02 C3 / 02 83
//   status register, 02 05 4 KiB sector erase; FF 00 .. resets the command interface.
// - OTP (16 KiB): "otp_serial" (text) at 0x3F50, "otp_colour" (hex) at 0x3F48, "otp_table"
//   (hex) at 0x3F70. 02 97 programs OTP (address, length, repair allowance): bits are only set;
//   the addresses of "otp_fails" keep their byte and go into the program-fail report 02 DC (a
//   count and up to nine big-endian addresses, cleared once read). 00 07 and 00 09 reset into
//   the download firmware or the ROM, back at the same ports after "reset_ms".
//
// Members of "codec_bridge": "chip_id" (hex of the two bytes at 0xFE21, default "10d0"),
// "boot" ("firmware" or "rom", default "firmware"), "memory" ({"0xD6AD": 3, ...}), "status",
// "flash" ([{"address", "data" (hex)}]), "status_register", "wip_reads", "reset_ms",
// "verifying_reads", "signature_fails", "unit_id", "write_delay_ms" (how long each 0x2F flash write
// takes before it is answered, default 0), "otp_serial", "otp_colour", "otp_table",
// "stuck" ([{"address", "value"}]: flash bytes that keep their value through erases).
// Commands ({"cmd": "personality", "device": ..., "action": ...}): "state" answers "boot",
// "status_register" and "memory" (of "addresses"); "stall_next_data" stalls the next data
// block of the Extension Unit; "dump_firmware" writes the flash.
//
// The same file holds "codec_hid" (kind "hid"), the vendor HID interface of codec devices that
// take their firmware in reports of id 6: output 06 A2 (chip erase, acknowledged 06 A2 5A unless
// "codec_hid": {"erase_ack": false}), 06 A4 content packets (offset bytes 2-5, length + 4 in
// byte 6, data from byte 8) or the same in feature reports (length + 4 in bytes 3-4, offset 5-8,
// data from 9), each acknowledged 06 A4 and "content_status" (default 0x5A), 06 A6 / 06 A8 boot
// and 06 02 into the boot loader; "state" answers "booted" and "bootloader"; "dump_firmware"
// gives the image received.
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_codec_bridge(personality_registry& registry);

}  // namespace hvx::emulator
