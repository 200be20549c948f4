// Walking USB descriptor blocks as a device hands them out. The bytes come from the device, so
// every descriptor is checked to lie wholly inside them before it is looked at.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hvx::platform::usb {

// Calls `visit` with each descriptor (bLength bytes, starting with bLength and bDescriptorType)
// in order; `visit` returns false to stop early. A descriptor shorter than 2 bytes or running
// past the end stops the walk with false and the reason in `error`.
bool for_each_descriptor(std::span<const std::uint8_t> bytes,
                         const std::function<bool(std::span<const std::uint8_t>)>& visit, std::string& error);

struct interface_descriptor {
  int number = 0;
  int alternate = 0;
  int interface_class = 0;
  int interface_subclass = 0;
  int interface_protocol = 0;
  int endpoints = 0;
  std::vector<std::uint8_t> extra;  // the descriptors that follow it up to the next interface (class-specific ones)
};

// The interfaces of a configuration descriptor block; nullopt with the reason for a block whose
// configuration header, total length or interface descriptors do not hold together.
std::optional<std::vector<interface_descriptor>> parse_configuration(std::span<const std::uint8_t> bytes,
                                                                     std::string& error);

}  // namespace hvx::platform::usb
