// USB descriptor views and lookups over descriptor dumps built byte by byte here, and USB ids.
#include <gtest/gtest.h>

#include "hvx/testing/test_helpers.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/usb/usb_descriptor.hpp"
#include "hvx/usb/usb_id.hpp"

namespace hvx::usb {
namespace {

using hvx::testing::ErrorOf;

using Bytes = std::vector<std::uint8_t>;

// The multi-byte fields are little-endian: bytes 8 and 9, AB 00, read as vendor 0x00AB, and 0D 0C
// as product 0x0C0D. Unequal bytes in each pair make a swapped read show up.
Bytes Device() { return {18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, 0xAB, 0x00, 0x0D, 0x0C, 0x13, 0x01, 1, 2, 3, 1}; }

// The total is stored low byte first and is not checked against what follows, so a test can
// declare a wrong one. For 65 the two bytes are 0x41 and 0x00.
Bytes Configuration(std::uint8_t value, std::uint16_t total) {
  return {9, 2, static_cast<std::uint8_t>(total & 0xFF), static_cast<std::uint8_t>(total >> 8), 2, value, 0, 0x80, 250};
}

Bytes Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t subclass) {
  return {9, 4, number, alternate, 1, 0x0E, subclass, 0, 0};
}

// The length of 7 differs from the 9 and 5 of the other builders, which helps the block sizes
// below tell which descriptors were counted.
Bytes Endpoint(std::uint8_t address) { return {7, 5, address, 3, 16, 0, 8}; }
Bytes ClassSpecific(std::uint8_t subtype) { return {5, 0x24, subtype, 0x10, 0x01}; }

// Parts are laid end to end without padding, because a walk over the dump finds the next
// descriptor by adding bLength to the current offset.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A camera: the video-control interface with its class-specific descriptors and interrupt
// endpoint, a video-streaming interface, then a second configuration.
Bytes Camera(std::uint16_t first_total) {
  return Join({Device(), Configuration(1, first_total), Interface(0, 0, 1), ClassSpecific(1), ClassSpecific(2),
               Endpoint(0x83), Interface(1, 0, 2), ClassSpecific(1), Interface(1, 1, 2), Endpoint(0x81),
               Configuration(2, 9 + 9), Interface(2, 0, 1)});
}

// Sums, in order, the sizes of the first configuration's descriptors in Camera, 65 bytes in all.
// The device descriptor and the second configuration are left out. Any change to Camera's first
// block must be made here too.
constexpr std::uint16_t FirstTotal = 9 + 9 + 5 + 5 + 7 + 9 + 5 + 9 + 7;

TEST(UsbDescriptorTest, views_and_their_checks) {
  Bytes bytes = {2, 0, 0};
  // Two bytes, the length and the type, are the least a view accepts.
  EXPECT_EQ(ErrorOf([&] { USBDescriptor(bytes.data(), 1); }), "Got invalid USBDescriptor with size: 1");
  EXPECT_EQ(USBDescriptor(bytes.data(), 2).count(), 2u);
  Bytes short_config = {8, 2, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ErrorOf([&] { USBConfigurationDescriptor(USBDescriptor(short_config.data(), 8)); }),
            "Unexpected USB descriptor size: 8 bytes, expected at least: 9 bytes");
  // The exact size applies to bLength, not to the extent of the view: finding_interfaces gets
  // interface views of 26 and 14 bytes.
  Bytes long_interface = {10, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ErrorOf([&] { USBInterfaceDescriptor(USBDescriptor(long_interface.data(), 10)); }),
            "Unexpected USB descriptor size: 10 bytes, expected exactly: 9 bytes");
  Bytes interface = Interface(0, 0, 1);
  // An interface descriptor is 9 bytes too, so the size checks cannot tell it from a configuration
  // and the type byte has to.
  EXPECT_EQ(ErrorOf([&] { USBConfigurationDescriptor(USBDescriptor(interface.data(), 9)); }),
            "Unexpected descriptor: USBInterfaceDescriptor, expected: USBConfigurationDescriptor");
  // A view cut shorter than its bLength is refused: its fields would be read past the data.
  EXPECT_EQ(ErrorOf([&] { USBInterfaceDescriptor(USBDescriptor(interface.data(), 5)); }),
            "USB descriptor of 9 bytes has only 5 bytes of data");
  Bytes device = Device();
  EXPECT_EQ(ErrorOf([&] { USBDeviceDescriptor(USBDescriptor(device.data(), 17)); }),
            "USB descriptor of 18 bytes has only 17 bytes of data");
  USBDeviceDescriptor wire(USBDescriptor(device.data(), device.size()));
  EXPECT_EQ(wire.idVendor(), 0x00AB);
  EXPECT_EQ(wire.idProduct(), 0x0C0D);
  EXPECT_EQ(wire.bcdUSB(), 0x0200);
  EXPECT_EQ(wire.bcdDevice(), 0x0113);
  std::uint16_t host_vendor = 0x1234;
  // Offset 8 is idVendor. Copying the integer's own bytes stores it in the machine's order, so the
  // expectation holds on either endianness.
  std::memcpy(device.data() + 8, &host_vendor, 2);
  USBDeviceDescriptor host(USBDescriptor(device.data(), device.size()), USBDeviceDescriptor::HostByteOrder);
  EXPECT_EQ(host.idVendor(), 0x1234);
  // The reader ignores the bytes it is given, so a result of 7 instead of 0x0C0D proves that the
  // field goes through it.
  USBDeviceDescriptor custom(USBDescriptor(device.data(), device.size()), [](const std::uint8_t*) -> std::uint16_t { return 7; });
  EXPECT_EQ(custom.idProduct(), 7);
}

// Codes without a name come back as a decimal number, so the class-specific type 0x24 gives 36.
TEST(UsbDescriptorTest, type_names) {
  const std::pair<int, const char*> names[] = {
      {1, "USBDeviceDescriptor"},    {2, "USBConfigurationDescriptor"}, {3, "USBStringDescriptor"},
      {4, "USBInterfaceDescriptor"}, {5, "USBEndpointDescriptor"},      {0x21, "USBHIDDescriptor"},
      {0x22, "USBReportDescriptor"}, {0x23, "USBPhysicalDescriptor"},   {0x29, "USBHUBDescriptor"},
      {0, "USBDescriptor(0)"},       {36, "USBDescriptor(36)"},
  };
  for (auto [code, name] : names) EXPECT_EQ(DescriptorTypeName(static_cast<std::uint8_t>(code)), name);
}

TEST(UsbDescriptorTest, finding_configurations) {
  // The capture has to exist before the first lookup, since the test also checks which lookups log
  // nothing.
  hvx::testing::LogCapture capture;
  Bytes camera = Camera(FirstTotal);
  // A value of -1 asks for the first configuration, whatever its number.
  auto first = GetConfigurationDescriptor(camera.data(), camera.size(), -1);
  EXPECT_EQ(first.bConfigurationValue(), 1);
  // The view points into the caller's buffer, just past the 18-byte device descriptor, so the
  // buffer must outlive it.
  EXPECT_EQ(first.data(), camera.data() + 18);
  EXPECT_EQ(first.count(), FirstTotal) << "up to the next configuration";
  EXPECT_EQ(GetConfigurationDescriptor(camera.data(), camera.size(), 1).count(), FirstTotal);
  auto second = GetConfigurationDescriptor(camera.data(), camera.size(), 2);
  EXPECT_EQ(second.bConfigurationValue(), 2);
  EXPECT_EQ(second.count(), 18u) << "the last block runs to the end of the data";
  EXPECT_TRUE(capture.texts().empty());
  EXPECT_EQ(ErrorOf([&] { GetConfigurationDescriptor(camera.data(), camera.size(), 7); }),
            "Requested Configuration Descriptor 7 - not found");

  Bytes wrong_total = Camera(FirstTotal + 3);
  // The extent comes from walking the descriptors, not from the declared total: 68 is declared,
  // yet 65 bytes are returned.
  EXPECT_EQ(GetConfigurationDescriptor(wrong_total.data(), wrong_total.size(), 1).count(), FirstTotal);
  EXPECT_TRUE(capture.texts().empty()) << "the wanted configuration's own total is never compared";
  // Reaching configuration 2 means passing over the first one, and that is when its declared 68 is
  // compared with the actual 65. The mismatch is only logged and the search goes on.
  EXPECT_EQ(GetConfigurationDescriptor(wrong_total.data(), wrong_total.size(), 2).bConfigurationValue(), 2);
  EXPECT_EQ(capture.texts(logger::LogLevel::Warning),
            std::vector<std::string>{"USBConfigurationDescriptor total size of " + std::to_string(FirstTotal + 3) +
                                     " bytes doesn't match the actual size of " + std::to_string(FirstTotal) + " bytes"});
}

TEST(UsbDescriptorTest, broken_dumps) {
  // A bLength of 0 would never advance a walk, and the 40 below claims more than the 3 bytes
  // present. Both count as having no device descriptor.
  Bytes zero = {0, 1, 2};
  EXPECT_EQ(ErrorOf([&] { GetConfigurationDescriptor(zero.data(), zero.size(), -1); }),
            "Failed to get configuration descriptor: invalid RAW descriptor, no Device Descriptor");
  Bytes too_long = {40, 1, 2};
  EXPECT_EQ(ErrorOf([&] { GetConfigurationDescriptor(too_long.data(), too_long.size(), -1); }),
            "Failed to get configuration descriptor: invalid RAW descriptor, no Device Descriptor");
  // The first descriptor is well formed here, so the error names its type instead of calling the
  // dump invalid.
  Bytes nine = Join({Configuration(1, 9), Interface(0, 0, 1)});
  EXPECT_EQ(ErrorOf([&] { GetConfigurationDescriptor(nine.data(), nine.size(), -1); }),
            "Unexpected descriptor: USBConfigurationDescriptor, expected: USBDeviceDescriptor");
  Bytes interface_second = Join({Device(), Interface(0, 0, 1)});
  EXPECT_EQ(ErrorOf([&] { GetConfigurationDescriptor(interface_second.data(), interface_second.size(), -1); }),
            "Unexpected descriptor: USBInterfaceDescriptor, expected: USBConfigurationDescriptor");
  Bytes device_only = Device();
  EXPECT_EQ(ErrorOf([&] { GetConfigurationDescriptor(device_only.data(), device_only.size(), -1); }),
            "Requested Configuration Descriptor -1 - not found");
  // A trailing descriptor with bLength 0 ends the block before it.
  Bytes trailing = Join({Device(), Configuration(1, 18), Interface(0, 0, 1), Bytes{0, 0, 0}});
  EXPECT_EQ(GetConfigurationDescriptor(trailing.data(), trailing.size(), 1).count(), 18u);
  // A configuration whose next descriptor would run past the end stops right after itself.
  Bytes cut = Join({Device(), Configuration(1, 18), Bytes{9, 4, 0}});
  // The interface claims 9 bytes but only 3 remain, so it is not counted, although the
  // configuration declares 18.
  EXPECT_EQ(GetConfigurationDescriptor(cut.data(), cut.size(), 1).count(), 9u);
}

TEST(UsbDescriptorTest, finding_interfaces) {
  Bytes camera = Camera(FirstTotal);
  auto config = GetConfigurationDescriptor(camera.data(), camera.size(), 1);
  auto control = config.GetInterfaceDescriptor(0);
  EXPECT_EQ(control.bInterfaceSubClass(), 1);
  EXPECT_EQ(control.count(), 9u + 5 + 5 + 7) << "class-specific descriptors and the endpoint, not the streaming one";
  auto streaming = config.GetInterfaceDescriptor(1);
  // Interface 1 occurs twice, as alternate settings 0 and 1, and the first in descriptor order is
  // returned. The second one ends its block, leaving 9 + 5 = 14 bytes.
  EXPECT_EQ(streaming.bAlternateSetting(), 0);
  EXPECT_EQ(streaming.count(), 9u + 5);
  // Interface 2 is in the dump, but under configuration 2, and the search stays within its own
  // configuration.
  EXPECT_EQ(ErrorOf([&] { config.GetInterfaceDescriptor(2); }), "USBInterfaceDescriptor 2 in current configuration not found");
  auto last = GetConfigurationDescriptor(camera.data(), camera.size(), 2);
  EXPECT_EQ(last.GetInterfaceDescriptor(2).count(), 9u);
  // The first interface 3 has a bLength of 10, so the search steps from offset 9 to 19 and takes
  // the next one. Subclass 2 rather than 1 shows which was returned.
  Bytes bad_first = Join({Configuration(1, 30), Bytes{10, 4, 3, 0, 1, 0x0E, 1, 0, 0, 0}, Interface(3, 0, 2)});
  auto skipping = USBConfigurationDescriptor(USBDescriptor(bad_first.data(), bad_first.size()));
  EXPECT_EQ(skipping.GetInterfaceDescriptor(3).bInterfaceSubClass(), 2) << "an interface of the wrong size is skipped";
}

TEST(UsbIdTest, texts) {
  UsbId id{0x00AB, 0x0C0D};
  // Each id is padded to four upper-case hexadecimal digits.
  EXPECT_EQ(ToVenDevString(id), "VEN_00AB&DEV_0C0D");
  EXPECT_EQ(ToVidPidString(id), "VID_00AB&PID_0C0D");
  EXPECT_EQ(ToString(id), "00AB:0C0D");
}

TEST(UsbIdTest, reading_ids_out_of_paths) {
  // Prefixes match in either case, and each id needs exactly four hexadecimal digits, so "0x1F"
  // and " 1FF" are refused. When both forms are complete, the earlier one in the text wins. A
  // malformed first VEN_ hides a later good VEN_, but not a VID_ pair.
  const std::pair<const char*, std::optional<UsbId>> cases[] = {
      {"VEN_00AB&DEV_0C0D", UsbId{0x00AB, 0x0C0D}},
      {"\\\\?\\usb#vid_2b9a&pid_0a1b#serial", UsbId{0x2B9A, 0x0A1B}},
      {"x ven_ffff&dev_0000 vid_1111&pid_2222", UsbId{0xFFFF, 0x0000}},
      {"vid_1111&pid_2222 VEN_3333&DEV_4444", UsbId{0x1111, 0x2222}},
      {"VEN_00AB&DEV_0C0", std::nullopt},
      {"VEN_00GB&DEV_0C0D", std::nullopt},
      {"VEN_0x1F&DEV_0C0D", std::nullopt},
      {"VEN_ 1FF&DEV_0C0D", std::nullopt},
      {"VEN_00AB-DEV_0C0D", std::nullopt},
      {"VEN_1 VEN_00AB&DEV_0C0D", std::nullopt},
      {"VEN_1 VID_00AB&PID_0C0D", UsbId{0x00AB, 0x0C0D}},
      {"", std::nullopt},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(UsbIdFromVenDevString(text), expected) << text;
}

}  // namespace
}  // namespace hvx::usb
