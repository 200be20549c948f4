// Versions, addresses, debug ids and traffic dumps.
#include <gtest/gtest.h>

#include "hardware_device/base_device.hpp"
#include "hardware_device/device_types.hpp"
#include "hardware_device/log_manager.hpp"

namespace hardware_device {
namespace {

TEST(FirmwareVersion, TextAndOrder) {
  EXPECT_EQ(FirmwareVersion(1, 2, std::nullopt, std::nullopt, Component::MAIN).to_string(), "1.2");
  EXPECT_EQ(FirmwareVersion(1, 2, 3, std::nullopt, Component::MAIN).to_string(), "1.2.3");
  EXPECT_EQ(FirmwareVersion(1, 2, 3, 7, Component::MAIN).to_string(), "1.2.3.7");
  // Parts without a value are left out of the text, so a default version prints two numbers, while
  // unknown() has all four set.
  EXPECT_EQ(FirmwareVersion().to_string(), "0.0");
  EXPECT_EQ(FirmwareVersion::unknown().to_string(), "255.255.65535.65535");
  FirmwareVersion v12(1, 2, std::nullopt, std::nullopt, Component::MAIN);
  FirmwareVersion v120(1, 2, 0, std::nullopt, Component::MAIN);
  FirmwareVersion v129(1, 2, 9, std::nullopt, Component::MAIN);
  FirmwareVersion v1237(1, 2, 3, 7, Component::AUDIO);
  // A missing third part sorts below a present zero: 1.2 comes before 1.2.0.
  EXPECT_LT(v12, v120);
  EXPECT_GT(v129, v1237);
  EXPECT_LE(v12, v12);
  EXPECT_GE(v1237, v120);
  EXPECT_FALSE(v12 < v12);
}

TEST(FirmwareVersion, EqualityWithAndWithoutBranchAndComponent) {
  FirmwareVersion a(1, 2, 3, std::nullopt, Component::MAIN);
  FirmwareVersion b = a;
  b.branch = "beta";
  // The second argument set to true leaves the branch out of the comparison; with false, "beta"
  // against no branch makes the two differ.
  EXPECT_TRUE(a.is_equal(b, true));
  EXPECT_FALSE(a.is_equal(b, false));
  FirmwareVersion c(1, 2, 3, std::nullopt, Component::AUDIO);
  EXPECT_FALSE(a.is_equal(c, false));
  // A missing third part is not equal to 3, even with the branch ignored.
  EXPECT_FALSE(a.is_equal(FirmwareVersion(1, 2, std::nullopt, std::nullopt, Component::MAIN), true));
}

TEST(ComponentsVersion, FirstEntryWinsAndMissingGivesZero) {
  ComponentsVersion versions;
  EXPECT_EQ(versions.main_to_string(), "0.0.0");
  // A component that was never added gives a zero version that still carries the component asked
  // for, printed with three parts, unlike the default version's "0.0".
  auto missing = versions.get(Component::SENSOR);
  EXPECT_EQ(missing.to_string(), "0.0.0");
  EXPECT_EQ(missing.component, Component::SENSOR);
  versions.add(FirmwareVersion(1, 0, 5, std::nullopt, Component::AUDIO));
  versions.add(FirmwareVersion(2, 0, 1, std::nullopt, Component::AUDIO));
  EXPECT_TRUE(versions.contains(Component::AUDIO));
  EXPECT_FALSE(versions.contains(Component::MAIN));
  // Adding a component twice keeps both entries, and get() answers the earlier one, 1.0.5,
  // although 2.0.1 is higher.
  EXPECT_EQ(versions.get(Component::AUDIO).to_string(), "1.0.5");
  EXPECT_EQ(versions.get_all().size(), 2u);
}

TEST(BluetoothAddress, ParseAndPrint) {
  BluetoothAddress a;
  EXPECT_TRUE(a.is_empty());
  EXPECT_FALSE(a.set_address("1:2:3:4:5"));
  EXPECT_TRUE(a.is_empty());
  EXPECT_TRUE(a.set_address("1:2:3:4:5:6"));
  EXPECT_EQ(a.to_string(), "01:02:03:04:05:06");
  EXPECT_EQ(a.to_bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  // A leading blank and text after the sixth byte are accepted, as are digits in either case;
  // printing gives upper case.
  EXPECT_TRUE(a.set_address(" aa:BB:cc:dd:ee:ff trailing"));
  EXPECT_EQ(a.to_string(), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(a.value(), 0xaabbccddeeffULL);
  // A text that cannot be parsed answers false and leaves the address set before it untouched.
  EXPECT_FALSE(a.set_address("zz:1:2:3:4:5"));
  EXPECT_EQ(a.to_string(), "AA:BB:CC:DD:EE:FF");
  // The first byte weighs most, as in value(): a 1 in the last place is below a 1 in the first.
  EXPECT_LT(BluetoothAddress(0, 0, 0, 0, 0, 1), BluetoothAddress(1, 0, 0, 0, 0, 0));
}

TEST(LogManager, ByteDump) {
  EXPECT_EQ(LogManager::cmd2Str({}), "[]");
  EXPECT_EQ(LogManager::cmd2Str({0x0a}), "[a]");
  EXPECT_EQ(LogManager::cmd2Str({0x10, 0xff, 0x02}), "[10, ff, 2]");
}

// A transport that only carries an identity, for the protocol device's debug id.
class identity_transport final : public HardwareDevice {
 public:
  // Fills the base's protected fields directly, since its getters return them as they stand; no
  // connection is needed for an identity.
  identity_transport(int vid, int pid, int page, std::string serial) : HardwareDevice("p") {
    m_vid = vid;
    m_pid = pid;
    m_usage_page = page;
    m_serial_number = std::move(serial);
  }
  DeviceBus bus() const override { return DeviceBus::USB; }
  std::uint16_t max_write_len() const override { return 8; }

 protected:
  bool writeInternal(const std::vector<std::uint8_t>&) override { return true; }
  // -1 tells a reader that nothing more can be read, so a reader thread would have no chunk to
  // hand on.
  int read() override { return -1; }
};

class quiet_device final : public BaseDevice {
 public:
  using BaseDevice::BaseDevice;
  ComponentsVersion componentsVersion() override { return {}; }

 protected:
  bool onRead(const std::vector<std::uint8_t>&) override { return true; }
  void onReadFail() override {}
};

// The id joins vendor, product and usage page, each padded to four hex digits, so 0x2b becomes
// 002b and page 1 becomes 0001; a serial number, where the transport has one, follows as a fourth
// part.
TEST(BaseDevice, DebugIdAndIdentityFromTheTransport) {
  quiet_device plain(std::make_shared<identity_transport>(0x1, 0x2b, 0xff00, ""));
  EXPECT_EQ(plain.debug_id(), "0001:002b:ff00");
  quiet_device serial(std::make_shared<identity_transport>(0x46d, 0xc52b, 1, "AB12"));
  EXPECT_EQ(serial.debug_id(), "046d:c52b:0001:AB12");
  EXPECT_EQ(serial.serialNumber(), "AB12");
  EXPECT_EQ(serial.usagePage(), 1);
  // Not initialised: init still answers true and nothing is read.
  EXPECT_TRUE(serial.init());
}

}  // namespace
}  // namespace hardware_device
