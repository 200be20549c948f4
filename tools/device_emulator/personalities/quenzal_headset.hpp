// The emulated Quenzal headset, written from the headset's GAIA wire tables; it shares nothing
// with the Quenzal library. A "bluetooth" entry with the personality "quenzal_headset" speaks
// GAIA frames on its RFCOMM channel (the SDP record's channel, or "rfcomm_channels" without a
// record); a "hid" entry with the same personality is the headset's USB dongle: it joins the
// 0x27 output reports of a frame by their sequence bytes, answers in 41-byte 0x27 input reports
// (GAIA from offset 3), answers the link check 02 01 00 with 02 01 40 00 00 00 00 and tells of
// earbuds gone during a reboot with 02 01 00 00 00 00 00.
//
// It answers every command with its response (command id + 0x0100, status 0): the version
// request (version 1, vendor 0x000A, 0x0300), the maker's firmware version request 0x2005
// (response 0x2105 with "version" at bytes 15-18), prepare 0x0010, feature 0x0001, notification
// registration 0x0007, the configuration requests 0x000D and 0x000C, and the upgrade service:
// connect 0x0C00, disconnect 0x0C01 and control 0x0C02, whose messages get notifications 0x0C80:
// sync 0x13 -> sync confirmation 0x14 with the resume point; start 0x01 -> start confirmation
// 0x02 with the battery; start data 0x15 -> data-bytes request 0x03 (count, skip), and again each
// time the bytes asked for have come, until the chunk flagged last; abort 0x07 -> abort
// confirmation 0x08; validation 0x16 -> transfer complete 0x0B; silent commit 0x20 -> 0x21;
// transfer-complete answer 0x0C with action 0 -> a reboot (away for "reboot_ms", the dongle's
// earbuds likewise); after it, in-progress answer 0x0E -> commit request 0x0F, commit
// confirmation 0x10 -> complete indication 0x12.
//
// Members of "quenzal": "version" (four numbers, default [1, 2, 3, 4]), "battery" (default 100),
// "resume_point" (of the first sync, default 0), "request_bytes" (per data-bytes request,
// default 1000), "first_skip" (the first request's skip count), "warning_0081" (the first sync
// is answered by error 0x11 code 0x0081 alone), "error_6" (the first upgrade connect is answered
// by an error response with status 6), "silent" (answers nothing), "vortel_prefix" (every answer
// behind a 13 A0 packet of two bytes), "maker_notifications" (a notification of the maker's GAIA
// vendor id after each response that brings no notification), "split_reads" (a response and the notification it brings in
// one block). Commands ({"cmd": "personality", "device": ..., "action": ...}): "send" with
// "data" (hex: one RFCOMM block or one input report as given), "earbuds_gone", "state"
// (answers "received", "rebooted", "committed"); "dump_firmware" gives the image received.
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_quenzal_headset(personality_registry& registry);

}  // namespace hvx::emulator
