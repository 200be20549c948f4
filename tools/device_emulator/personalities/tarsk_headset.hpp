// The emulated Tarsk headset, written from the headset's request and answer tables; it shares
// nothing with the Tarsk library. Requests are PA packets (50 41, task, sequence, 16-bit
// little-endian length of command and payload, command, payload); answers are PI frames (50 49,
// type 1 for a response or 6 for an event, control byte C0, 4-byte time stamp, 16-bit length of
// what follows, then for a response task, the request's sequence number, status and data, for
// an event the command code and its status).
//
// Fronts, by the entry's kind and the member "front" of "tarsk_headset":
// - "a" (hid): the dongle of class A: output report 08 80 N packet; answers in input reports
//   08 80 L data, long answers in reports of L = 0x3D (61 bytes) followed by a shorter one.
// - "b" (hid): the dongle of class B: output report 01 11 N+5 00 idx 1F 00 N packet (64 bytes);
//   the root feature query 01 11 05 00 00 0F 00 03 is answered 01 11 06 00 00 0F idx 00 00;
//   answers come as 01 11 L+5 00 idx 10 00 L data; with "erase_by_feature" the erase's answer
//   comes only through feature report 6 (byte 63 the count n, bytes 1 to n that report).
// - bluetooth: the headset itself over RFCOMM: packets in, frames out as they stand.
// - ble: the headset over GATT: packets written to the characteristic whose UUID holds "B511",
//   frames notified on the one holding "B512" ("split": the first six bytes, then the rest;
//   "level_bit": the answered sequence number with bit 0x80 set); an image-version request is
//   answered with the chip kind and version bytes of "ble_version" (hex), the part-number words
//   at 0x4001CEE0 and 0x4001CEEC are "part_word" (default 0x20).
//
// Commands answered (task 6): 0x25 read max length, 0x30 OTA mode (response and the ending
// event in one delivery), 0x35 erase, 0x36 load information (type, length), 0x37 a data block,
// 0x38 CRC-16 and 0x3D CRC-32 of the bytes loaded (CRC-16/IBM-3740 and CRC-32/MPEG-2 over the
// length asked), 0x39 update (the loaded image joins the flash), 0x34 image version (big-endian
// from "versions"; for a signature it lacks the 12-byte response without status or data), 0x23 storage read (flag,
// address, length: a response of status 0, or 02 with "storage_refused") whose bytes the following 0x24 requests
// fetch, at most "storage_chunk" (default 32) a request, then empty ones once the length is given (at most
// "storage_limit" bytes a read when set; each 0x24 answer "storage_delay_ms" late when set), from the storage: the
// chip id at 0x4001E688 ("chip_id"), the part-number words, the "storage" regions {"0xADDRESS": "hex"}, erased
// bytes (FF) elsewhere; 0x22 storage write (kept in "storage_writes"); each 0x37 answer carries "load_more_data"
// (hex, default none) behind its status; the MMI registration 50 41 03 s 02 FD 01/00 (a response of task 3;
// "mmi" in the state); the power-off request 50 41 07 s 03 08 00 02: the
// headset is silent for "reboot_ms" behind a dongle that stays, and leaves the bus for that time
// with a dongle that re-enumerates ("reconnects", default for class B) and over Bluetooth (where
// it comes back connected).
//
// Remote commands (task 0x0E): E1 switches the remote mode (a response of task 0x0E), E0 and E3
// are answered by events of type 0x0E whose last byte is the mode and 1 (connected); tracer lines
// (task 0x02) are kept and answered by a response of task 2 whose byte 11 is the sequence | 0x80.
// The dongle's bootloader switch (output report 06 01 03 ... to enter, 06 08 03 ... to leave) is
// kept and acknowledged by an empty report of the dongle's header (08 80 00 or 01 11 00).
//
// Members of "tarsk_headset": "front", "reconnects", "erase_by_feature", "chip_id" (default 0x01234567), "versions" {"MC": n,
// ...}, "feature_index" (class B, default 5). Faults, as members or by the command
// {"cmd":"personality","device":ID,"fault":NAME,"value":N}: "silent" (nothing is answered),
// "hfp" (every answer's status is FD), "crc_mismatch" (the next CRC answer is off by one),
// "unplug_after_blocks" N (the device leaves after N data blocks), "silent_after_blocks" N (nothing more is answered from the N-th data block on, while the dongle stays), "no_return" (a powered-off
// headset stays away), "fd_after_power_off" (every answer after the power-off carries FD). The command {"action":"state"} answers "requests" (hex of every packet
// taken, in order), "images" (the count of images in the flash), "remote", "tracer" (the lines), "bootloader" ("enter"/"exit" in order), "mmi", "storage_writes"; dump_firmware writes the
// flash: every updated image, in the order of their updates.
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_tarsk_headset(personality_registry& registry);

}  // namespace hvx::emulator
