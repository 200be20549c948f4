// The emulated Realtek camera chip of the Mirolo webcams, written from the chip's vendor
// request table; it shares nothing with the sensor-chip library. A "usb" entry with the
// personality "rts_camera_chip" (its video-control interface, with or without the Realtek
// extension unit, comes from the entry's "interfaces") answers:
//
// - 0xC0 0x07 status block wValue 0-12 (8 bytes): block 8 byte 0 bit 0 set while the firmware
//   runs, clear in ROM mode; block 10 bytes 0-1 the build number (little-endian).
// - 0x40 0x01 reset (wIndex 7): wValue 0 restarts into ROM mode, 2 and 3 into download mode,
//   each re-enumerating at the same ports after "reboot_ms" as 0x0BDA/0x5842; 0x40 0x22 restarts
//   into the firmware under the entry's first ids.
// - XMEM: 0xC0 0x25 read, 0x40 0x24 write of one byte (address bits 16 and up in wValue); the
//   chip id at 0xFE21 (little-endian); the SPI master: 0xFEB0 command, 0xFEB1-0xFEB3 address,
//   0xFEB7 start (read back with bit 6 set once done): 0x06 write enable, 0x01 write status,
//   0x20 erase the 4 KiB sector at the address (after a write enable).
// - Flash: 0xC0 0x2E read (wValue's low byte 0 or 3), 0x40 0x2F write (bits are only cleared),
//   0x40 0x32 erase all, 0x40 0x34 tag; status register 0x40 0x31 write and 0xC0 0x30 read
//   (bit 0 busy for "busy_reads" reads after each write). EEPROM: 0xC0 0x37 read and 0x40 0x38
//   write (address bits 16 and up in wValue).
// - The extension unit's pair on unit 8: 0x21 0x01 wValue 0x0A00 takes 00 C2 [address, 2 bytes]
//   [length, 2 bytes] 00 00, then 0xA1 0x81 wValue 0x0B00 reads that chip memory on, while the
//   firmware runs.
//
// Members of "rts_camera_chip": "chip_id", "build", "code" ("flash" or "rom"), "flash_size"
// (default 0x80000), "eeprom_size" (default 0x40000), "info": {"sector" (default 0x20000),
// "vendor_id", "product_id", "data", "strings": [three texts, null for an absent one]} written
// into the flash at start, "busy_reads", "stuck_spi" (bit 6 of 0xFEB7 never comes; the
// commands still run), "refuse_reset" (resets stall), "no_return" (a restarted chip stays
// away), "flash_reads_in_rom_only" (flash reads stall while the firmware runs), "flash_reads_stall"
// (every flash read stalls), "preset": [{"address",
// "data" (hex)}] written into the flash at start, "xmem": {"0xFEA7": 2, ...} chip memory at start.
// Commands ({"cmd": "personality", "device": ..., "action": "state"}): "running", "tagged",
// "eeprom_sha256" of the EEPROM, "status_register"; "dump_firmware" writes the flash.
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_rts_camera_chip(personality_registry& registry);

}  // namespace hvx::emulator
