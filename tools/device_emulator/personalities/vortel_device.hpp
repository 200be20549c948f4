// The emulated Vortel device: a headset, dock or earbud that speaks the Vortel packet protocol
// over USB HID reports (kind "hid") or the Bluetooth serial channel (kind "bluetooth"), with
// bridged peripherals nested inside it.
//
// HID: every output report is one packet [tag high][tag low][L][L payload bytes]; its report id
// is the tag's high byte and bytes after the packet are padding. Answers go out as input
// reports of the same layout, padded to the entry's report size ("report_size", default 63,
// plus the id byte). RFCOMM: the received blocks are joined into packets [tag high][tag low
// nibble | L bits 11-8][L bits 7-0][payload][CRC-16/MCRF4XX low, high]; a packet whose CRC is
// wrong is dropped. Answers carry the CRC.
//
// Payloads are message fragments: [control][feature index][function << 4 | software id][data]
// for a first fragment, [control][data] for the others; bit 0 of the control byte says that
// another fragment follows. Fragments are joined by that flag; only the whole message is
// answered, with its bytes 1 and 2. Longer answers are cut into fragments the same way. An
// event carries software id 0; an error is [00][FF][00][software id][code].
//
// Scenario entry: the usual "hid" or "bluetooth" members and personality "vortel" with
//   "vortel": {
//     "tag": "5023",                   // the packet tag, four hex digits (not used for a peripheral)
//     "features": [{"id": "0100", "index": 1, "type": 0, "version": 0}, ...],
//                                      // Root (0x0000) is index 0; others count from 1 in list
//                                      // order unless given
//     "absent_error": 2,               // the error of Root function 0 for a feature not listed,
//                                      // and of any function nothing describes
//     "protocol": [0, 0],              // Root function 1 answers these two bytes, then the ping
//     "info": {"hardware": "hex",      // the answer of 0x0100 function 0
//              "serial": "text",       // function 2 answers [01][text]; absent: [00]
//              "firmware": ["hex", ...]}, // function 1 by entity index (without an index: the first)
//     "name": {"max_length": 60, "text": ""},  // 0x0101: function 0 answers [max_length][L][text],
//                                      // function 1 keeps the text of [L][text][00] (a longer L
//                                      // is refused with error 4), function 3 answers [max_length]
//     "functions": [{"feature": "0104", "function": 0, "answer": "555001"},  // fixed answer
//                   {"feature": "0108", "function": 0, "value": "0f"},      // stored value
//                   {"feature": "0108", "function": 1, "stores": 0, "event": 0},
//                                      // keeps its parameters as function 0's value, answers
//                                      // nothing and, with "event", sends that event with it
//                   {"feature": "0501", "function": 3, "params": "123456789abc", "answer": "01"},
//                                      // answers only a request with these parameters; such
//                                      // rows come before the row of the function
//                   {"feature": "0112", "function": 1, "answer": "",
//                    "then": [{"after_ms": 100, "event": 0, "data": "0a"}]},
//                                      // events that follow the answer, that long after it
//                   {"feature": "0502", "function": 2, "error": 5},
//                   {"feature": "0502", "function": 3, "silent": true}],
//     "bridge": {"mtu": 64, "transport": 0, "transport_byte": true,          // 0x0003
//                "peripherals": [{"index": 2, "connected": true, "vortel": {...}}]},
//     "speakerphone": {"info": "hex", "slots": [{"slot": 0, "record": "hex", "connected": false}],
//                      "scan_results": ["hex", ...]},                         // 0x0306
//     "dfu": {"chunk_size": 256, "preparation_time": 20, "signature_type": 1,   // 0x010A
//             "install_time": 0,         // the time-out install answers, in seconds
//             "reboots": true,           // install reboots the device (false: installed in
//                                        // place, state 5 and event 3 at once)
//             "companions": ["id", ...], // devices that leave and return with it (its USB
//                                        // device, a dongle's interface, its audio devices)
//             "reboot_changes": {...},   // entry members it comes back with (a new serial)
//             "version_after_update": "hex",  // 0x0100 function 1's first entity afterwards
//             "state": 0, "digest": "hex",    // the transfer it starts with
//             "reported_states": [2, 3], // the states the next state answers carry
//             "corrupt_offset": N,       // the received byte at N is kept inverted
//             "chunk_delay_ms": 0,       // chunks answered late
//             "unanswered_chunks": false, "event_delay_ms": 50},
//     "ota": {"busy": false, "max_chunk": 200, "reboot_seconds": 10, "confirmation": 1,
//             "eof_marker": "VEOF"},   // 0x0503 (the reboot takes the "dfu" companions)
//     "earbuds": {"secondary": 0}}     // 0x0614: the bridged peripheral that is the other earbud
// A function of the table comes before the built-in answers of Root, 0x0100, 0x0101, 0x0003,
// 0x0306, 0x010A and 0x0614.
//
// 0x0003: function 0 answers [MTU][mask of connected peripherals][transport]; function 1
// carries [index << 4 | length bits 11-8][length][message framed as SPP (13 A0|n n payload
// CRC) or plain]; each is answered at once, then the peripheral's answers follow as function 1
// events. 0x0306 keeps paired slots and the connected mask: scan sends the scan results as
// events 1, pair puts a scanned peer into the first free slot, connect and disconnect send
// event 2, unpair event 3. 0x010A keeps one transfer: prepare (state 1, event 0), chunks
// appended at the device's offset (state 2), verify against the SHA-256 of the received bytes
// less up to one chunk of 0xFF padding, a digest of zeros (a hub's) unchecked (state 3,
// events 1 and 5), install (answers install_time, state 4, and the device reboots: a bus
// device and its companions leave the bus and return after the entry's reboot_ms, a bridged
// peripheral leaves its slot (0x0003 event 0) and returns; afterwards state 5, the new version,
// and event 3 event_delay_ms after the host looks 0x010A up again), confirm and abort (state 0);
// function 7 answers the state. 0x0503: start (error 9 when busy), the 20-byte header accepted
// with the maximum chunk, data written at header + offset and echoed by its sequence, the end
// marker checked, answered with the reboot seconds, then a reboot as 0x010A's; event 0 with the
// confirmation code once the host looks 0x0503 up again; abort. dump_firmware gives 0x010A's
// image, else the OTA's header and image. 0x0614: a role switch swaps the
// identity ("info") of this device and of its secondary earbud and sends event 0.
//
// Control: {"cmd": "personality", "device": ID, "action": ..., "peripheral": N (optional: to a
// bridged peripheral)} with
//   "event": "feature" (id), "function", "data" (hex): an event;
//   "set": "feature", "function", "value" (hex), "event" (optional): a stored value changes;
//   "connect" / "disconnect": "index": a peripheral comes or goes (0x0003 event 0);
//   "slots": "connected" (mask): the speakerphone's connected slots change (0x0306 event 2);
//   "role_switch": the earbuds swap roles;
//   "fault": "fault": "no_answer", "error" (with "code"), "flip_crc", "wrong_tag", "split"
//            (with "blocks", default 2) or "ignore" (with "after", default 0): the next answer
//            is dropped, replaced by an error, carries a wrong CRC byte or tag, or goes out over
//            several RFCOMM blocks; or, after that many messages, the next one that comes in is
//            lost on its way (neither handled nor answered);
//   "dfu_state": answers "dfu": {"state", "offset", "digest", "image_sha256"}.
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_vortel_device(personality_registry& registry);

}  // namespace hvx::emulator
