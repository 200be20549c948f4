// FirmwareInfo and DeviceNameType: identity, serial number, entity versions and the name.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/identity_features.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vexo {
namespace {

using hardware_device::Component;
using testing::bytes;
using testing::scripted_device;

bytes device_info(std::uint8_t entities) {
  // count, unit id a1 b2 c3 d4, eight model bytes, extended model 0x2A, serial supported
  return {entities, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0, 0, 0, 0, 0, 0x2A, 0x01};
}

bytes entity(std::uint8_t type, const char prefix[4], std::uint8_t n0, std::uint8_t n1, std::uint8_t b0, std::uint8_t b1,
             std::optional<std::uint8_t> flag) {
  bytes e{type, static_cast<std::uint8_t>(prefix[0]), static_cast<std::uint8_t>(prefix[1]),
          static_cast<std::uint8_t>(prefix[2]), n0, n1, b0, b1};
  if (flag) e.push_back(*flag);
  return e;
}

TEST(VexoFirmwareInfo, DeviceInfoNeedsFifteenBytes) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0003FirmwareInfo info(device, 1);
  std::uint8_t count = 0, model = 0;
  std::uint32_t unit = 0;
  bool serial = false;
  device.reply(device_info(3));
  ASSERT_TRUE(info.getDeviceInfo(count, unit, model, serial, 1000));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(unit, 0xA1B2C3D4u);
  EXPECT_EQ(model, 0x2A);
  EXPECT_TRUE(serial);
  bytes short_info = device_info(3);
  short_info.pop_back();
  device.reply(short_info);
  EXPECT_FALSE(info.getDeviceInfo(count, unit, model, serial, 1000));
  EXPECT_EQ(log.count("[VEXO][Feature0003FirmwareInfo::getDeviceInfo] Request failed with error code: 0 response size: 14"),
            1u);
}

TEST(VexoFirmwareInfo, SerialNumberIsCutAtItsFirstUnprintableByte) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0003FirmwareInfo info(device, 1);
  std::string serial = "old";
  device.reply({0x41, 0x42, 0x43, 0x00, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38});
  ASSERT_TRUE(info.getSerialNumber(serial, 1000));
  EXPECT_EQ(serial, "ABC");
  EXPECT_EQ(log.count("[VEXO][Feature0003FirmwareInfo] Serial Number (raw representation: 0x41 0x42 0x43 0x0 0x31 0x32 0x33 "
                      "0x34 0x35 0x36 0x37 0x38 ) normalized to: ABC"),
            1u);
  log.clear();
  device.reply({'2', '2', '0', '3', 'L', 'Z'});
  ASSERT_TRUE(info.getSerialNumber(serial, 1000));
  EXPECT_EQ(serial, "2203LZ");
  EXPECT_EQ(log.count("Serial Number"), 0u);
  device.reply({});
  EXPECT_FALSE(info.getSerialNumber(serial, 1000));
  EXPECT_EQ(serial, "2203LZ");
}

TEST(VexoFirmwareInfo, EntityVersionsFromBcd) {
  struct row {
    const char* prefix;
    std::uint8_t n0, n1, b0, b1;
    int major, minor, build;
    std::string name;
  };
  const row rows[] = {
      {"RBM", 0x12, 0x34, 0x00, 0x27, 12, 34, 27, "RBM"},
      {"U1 ", 0x05, 0x02, 0x01, 0x23, 105, 2, 279, "U1 "},
      {"U2 ", 0x12, 0x34, 0x00, 0x00, 212, 34, 0, "U2 "},
      {"UX ", 0x05, 0x02, 0x00, 0x01, 5, 2, 1, "UX "},            // no digit: no hundreds
      {"R\x01M", 0x0A, 0x10, 0x00, 0x00, 0, 10, 0, "R M"},        // atoi stops at A; unprintable to blank
  };
  for (const auto& r : rows) {
    auto version = Feature0003FirmwareInfo::decodeEntityVersion(entity(0, r.prefix, r.n0, r.n1, r.b0, r.b1, {}),
                                                                 Component::MAIN);
    EXPECT_EQ(version.major, r.major) << r.prefix;
    EXPECT_EQ(version.minor, r.minor) << r.prefix;
    EXPECT_EQ(version.build, r.build) << r.prefix;
    EXPECT_FALSE(version.revision.has_value());
    EXPECT_EQ(version.branch, r.name);
  }
}

TEST(VexoFirmwareInfo, FirstFlaggedEntityOfTheTypeWins) {
  scripted_device device;
  Feature0003FirmwareInfo info(device, 1);
  hardware_device::FirmwareVersion version;
  // Two main entities, the second flagged; an exactly 8-byte reply has its flag clear.
  device.reply(device_info(3));
  device.reply(entity(0, "RBM", 0x01, 0x00, 0x00, 0x01, {}));
  device.reply(entity(5, "BL ", 0x09, 0x09, 0x00, 0x00, 0x01));
  device.reply(entity(0, "RBM", 0x02, 0x05, 0x00, 0x07, 0x01));
  ASSERT_TRUE(info.getFirmwareVersion(version, 1000));
  EXPECT_EQ(version.major, 2);
  EXPECT_EQ(version.minor, 5);
  EXPECT_EQ(version.component, Component::MAIN);
  EXPECT_EQ(device.params(3), bytes{2});
  // Without a flagged one, the first of the type.
  device.reply(device_info(2));
  device.reply(entity(0, "RBM", 0x03, 0x00, 0x00, 0x00, 0x00));
  device.reply(entity(0, "RBM", 0x04, 0x00, 0x00, 0x00, 0x00));
  ASSERT_TRUE(info.getFirmwareVersion(version, 1000));
  EXPECT_EQ(version.major, 3);
  // No entity of type 5: false, the version unchanged.
  device.reply(device_info(1));
  device.reply(entity(0, "RBM", 0x06, 0x00, 0x00, 0x00, 0x01));
  EXPECT_FALSE(info.getSoftDeviceVersion(version, 1000));
  EXPECT_EQ(version.major, 3);
  // A SoftDevice entity is the SoftDevice component.
  device.reply(device_info(1));
  device.reply(entity(5, "SD ", 0x07, 0x01, 0x00, 0x00, 0x01));
  ASSERT_TRUE(info.getSoftDeviceVersion(version, 1000));
  EXPECT_EQ(version.component, Component::SOFT_DEVICE);
  EXPECT_EQ(version.major, 7);
}

TEST(VexoFirmwareInfo, MainEntitiesAndShortEntityReplies) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0003FirmwareInfo info(device, 1);
  std::vector<Feature0003FirmwareInfo::Entity> entities;
  device.reply(device_info(3));
  device.reply(entity(0, "RBM", 1, 0, 0, 0, 0x01));
  device.reply(entity(5, "SD ", 1, 0, 0, 0, 0x00));
  device.reply(entity(0, "RBM", 1, 0, 0, 0, 0x00));
  ASSERT_TRUE(info.getMainEntities(entities, 1000));
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_TRUE(entities[0].flag);
  EXPECT_EQ(entities[0].index, 0);
  EXPECT_FALSE(entities[1].flag);
  EXPECT_EQ(entities[1].index, 2);
  // 8 bytes are too few for the entity list, enough for a version.
  device.reply(device_info(1));
  device.reply(entity(0, "RBM", 1, 0, 0, 0, {}));
  EXPECT_FALSE(info.getMainEntities(entities, 1000));
  EXPECT_EQ(log.count("[VEXO][Feature0003FirmwareInfo::getMainEntities] Request failed with error code: 0 response size: 8"),
            1u);
  device.reply(device_info(1));
  device.reply(bytes{0, 'R', 'B', 'M', 1, 0, 0});
  hardware_device::FirmwareVersion version;
  EXPECT_FALSE(info.getFirmwareVersion(version, 1000));
  EXPECT_EQ(log.count("[VEXO][Feature0003FirmwareInfo::getFwTypeVersion] Request failed with error code: 0 response size: 7"),
            1u);
  EXPECT_EQ(device.pending_answers(), 0u);
}

TEST(VexoDeviceName, ReadInChunksUntilTheLength) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0005DeviceNameType names(device, 2);
  std::string name;
  // 20 bytes in chunks of 16: offsets 0 and 16; an unprintable byte is dropped but counted.
  device.reply({20});
  device.reply({'V', 'e', 'x', 'o', ' ', 'M', 'X', 0x07, 'M', 'a', 's', 't', 'e', 'r', ' ', 'P'});
  device.reply({'l', 'u', 's', '!', 'x', 'y'});
  ASSERT_TRUE(names.getDeviceName(name, 1000));
  EXPECT_EQ(name, "Vexo MXMaster Plus!");
  ASSERT_EQ(device.requests.size(), 3u);
  EXPECT_EQ(device.params(1), bytes{0});
  EXPECT_EQ(device.params(2), bytes{16});
  // A 0 byte ends the name early.
  device.reply({10});
  device.reply({'A', 'B', 0, 'C'});
  ASSERT_TRUE(names.getDeviceName(name, 1000));
  EXPECT_EQ(name, "AB");
  // Length 0 and a chunk starting with 0 fail.
  device.reply({0});
  EXPECT_FALSE(names.getDeviceName(name, 1000));
  EXPECT_EQ(log.count("[VEXO][Feature0005DeviceNameType::getDeviceName] Get name length error!"), 1u);
  device.reply({4});
  device.reply({0, 'A'});
  EXPECT_FALSE(names.getDeviceName(name, 1000));
  EXPECT_EQ(log.count("[VEXO][Feature0005DeviceNameType::getDeviceName] Response for index 0 error!"), 1u);
  EXPECT_EQ(name, "AB");
  std::uint8_t type = 0;
  device.reply({3});
  ASSERT_TRUE(names.getDeviceType(type, 1000));
  EXPECT_EQ(type, 3);
  EXPECT_EQ(device.function(device.requests.size() - 1), 2);
}

}  // namespace
}  // namespace vexo
