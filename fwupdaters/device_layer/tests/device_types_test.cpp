// The firmware version values of each build and the Bluetooth address.
#include "hardware_device/device_types.hpp"

#include <gtest/gtest.h>

namespace hardware_device {
namespace {

#ifndef HARDWARE_DEVICE_DONGLE_BUILD

// Checks the value types for firmware versions and Bluetooth addresses through their texts,
// comparisons and lookups. The build macro selects which version tests are compiled, because the
// two builds construct and compare FirmwareVersion differently; the address test runs in both. No
// device or emulator is involved.
TEST(FirmwareVersion, TextsOfTheVortelBuild) {
  struct row {
    std::uint8_t major, minor;
    std::optional<std::uint16_t> build;
    bool split;
    const char* text;
  };
  // With the split, build 0x0304 prints as its high and low byte, 3.4; without it, as the whole
  // number 772. A version without a build prints two parts either way.
  for (const auto& r : std::vector<row>{{1, 2, 0x0304, true, "1.2.3.4"},
                                        {1, 2, 0x0304, false, "1.2.772"},
                                        {1, 2, std::nullopt, true, "1.2"},
                                        {1, 2, std::nullopt, false, "1.2"},
                                        {255, 0, 0xFFFF, true, "255.0.255.255"},
                                        {0, 0, 0, false, "0.0.0"}}) {
    EXPECT_EQ(FirmwareVersion(r.major, r.minor, r.build, Component::MAIN).to_string(r.split), r.text);
  }
}

TEST(FirmwareVersion, OrderAndEqualityOfTheVortelBuild) {
  const FirmwareVersion no_build(1, 2, std::nullopt, Component::MAIN);
  const FirmwareVersion build0(1, 2, 0, Component::MAIN);
  const FirmwareVersion next(1, 3, std::nullopt, Component::MAIN);
  // A missing build sorts below build 0, so 1.2 comes before 1.2.0, and the minor number outweighs
  // the build.
  EXPECT_TRUE(no_build < build0);
  EXPECT_TRUE(build0 < next);
  // Both comparisons hold at once although the components differ: the component plays no part in
  // the order.
  EXPECT_TRUE(no_build <= FirmwareVersion(1, 2, std::nullopt, Component::EEPROM));
  EXPECT_TRUE(no_build >= FirmwareVersion(1, 2, std::nullopt, Component::EEPROM));
  EXPECT_TRUE(next > build0);
  EXPECT_FALSE(build0 > next);

  FirmwareVersion main_branch(1, 2, 3, Component::MAIN);
  FirmwareVersion other_branch(1, 2, 3, Component::MAIN);
  other_branch.set_branch("release");
  // With true only the version numbers count; with false the branch and the component must match
  // too.
  EXPECT_TRUE(main_branch.is_equal(other_branch, true));
  EXPECT_FALSE(main_branch.is_equal(other_branch, false));
  EXPECT_FALSE(main_branch.is_equal(FirmwareVersion(1, 2, 3, Component::EEPROM), false));
  EXPECT_TRUE(main_branch.is_equal(FirmwareVersion(1, 2, 3, Component::EEPROM), true));
  // A missing build is a difference in the numbers, so even the looser comparison fails.
  EXPECT_FALSE(main_branch.is_equal(FirmwareVersion(1, 2, std::nullopt, Component::MAIN), true));
  EXPECT_TRUE(no_build.is_equal(FirmwareVersion(1, 2, std::nullopt, Component::MAIN), false));
}

TEST(ComponentsVersion, EntriesByComponent) {
  ComponentsVersion empty;
  EXPECT_EQ(empty.main_to_string(), "0.0.0");
  EXPECT_FALSE(empty.contains(Component::MAIN));
  // Asking for an absent component does not fail: it gives a zero version that carries the
  // requested component, and its build is 0, not missing.
  const auto missing = empty.get(Component::SOFT_DEVICE);
  EXPECT_EQ(missing.component(), Component::SOFT_DEVICE);
  EXPECT_EQ(missing.build(), std::optional<std::uint16_t>(0));

  ComponentsVersion versions({FirmwareVersion(2, 1, 0x0102, Component::SOFT_DEVICE)});
  versions.add(FirmwareVersion(3, 4, 5, Component::MAIN));
  // A second entry for the same component is kept, so the list holds three, but the lookup answers
  // with the first one, 3.4.5.
  versions.add(FirmwareVersion(9, 9, 9, Component::MAIN));
  EXPECT_TRUE(versions.contains(Component::SOFT_DEVICE));
  EXPECT_EQ(versions.main_to_string(), "3.4.5");
  EXPECT_EQ(versions.get(Component::SOFT_DEVICE).to_string(true), "2.1.1.2");
  EXPECT_EQ(versions.get_all().size(), 3u);
}

#else

TEST(FirmwareVersion, TheDongleBuildsVersion) {
  // The two build bytes join with the high one first: 0x01 and 0x2C make 0x012C, which is 300.
  const FirmwareVersion v(2, 7, 0x01, 0x2C, 4);
  EXPECT_EQ(v.to_string(), "2.7.300");
  EXPECT_EQ(v.build(), 300);
  EXPECT_EQ(FirmwareVersion(0, 0, 0, 0, 0).to_string(), "0.0.0");

  FirmwareVersion other_type(2, 7, 1, 0x2C, 5);
  // The versions differ only in the last constructor argument, 4 against 5, which counts only when
  // the flag is false.
  EXPECT_TRUE(v.is_equal(other_type, true));
  EXPECT_FALSE(v.is_equal(other_type, false));
  FirmwareVersion texted(2, 7, 1, 0x2C, 4);
  texted.set_text("x");
  EXPECT_FALSE(v.is_equal(texted, false));
  EXPECT_TRUE(v.is_equal(FirmwareVersion(2, 7, 1, 0x2C, 4), false));
  // Build 0x012B is 299 and sorts below 300 although its last argument, 9, is the larger one.
  EXPECT_TRUE(FirmwareVersion(2, 7, 1, 0x2B, 9) < v);
  EXPECT_TRUE(FirmwareVersion(2, 8, 0, 0, 0) > v);
  EXPECT_TRUE(v <= other_type);
  EXPECT_TRUE(v >= other_type);
}

#endif

TEST(BluetoothAddress, TextsBytesAndOrder) {
  BluetoothAddress address;
  EXPECT_TRUE(address.is_empty());
  EXPECT_TRUE(address.set_address("0a:1B:2c:3d:4e:5f"));
  EXPECT_EQ(address.to_string(), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(address.to_bytes(), (std::vector<std::uint8_t>{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
  // Five groups are refused, and the address set before stays as it was.
  EXPECT_FALSE(address.set_address("11:22:33:44:55"));
  EXPECT_EQ(address.to_string(), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(address, BluetoothAddress(0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F));
  EXPECT_TRUE(BluetoothAddress(0, 0, 0, 0, 0, 1) < address);
  EXPECT_NE(BluetoothAddress(0, 0, 0, 0, 0, 1), address);
}

}  // namespace
}  // namespace hardware_device
