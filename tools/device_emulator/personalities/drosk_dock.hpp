// The emulated Drosk dock: one personality for both of the dock's HID interfaces, each a "hid"
// entry of its own at the dock's ports with the dock's serial number.
//
// TDE (usage page 0xFF00/1): output report 0x28 asks for an attribute, GET_REPORT 0x29 answers
// it (n at byte 4, the payload from byte 5, 41 bytes), interrupt report 0x2A announces a change.
// SOC (usage page 0xFF01/1): transport packets (report id, status, HID ID, u16 length, payload,
// CRC-16/CCITT-FALSE over everything but the report id): the host's 0x40 output reports, the
// dock's packets fetched by GET_REPORT 0x41 (1025 bytes) and its 7-byte interrupt reports 0x42
// (ACK 01, NACK 03, data ready 04). Session packets inside: 12-byte header, chunks of at most
// 1006 bytes, each data chunk answered by a session ACK. The session (a packet offered and not
// fetched, the queues, a message half joined, the TDE's reply waiting for its fetch) ends at an
// unplug and at the close of a handle, as a real dock's does when its power goes.
//
// Scenario entry (kind "hid", personality "drosk_dock"):
//   "drosk": {"interface": "tde" | "soc",
//     "report_log": "path",                 // appends "<tde|soc> <host|dock> <hex>" per report
//     TDE: "serial_number" (default: the entry's "serial"), "stm_fw_version": [major, minor, build],
//          "soc_android_version": [major, minor, patch], "color": code, "service_provider": text,
//          "ready_after": reads of 0x18 answered 0 before 1 (-1: never ready),
//          "replies": {"<command id>": "hex payload"} (raw answers, n = their length)
//     SOC: "answers": [{"command": text, "reply": text}], "echo": bool (answer any other
//          command with its own bytes)}
//
// Commands ({"cmd": "personality", "device": ..., "action": ...}):
//   both: "reports" (answers "reports": [{"iface", "dir", "data"}]; "clear": true empties it)
//   TDE:  "notify" ("command_id"), "set" ("attribute": one of the TDE members, "value"),
//         "read_error" ("count": the next GET_REPORTs that fail)
//   SOC:  "fault" ("fault", "count" (default 1, -1: until "clear")): "no_ack", "nack",
//         "wrong_hid_id", "hold_ack" (until "release"), "bad_crc" (on the next 0x41; the
//         host's NACK makes the dock give that message up), "read_error", "no_session_ack",
//         "wrong_session_ack" (names the chunk after), "stale_session_ack" (one naming the
//         previous message first); "release", "clear";
//         "send" ("text" or "data" hex, "message_id"): a message of the dock, chunked;
//         "send_chunks" ("chunks": [{"message_id", "total", "current", "data"}]): session data
//         packets as given, each after the host's session ACK of the one before;
//         "send_raw" ("data"): one session payload as given, not waiting for an ACK;
//         "state" (answers "received": the commands the dock joined, as hex)
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_drosk_dock(personality_registry& registry);

}  // namespace hvx::emulator
