// The emulated Vexo device: a mouse, keyboard, presenter or light that speaks the Vexo
// protocol over USB HID reports (kind "hid") or unframed over Bluetooth LE (kind "ble").
//
// HID: requests are output reports 0x11 of 20 bytes whose byte 1 is 0xFF (the device index);
// answers go out as input reports 0x10 (7 bytes) or 0x11 (20 bytes), whichever holds the
// message. BLE: one GATT write is one request; each answer is one notification on the written
// characteristic, at least 5 bytes long. A message is [feature index][function << 4 | software
// id][parameters]; an answer repeats the request's first two bytes; an error report is
// [FF][feature index][function << 4 | software id][code]; an event carries software id 0.
//
// Scenario entry: the usual "hid" or "ble" members and personality "vexo" with
//   "vexo": {
//     "features": ["0003", "0005", {"id": "1004", "index": 7, "type": 0, "version": 2}],
//                                   // indexes count from 1 in list order unless given;
//                                   // default ["0003", "0005"]
//     "dfu_mode": false,            // also offers 0x00D0
//     "protocol": [4, 2],           // Root function 1 answers [major][minor][ping]
//     "ping_misses": 0,             // pings left unanswered before the first answer
//     "ping_delays_ms": [],          // how late each answered ping is answered, in order
//     "silent": false,              // answers nothing at all
//     "info": {"unit_id": "a1b2c3d4", "model_ids": "16 hex digits", "extended_model_id": 0,
//              "serial": "text (absent: no serial number)",
//              "entities": [{"type": 0, "prefix": "RBM", "number": "0502", "build": "0027",
//                            "flag": true}]},      // number and build: four BCD digits
//     "name": "text", "name_chunk": 16, "device_type": 0,
//     "functions": [{"feature": "2205", "function": 0, "value": "0100"},   // answered, stored
//                   {"feature": "2205", "function": 1, "stores": 0},      // keeps its
//                                     // parameters as function 0's value and answers them
//                   {"feature": "1004", "function": 1, "answer": "640f0201"},
//                   {"feature": "1b04", "function": 2, "error": 5},
//                   {"feature": "1b04", "function": 3, "silent": true},
//                   {"feature": "1b04", "function": 4, "header": "0a2d"}], // other bytes 0-1
//                   // each may add "delay_ms": a late answer
//     "dfu": {"entity": 0, "image_size": 65536, "block_packets": 64, "capabilities": 7,
//             "wait_at_blocks": [], "wait_ms": 20,
//             "start_code": 0, "status_code": 9,   // the resumable start / status query
//                                                  // answered with this code instead
//             "wait_at_packets": [], "no_event": false, "repeat_packet": 0,
//             "status_at_packet": {"packet": -1, "status": 4}},   // the packet transfer
//     "dfu_control": {"unavailable": false, "enabled": false, "parameter": 0, "timeout": 20,
//                     "action": 1},      // 0x00C2's status bit, 0x00C3's control values
//     "dfu_marker": "DFU",              // what 0x00C2 start and 0x00C3 set must carry
//     "dfu_identity": {...},            // the entry's members in DFU mode; default product
//                                       // id + 1 and one collection 0xFF00/2
//     "dfu_features": ["0003", "00D0"], // the features in DFU mode, indexes from 1
//     "version_after_update": {"number": "0600", "build": "0001"},
//     "special_keys": {"reset_capable": true,                  // with "1b04" among the features
//                      "controls": [{"cid": "00c3", "task": 0, "flags": 48, "position": 0,
//                                    "group": 0, "group_mask": 0, "additional": 1}]}}
// The stateful features are answered by personalities/vexo_features.hpp and, for the wheels,
// personalities/vexo_wheels.hpp.
// A function of the table comes before the built-in answers of Root (0x0000), FirmwareInfo
// (0x0003), DeviceNameType (0x0005), the resumable transfer (0x00D1) and the special keys
// (0x1B04).
//
// DFU mode: 0x00C2 start (function 1, [1][value][0][0][marker]) and 0x00C3 set with the
// marker (function 1) take the device off the bus and back under its DFU identity with the DFU
// features (0x00C3 at once for action 0, else on the "power_cycle" command). There 0x00D0
// takes the image: the start (function 4) carries bytes 0-15, packet p (function (p + 1) mod 4)
// bytes (p + 1) * 16 on, each answered [packet: 4 bytes][status]: 1 send the packet named, 3
// wait for the event (function 0, same layout, "wait_ms" later), 2 complete once "image_size"
// bytes arrived; restart (function 5) 0xFF brings the device back in normal mode, its main
// entities at "version_after_update" when the image was complete. "dump_firmware" writes the
// packet transfer's image, else the resumable transfer's.
//
// The special keys keep each control's reporting: getCount [n]; getCidInfo [index] answers
// [cid][task][flags][position][group][group mask][additional] (16-bit values high byte
// first); getCidReporting [cid] and setCidReporting [cid][a][remap][b] answer
// [cid][a][remap][b], where a holds divert, flag1, raw XY and flag3 in bits 0, 2, 4, 6 and b
// flag4 and raw wheel in bits 0 and 2; a set applies each value whose change mark (the bit
// above it) is set, and the remap target; getCapabilities [reset capable]; the reset clears
// every control's reporting and remap. A request for an
// index or function that nothing describes is answered with the error report code 2.
//
// The resumable transfer keeps its state per device for the emulator's life: startDFU of a
// new identifier starts at block 0; of the same identifier it resumes at the first block not
// yet complete (a block cut short is sent again). Each packet of 16 bytes is acknowledged with
// status 6 and the packet wanted next; the last packet of a block with status 2 and the next
// block; the packet that completes the image with status 4; applyDFU answers 5. The first
// packet of a block of "wait_at_blocks" is refused once with status 3 and "wait_ms".
//
// Control: {"cmd": "personality", "device": ID, "action": ...} with
//   "event": "feature" (id), "event" (number), "data" (hex): an event (software id 0);
//   "external": "feature", "function", "swid", "data": the answer to another program;
//   "message": "data": any message, framed as the device frames its answers;
//   "silent": "on" (bool): the device stops or starts answering;
//   "power_cycle": off and on again (into DFU mode when 0x00C3 enabled it);
//   "function": a function entry as in the table, replacing the one it names;
//   "special_keys": "event": "pressed" ("cids": hex ids), "raw_xy" ("dx", "dy") or
//                   "raw_wheel" ("delta", "high_resolution", "count"): the feature's events 0,
//                   1 and 4; "state": true answers every control's reporting, the writes and
//                   resets;
//   "dfu_state": answers "dfu": {"started", "block", "packet", "complete", "applied",
//                "image" (the bytes of the complete blocks, hex), "answers_due" (the late
//                answers not yet sent: a late answer goes to whoever has the device open
//                when it is due, as an input report does)}.
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_vexo_device(personality_registry& registry);

}  // namespace hvx::emulator
