// Descriptor views, their checks and the walks that find configurations and interfaces.
#include "hvx/usb/usb_descriptor.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"

namespace hvx {

std::uint16_t LittleEndianToHost16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint16_t AsHost16(const std::uint8_t* bytes) {
  std::uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace hvx

namespace hvx::usb {
namespace {

constexpr std::uint8_t DeviceType = 1;
constexpr std::uint8_t ConfigurationType = 2;
constexpr std::uint8_t InterfaceType = 4;

void EnsureType(const USBDescriptor& d, std::uint8_t expected) {
  if (d.bDescriptorType() != expected) {
    throw RuntimeErrorWithStackTrace("Unexpected descriptor: " + DescriptorTypeName(d.bDescriptorType()) +
                                     ", expected: " + DescriptorTypeName(expected));
  }
}

// A view must hold the bytes its bLength declares, or its fields would be read past the data.
void EnsureCovered(const USBDescriptor& d) {
  if (d.count() < d.bLength()) {
    throw RuntimeErrorWithStackTrace("USB descriptor of " + std::to_string(d.bLength()) + " bytes has only " +
                                     std::to_string(d.count()) + " bytes of data");
  }
}

void EnsureExact(const USBDescriptor& d, std::uint8_t type, std::uint8_t size) {
  EnsureType(d, type);
  if (d.bLength() != size) {
    throw RuntimeErrorWithStackTrace("Unexpected USB descriptor size: " + std::to_string(d.bLength()) +
                                     " bytes, expected exactly: " + std::to_string(size) + " bytes");
  }
  EnsureCovered(d);
}

// The descriptor after the one at `at` (with `available` bytes from it), when there is one.
struct Position {
  const std::uint8_t* at;
  std::uint64_t available;
};

std::optional<Position> Next(Position p) {
  std::uint64_t length = p.at[0];
  if (p.available < length + 2) return std::nullopt;
  std::uint64_t next_length = p.at[length];
  if (next_length == 0 || p.available - length < next_length) return std::nullopt;
  return Position{p.at + length, p.available - length};
}

// The found descriptor and those after it up to a descriptor of a stop type.
std::uint64_t BlockLength(Position start, std::initializer_list<std::uint8_t> stops) {
  Position p = start;
  for (;;) {
    std::uint64_t length = p.at[0];
    if (p.available < length + 2) return start.available;  // runs to the end of the data
    auto next = Next(p);
    if (!next) return static_cast<std::uint64_t>(p.at - start.at) + length;
    for (std::uint8_t stop : stops) {
      if (next->at[1] == stop) return static_cast<std::uint64_t>(next->at - start.at);
    }
    p = *next;
  }
}

}  // namespace

std::string DescriptorTypeName(std::uint8_t type) {
  switch (type) {
    case 1: return "USBDeviceDescriptor";
    case 2: return "USBConfigurationDescriptor";
    case 3: return "USBStringDescriptor";
    case 4: return "USBInterfaceDescriptor";
    case 5: return "USBEndpointDescriptor";
    case 0x21: return "USBHIDDescriptor";
    case 0x22: return "USBReportDescriptor";
    case 0x23: return "USBPhysicalDescriptor";
    case 0x29: return "USBHUBDescriptor";
    default: return "USBDescriptor(" + std::to_string(type) + ")";
  }
}

USBDescriptor::USBDescriptor(const std::uint8_t* data, std::uint64_t count) : data_(data), count_(count) {
  if (count < 2 || !data) throw RuntimeErrorWithStackTrace("Got invalid USBDescriptor with size: " + std::to_string(count));
}

USBConfigurationDescriptor::USBConfigurationDescriptor(const USBDescriptor& d) : USBDescriptor(d) {
  EnsureType(d, ConfigurationType);
  if (d.bLength() < 9) {
    throw RuntimeErrorWithStackTrace("Unexpected USB descriptor size: " + std::to_string(d.bLength()) +
                                     " bytes, expected at least: 9 bytes");
  }
  EnsureCovered(d);
}

USBInterfaceDescriptor::USBInterfaceDescriptor(const USBDescriptor& d) : USBDescriptor(d) {
  EnsureExact(d, InterfaceType, 9);
}

USBDeviceDescriptor::USBDeviceDescriptor(const USBDescriptor& d) : USBDeviceDescriptor(d, &LittleEndianToHost16) {}

USBDeviceDescriptor::USBDeviceDescriptor(const USBDescriptor& d, HostByteOrderTag) : USBDeviceDescriptor(d, &AsHost16) {}

USBDeviceDescriptor::USBDeviceDescriptor(const USBDescriptor& d, Reader reader) : USBDescriptor(d), reader_(reader) {
  EnsureExact(d, DeviceType, 18);
}

USBConfigurationDescriptor GetConfigurationDescriptor(const std::uint8_t* data, std::uint64_t count,
                                                      std::int32_t configuration_value) {
  if (!data || count < 2 || data[0] == 0 || data[0] > count) {
    throw RuntimeErrorWithStackTrace("Failed to get configuration descriptor: invalid RAW descriptor, no Device Descriptor");
  }
  USBDeviceDescriptor device(USBDescriptor(data, count));
  const std::string not_found = "Requested Configuration Descriptor " + std::to_string(configuration_value) + " - not found";
  auto candidate_position = Next({data, count});
  if (!candidate_position) throw RuntimeErrorWithStackTrace(not_found);
  for (;;) {
    USBConfigurationDescriptor candidate(USBDescriptor(candidate_position->at, candidate_position->available));
    if (configuration_value < 0 || candidate.bConfigurationValue() == configuration_value) {
      std::uint64_t block = BlockLength(*candidate_position, {ConfigurationType});
      return USBConfigurationDescriptor(USBDescriptor(candidate_position->at, block));
    }
    Position p = *candidate_position;
    std::optional<Position> next;
    for (;;) {
      next = Next(p);
      if (!next) throw RuntimeErrorWithStackTrace(not_found);
      if (next->at[1] == ConfigurationType) break;
      p = *next;
    }
    std::uint64_t walked = static_cast<std::uint64_t>(next->at - candidate_position->at);
    std::uint64_t declared = std::min<std::uint64_t>(candidate.wTotalLength(), candidate_position->available);
    if (walked != declared) {
      logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT)
          << "USBConfigurationDescriptor total size of" << declared << "bytes" << "doesn't match the actual size of"
          << walked << "bytes";
    }
    candidate_position = next;
  }
}

USBInterfaceDescriptor USBConfigurationDescriptor::GetInterfaceDescriptor(std::uint8_t interface_number) const {
  const std::string not_found =
      "USBInterfaceDescriptor " + std::to_string(interface_number) + " in current configuration not found";
  Position p{data(), count()};
  for (;;) {
    auto next = Next(p);
    if (!next) throw RuntimeErrorWithStackTrace(not_found);
    p = *next;
    std::uint8_t type = p.at[1];
    if (type == ConfigurationType) throw RuntimeErrorWithStackTrace(not_found);
    if (type != InterfaceType || p.at[0] != 9 || p.at[2] != interface_number) continue;
    std::uint64_t block = BlockLength(p, {InterfaceType, ConfigurationType});
    return USBInterfaceDescriptor(USBDescriptor(p.at, block));
  }
}

}  // namespace hvx::usb
