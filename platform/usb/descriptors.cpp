// Bounded USB descriptor walking.
#include "platform/usb/descriptors.hpp"

namespace hvx::platform::usb {

namespace {
// Walks a raw block of length-prefixed descriptors and turns a configuration block into a list of
// interfaces. The configuration parser checks the header, narrows the bytes to the total that the
// header states and hands the rest to the generic walker, whose visitor builds the list. Both
// report failure through the caller's error string.
constexpr std::uint8_t configuration_type = 2;
constexpr std::uint8_t interface_type = 4;
constexpr std::size_t configuration_length = 9;
constexpr std::size_t interface_length = 9;
}  // namespace

bool for_each_descriptor(std::span<const std::uint8_t> bytes,
                         const std::function<bool(std::span<const std::uint8_t>)>& visit, std::string& error) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 2) {
      error = "descriptor header cut short at offset " + std::to_string(at);
      return false;
    }
    std::size_t length = bytes[at];
    // Length 0 would keep the walk at the same offset for ever, and length 1 would leave no type
    // byte for a visitor to read.
    if (length < 2) {
      error = "descriptor of length " + std::to_string(length) + " at offset " + std::to_string(at);
      return false;
    }
    if (length > bytes.size() - at) {
      error = "descriptor at offset " + std::to_string(at) + " claims " + std::to_string(length) + " bytes, " +
              std::to_string(bytes.size() - at) + " left";
      return false;
    }
    // A visitor's early stop still counts as success, so a visitor that stops because of a fault
    // has to record that itself, as `bad` does below.
    if (!visit(bytes.subspan(at, length))) return true;
    at += length;
  }
  return true;
}

std::optional<std::vector<interface_descriptor>> parse_configuration(std::span<const std::uint8_t> bytes,
                                                                     std::string& error) {
  if (bytes.size() < configuration_length || bytes[0] < configuration_length || bytes[1] != configuration_type) {
    error = "no configuration descriptor";
    return std::nullopt;
  }
  // Little-endian: bytes 0x39, 0x01 give 0x0139, 313. Anything given past that total is ignored.
  std::size_t total = bytes[2] | static_cast<std::size_t>(bytes[3]) << 8;
  if (total < configuration_length || total > bytes.size()) {
    error = "configuration claims " + std::to_string(total) + " bytes, " + std::to_string(bytes.size()) + " given";
    return std::nullopt;
  }
  // The header's own length must lie inside the total, or the walk below would start past it.
  if (bytes[0] > total) {
    error = "configuration header of " + std::to_string(bytes[0]) + " bytes in a total of " + std::to_string(total);
    return std::nullopt;
  }
  std::vector<interface_descriptor> interfaces;
  bool bad = false;
  bool ok = for_each_descriptor(bytes.subspan(bytes[0], total - bytes[0]), [&](std::span<const std::uint8_t> d) {
    if (d[1] == interface_type) {
      if (d.size() < interface_length) {
        error = "interface descriptor of " + std::to_string(d.size()) + " bytes";
        bad = true;
        return false;
      }
      interface_descriptor i;
      i.number = d[2];
      i.alternate = d[3];
      i.endpoints = d[4];
      i.interface_class = d[5];
      i.interface_subclass = d[6];
      i.interface_protocol = d[7];
      interfaces.push_back(std::move(i));
    } else if (!interfaces.empty()) {
      // Descriptors ahead of the first interface belong to none and are dropped.
      interfaces.back().extra.insert(interfaces.back().extra.end(), d.begin(), d.end());
    }
    return true;
  }, error);
  if (!ok || bad) return std::nullopt;
  return interfaces;
}

}  // namespace hvx::platform::usb
