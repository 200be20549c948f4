// Typed, checked views of the standard USB descriptors in raw descriptor bytes (USB 2.0,
// chapter 9: byte 0 bLength, byte 1 bDescriptorType, 16-bit fields little-endian), and the
// lookups of a configuration and of an interface with the descriptors that follow them.
// Views copy nothing; the caller keeps the bytes alive. Failures throw RuntimeErrorWithStackTrace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hvx/core/export.hpp"

namespace hvx {

// The wire order, and the two bytes as a value already in host order.
HVX_API std::uint16_t LittleEndianToHost16(const std::uint8_t* bytes);
HVX_API std::uint16_t AsHost16(const std::uint8_t* bytes);

}  // namespace hvx

namespace hvx::usb {

HVX_API std::string DescriptorTypeName(std::uint8_t type);

class USBInterfaceDescriptor;

// One descriptor, possibly with the ones after it; at least 2 bytes.
class HVX_API USBDescriptor {
 public:
  USBDescriptor(const std::uint8_t* data, std::uint64_t count);

  const std::uint8_t* data() const { return data_; }
  std::uint64_t count() const { return count_; }
  std::uint8_t bLength() const { return data_[0]; }
  std::uint8_t bDescriptorType() const { return data_[1]; }

 private:
  const std::uint8_t* data_;
  std::uint64_t count_;
};

// Type 2, at least 9 bytes.
class HVX_API USBConfigurationDescriptor : public USBDescriptor {
 public:
  explicit USBConfigurationDescriptor(const USBDescriptor& descriptor);
  std::uint8_t bConfigurationValue() const { return data()[5]; }
  std::uint16_t wTotalLength() const { return LittleEndianToHost16(data() + 2); }
  // The interface with that number (its first alternate setting) with its class-specific and
  // endpoint descriptors.
  USBInterfaceDescriptor GetInterfaceDescriptor(std::uint8_t interface_number) const;
};

// Type 4, exactly 9 bytes.
class HVX_API USBInterfaceDescriptor : public USBDescriptor {
 public:
  explicit USBInterfaceDescriptor(const USBDescriptor& descriptor);
  std::uint8_t bInterfaceNumber() const { return data()[2]; }
  std::uint8_t bAlternateSetting() const { return data()[3]; }
  std::uint8_t bInterfaceClass() const { return data()[5]; }
  std::uint8_t bInterfaceSubClass() const { return data()[6]; }
};

// Type 1, exactly 18 bytes; 16-bit fields through a reader (wire order unless told otherwise).
class HVX_API USBDeviceDescriptor : public USBDescriptor {
 public:
  using Reader = std::uint16_t (*)(const std::uint8_t*);
  struct HostByteOrderTag {};
  static constexpr HostByteOrderTag HostByteOrder{};

  explicit USBDeviceDescriptor(const USBDescriptor& descriptor);
  USBDeviceDescriptor(const USBDescriptor& descriptor, HostByteOrderTag);
  USBDeviceDescriptor(const USBDescriptor& descriptor, Reader reader);

  std::uint16_t bcdUSB() const { return reader_(data() + 2); }
  std::uint16_t idVendor() const { return reader_(data() + 8); }
  std::uint16_t idProduct() const { return reader_(data() + 10); }
  std::uint16_t bcdDevice() const { return reader_(data() + 12); }

 private:
  Reader reader_;
};

// The configuration with that value (a negative value: the first) out of a device's full
// descriptor set, which starts with its device descriptor.
HVX_API USBConfigurationDescriptor GetConfigurationDescriptor(const std::uint8_t* data, std::uint64_t count,
                                                              std::int32_t configuration_value);

}  // namespace hvx::usb
