// A HID device's report descriptor, as a device (or the device bus) hands it over.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/hid/report_descriptor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto info = hvx::platform::hid::parse_report_descriptor(std::span<const std::uint8_t>(data, size), error);
  if (info && !error.empty()) __builtin_trap();  // a descriptor is used whole or not at all
  return 0;
}
