// The camera terminal, its controls and the extension units of a camera, read out of the
// class-specific descriptors of its video-control interface. Malformed descriptors are logged and
// skipped; only a wrong interface class is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "hvx/core/export.hpp"
#include "hvx/usb/usb_descriptor.hpp"
#include "hvx/uvc/control.hpp"

namespace hvx::uvc {

namespace details {
// One class-specific descriptor (at least its first two bytes).
HVX_API void ParseRawVideoInterfaceDescriptor(const usb::USBDescriptor& descriptor, UvcInfo& info);
// The video-control interface descriptor and every descriptor after it up to the next interface.
HVX_API void ParseVideoInterfaceDescriptor(const usb::USBInterfaceDescriptor& descriptor, UvcInfo& info);
}  // namespace details

HVX_API std::unique_ptr<details::UvcInfo> ParseUvcDescriptors(const usb::USBInterfaceDescriptor& descriptor);
// From a device's raw descriptors (device descriptor first), a configuration value and an interface number.
HVX_API std::unique_ptr<details::UvcInfo> ParseRawUsbUvcDescriptors(std::span<const std::uint8_t> raw,
                                                                     std::uint8_t configuration,
                                                                     std::uint8_t interface_number);

}  // namespace hvx::uvc
