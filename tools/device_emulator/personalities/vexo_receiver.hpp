// The emulated Vexo receiver: two "hid" entries of one receiver (same "receiver" name), the
// parent interface (usage page 0xFF00, usage 1) and the child interface (usage 2), written
// from the receiver's register and notification tables; it shares nothing with the agent's
// receiver code. Every paired device behind it is an emulated Vexo device (personality "vexo")
// whose reports travel on the child interface with byte 1 = slot + 1.
//
// Reports: short 7 bytes [10][index][sub id][address][3 bytes], long 20 bytes [11][index][sub
// id][address][16 bytes]. The host writes short requests on the parent and long ones on the
// child; every answer and notification of the receiver itself (index 0xFF) comes on the parent.
// Registers: 0x00 (read/write, 3 bytes), 0x02 (read: [0][paired count][0]; write 02 00 00:
// a 0x41 of every connected slot), 0xF4 (Zintra entities: index 0 type 0, index 1 type 5, each
// [type][version hi lo][build hi lo]), 0xF1 (Plexor: [01][version hi lo] and [02][build hi lo]),
// 0xFC ([03][extended model id][00]), 0xB5 sub-pages 0x51 + slot, 0x61 + slot (name parts) and
// 0x20 + slot, 0x40 + slot (Plexor), 0xC0 (Zintra discovery: 00 01 00 starts: 0x53 started and
// the 0x4F parts of every advertising device; 00 02 00 cancels: 0x53 cancelled), 0xC1 (Zintra
// pairing: 01 00 [address] [flags] [entropy]: 0x54 started, 0x4D with the passkey, 0x4E start;
// 02 ...: 0x54 cancelled; 03 [slot + 1] ...: the slot is unpaired, 0x40), 0xB2 (Plexor: 01 00 00
// 0x4A started; 03 [slot + 1] 00 unpaired), 0xF2 (reset). A request for any other register gets
// no answer.
//
// Scenario entry: personality "vexo_receiver" with
//   "vexo_receiver": {"receiver": "name", "interface": "parent" | "child" | "dfu",
//     parent only: "technology": "zintra" (default) | "plexor",
//       "firmware": [version word, build word], "receiver_firmware": [version word, build word],
//       "extended_model_id": 0, "enumeration_misses": 0 (enumeration requests left unanswered),
//       "validation_misses": 0 (reads of register 0x00 left unanswered),
//       "entities": ["0012340056", ...] (register 0xF4 by index, 5 bytes each, in place of the
//                  two firmware words'),
//       "dfu": {"enabled": false, "timeout": 10, "action": 0 (register 0xF5, Zintra),
//               "zintra_marker": "ZDF", "plexor_marker": "PDF", "product_id": the DFU product id,
//               "vexo": the DFU-mode device's "vexo" member} — an enabling 0xF5 write (long, on
//               the child, with the marker after three zero bytes) or a Plexor 0xF0 write of the
//               marker takes the child away and brings the parent back under the DFU product id
//               on 0xFF00/2 as that Vexo device, until its restart brings the receiver back;
//               with "node": the id of another entry of this receiver (interface "dfu", usually
//               "present": false), both interfaces go away and that entry comes in their place
//               as the DFU-mode device, with its own ids, descriptor and node path (as a
//               bootloader that the system enumerates anew), until the restart brings the two
//               interfaces back and takes the entry away,
//       "passkey": "123456",
//       "advertising": [{"packet_id", "device_type", "product_id", "address": "hex, 6 bytes as sent",
//                        "extended_model_id", "authentication", "name"}],
//       "slots": [{"slot", "protocol": 16, "id": product or wireless id, "device_type",
//                  "extended_model_id", "name", "connected": true, "vexo": {the paired device's
//                  "vexo" member, as personality "vexo" takes it}}]}
//
// Commands ({"cmd": "personality", "device": the parent's id, "action": ...}):
//   "notify" ("data" hex): a raw report on the parent;
//   "connect" ("slot", optionally "lost": true for bit 6): a 0x41 of the slot;
//   "disconnect" ("slot"): a 0x40 of the slot;
//   "paired" ("slot"): 0x54 stopped with reason 0, then the slot is connected (0x41);
//   "passkey_request" ("code", "address" hex): a 0x4E;
//   "state": answers "registers" (register 0x00, hex), "unpaired" (slots), "resets" (count).
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_vexo_receiver(personality_registry& registry);

}  // namespace hvx::emulator
