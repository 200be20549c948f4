// A USB device's vendor and product id and their text forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hvx/core/export.hpp"

namespace hvx {

struct UsbId {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  friend bool operator==(const UsbId&, const UsbId&) = default;
  friend auto operator<=>(const UsbId&, const UsbId&) = default;
};

// "VEN_00AB&DEV_0C0D", "VID_00AB&PID_0C0D", "00AB:0C0D".
HVX_API std::string ToVenDevString(UsbId id);
HVX_API std::string ToVidPidString(UsbId id);
HVX_API std::string ToString(UsbId id);
// The first well-formed "VEN_xxxx&DEV_xxxx" or "VID_xxxx&PID_xxxx" in a text (a device path),
// in any letter case; the earlier of the two forms wins.
HVX_API std::optional<UsbId> UsbIdFromVenDevString(std::string_view text);

}  // namespace hvx
