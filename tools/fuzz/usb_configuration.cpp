// A USB configuration descriptor block, as a device hands it over.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/usb/descriptors.hpp"

// Walks the input as single descriptors, then parses it whole as a configuration, and traps when a
// reader reports more than the input holds. A refused input is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::string error;
  std::size_t seen = 0;
  hvx::platform::usb::for_each_descriptor(
      bytes,
      [&](std::span<const std::uint8_t> descriptor) {
        // Two bytes are the least a USB descriptor can have: its length and its type.
        if (descriptor.size() < 2 || descriptor.data() < data || descriptor.data() + descriptor.size() > data + size)
          __builtin_trap();
        seen += descriptor.size();
        return true;
      },
      error);
  // Overlapping descriptors would count bytes twice: two of 9 bytes in an 18-byte input just pass,
  // while a sum of 19 traps.
  if (seen > size) __builtin_trap();
  auto interfaces = hvx::platform::usb::parse_configuration(bytes, error);
  if (interfaces) {
    std::size_t extra = 0;
    for (const auto& i : *interfaces) extra += i.extra.size();
    if (extra > size) __builtin_trap();
  }
  return 0;
}
