// The vendor names of the public USB id list, which the build takes from Debian's usb.ids.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bk {

struct UsbVendorName {
  std::uint16_t id;
  const char* name;
};

// Sorted by id.
extern const UsbVendorName kUsbVendorNames[];
extern const std::size_t kUsbVendorNameCount;

}  // namespace bk
