// The emulated Halvo dongle ("halvo_receiver"): the application side of headset_receiver.hpp
// and its HID DFU mode, written from the dongle's report tables.
//
// After the output report 02 02 00 the dongle leaves the bus within "leave_ms" and, after the
// entry's "reboot_ms", returns as its DFU identity: product "dfu_product_id" (default the
// application id + 0x10) with one vendor collection 0xFF00/1 of feature reports 1 (1023
// bytes), 2 (7 bytes) and 3 (2 bytes). A "usb" device with the personality "halvo_receiver"
// at the same bus and ports is the dongle's USB device: it leaves and returns with it, under
// the same product id.
//
// DFU mode: feature report 2 reads 02 00 <poll ms, 3 bytes LE> <state> 00, starting idle (2);
// a record 01 01 <block LE> <length LE> <data> in block order (block 0 from idle starts a
// download) leaves it download idle (5), one out of order in error (10); the zero-length
// record closes the download (idle). 03 04 clears the error state; 03 FF resets: after a
// closed download back to application mode, answering 02 00 80 with "version_after_update",
// else into DFU mode again, idle.
//
// Members of "headset_receiver" beside the application ones: "leave_ms" (default 20),
// "dfu_product_id", "version_after_update" ([major, minor, third]), "poll_ms" (default 0),
// "dfu_fault": "busy" (every record leaves state 4), "error_at_start" (DFU mode starts in
// state 10), "long_status" (an 8-byte status), "refuse_final" (the closing record fails),
// "stay_on_bus" (02 02 00 is ignored), "never_return" (a reset leaves the bus for good).
// dump_firmware gives the payload of the last closed download.
#pragma once

#include <memory>

#include "personality.hpp"

namespace hvx::emulator {

// The application-mode responder (headset_receiver.cpp) for an entry.
std::unique_ptr<personality> make_halvo_application_responder(const nlohmann::json& entry);

void register_halvo_dongle(personality_registry& registry);

}  // namespace hvx::emulator
