// An emulated USB DFU 1.1 device, written from the DFU 1.1 tables (class requests DETACH 0,
// DNLOAD 1, UPLOAD 2, GETSTATUS 3, CLRSTATUS 4, GETSTATE 5, ABORT 6 on the DFU interface; the
// states appIDLE 0 to dfuERROR 10). A "usb" entry with the personality "dfu_device", whose
// "interfaces" hold its run-time DFU interface (class 0xFE, subclass 1, protocol 1, the DFU
// functional descriptor of type 0x21 in its "extra", whose wTransferSize the device keeps to),
// and the member "dfu":
//   {"dfu_product_id": 22137, "version_after_update": 515, "busy_polls": 1, "poll_timeout_ms": 5,
//    "status_error_at_block": -1}
// starts in its run-time mode (DETACH, GETSTATUS, GETSTATE). DETACH makes it leave the bus and come
// back at the same ports after "reboot_ms" in DFU mode: product id dfu_product_id (default the
// same), only the DFU interface, protocol 2. There DNLOAD takes blocks of at most wTransferSize
// bytes numbered from 0, a block in dfuIDLE beginning a new download (another number, or a
// longer block, stalls and goes to dfuERROR);
// GETSTATUS after a block answers dfuDNBUSY with poll_timeout_ms for busy_polls reads, then
// dfuDNLOAD-IDLE; after block status_error_at_block it answers errWRITE and dfuERROR. The
// zero-length DNLOAD starts manifestation: GETSTATUS answers dfuMANIFEST, then
// dfuMANIFEST-WAIT-RESET, and the device reboots into its run-time mode with bcd_device
// version_after_update. CLRSTATUS and ABORT return to dfuIDLE (so does ABORT in the middle of
// a download, which the next block then begins again).
// dump_firmware gives the blocks received; {"action": "state"} answers "mode" ("runtime" or
// "dfu"), "state", "blocks" (the block numbers in order), "zero_length" (zero-length
// DNLOADs), "detaches" and "manifested".
#pragma once

#include "personality.hpp"

namespace hvx::emulator {

void register_dfu_device(personality_registry& registry);

}  // namespace hvx::emulator
