// The emulated headset receivers, written from the receivers' vendor report tables; they share
// nothing with the agent's receiver code. Each answers on the receiver's vendor interface
// (usage page 0xFFA0, usage 1); the second interface (0xFF53/0x0404) is a plain "hid" entry.
//
// "plenko_receiver" (7-byte reports): 02 01 vendor mode; 02 00 80 asks the version (answered
// 06 [major] [minor] [third] BCD, [model]); 03 DD 02 01 the colour code (03 DE 03 01 [lo] [hi]);
// 02 00 01 the headset address (04 [6 bytes]); 02 80 00 the status (02 00 [flags]); 02 08
// pairing, 02 20 page scan, 02 00 02 clear the list, 02 62 disconnect.
// "halvo_receiver" (3-byte output reports): the same codes without the colour code and the
// disconnect; its answers are 02 00 [flags], 04 [6 bytes] and 06 [version] as above.
//
// Scenario entry: personality "plenko_receiver" or "halvo_receiver" with
//   "headset_receiver": {"version": [1, 19, 5], "model": 7, "color": 513,
//                        "address": "a1b2c3d4e5f6", "status": 192, "version_misses": 0}
// Commands ({"cmd": "personality", "device": ..., "action": ...}):
//   "status" ("flags"): a status report now; "switch" ("reason", "product_id"), Plenko only: the
//   notice 02 70 01 [reason] [product id, big-endian].
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_headset_receivers(personality_registry& registry);

}  // namespace hvx::emulator
