/*
 * Turns a USB vendor id into a name by binary search over a table sorted by id.
 */
#include <algorithm>

#include "fwupdaters/halvo_dongle/hid_dfu/usb_discovery.h"
#include "fwupdaters/halvo_dongle/hid_dfu/usb_vendor_names.h"

namespace bk {

const char* UsbDevice::lookupVendorName(std::uint32_t vendorId) {
  const UsbVendorName* end = kUsbVendorNames + kUsbVendorNameCount;
  const UsbVendorName* it = std::lower_bound(kUsbVendorNames, end, vendorId,
                                             [](const UsbVendorName& row, std::uint32_t id) { return row.id < id; });
  // The search yields the first id not below vendorId, possibly a larger one; above 0xFFFF it
  // yields end.
  return it != end && it->id == vendorId ? it->name : "Unknown Vendor";
}

}  // namespace bk
