// Root, device information, device name and the device-information reader, on scripted answers.
#include <gtest/gtest.h>

#include "agent/devices/vortel/protocol/device_info_reader.h"
#include "agent/devices/vortel/protocol/identity_features.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vortelpp {
namespace {

using hardware_device::Component;
using testing::bytes;
using testing::reply;
using testing::scripted_device;

TEST(RootFeature, FeatureIndexAndPing) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0000iRoot root(device, 0);
  device.expect(reply::ok({0x04, 0x01, 0x02}));
  FeatureInfo info;
  EXPECT_TRUE(root.getFeature(0x0101, info, 5000));
  EXPECT_EQ(info.index, 4);
  EXPECT_EQ(info.type, 1);
  EXPECT_EQ(info.version, 2);
  device.expect(reply::ok({0x04, 0x01}));
  EXPECT_FALSE(root.getFeature(0x0101, info, 5000));
  EXPECT_EQ(log.count("[Vortel++][Feature0000iRoot::getFeature] Wrong response size [2]"), 1u);
  device.expect(reply::error(2));
  EXPECT_FALSE(root.getFeature(0x0104, info, 5000));
  EXPECT_EQ(log.error_lines().size(), 1u);
  auto sent = device.sent();
  EXPECT_EQ(sent[0].request, (bytes{0x00, 0x00, 0x0D, 0x01, 0x01}));
  EXPECT_EQ(sent[2].params(), (bytes{0x01, 0x04}));

  device.expect(reply::ok({0x00, 0x00, 0x2A}));
  device.expect(reply::ok({0x00}));
  device.expect(reply::failure(CommandError::Timeout));
  std::uint8_t echoed = 0;
  EXPECT_EQ(root.getProtocolVersion(0x2A, echoed, 300), CommandError::NoError);
  EXPECT_EQ(echoed, 0x2A);
  echoed = 0;
  EXPECT_EQ(root.getProtocolVersion(0x2B, echoed, 300), CommandError::NoError);  // too short: no echo
  EXPECT_EQ(echoed, 0);
  EXPECT_EQ(root.getProtocolVersion(0x2C, echoed, 300), CommandError::Timeout);
  sent = device.sent();
  EXPECT_EQ(sent[3].request, (bytes{0x00, 0x00, 0x1D, 0x2A}));
  EXPECT_EQ(sent[3].timeout, 300);
}

struct firmware_case {
  const char* name;
  std::optional<std::uint8_t> component;
  reply answer;
  bool result;
  std::uint8_t major, minor;
  std::optional<std::uint16_t> build, second;
  Component type;
  std::string branch;
  const char* log;  // a line the answer must log, or empty
};

class FirmwareVersions : public ::testing::TestWithParam<firmware_case> {};

TEST_P(FirmwareVersions, Decoding) {
  hvx::testing::log_watch log;
  const auto& c = GetParam();
  scripted_device device;
  Feature0100iDeviceInfo feature(device, 3);
  device.expect(c.answer);
  // What the caller gave stays where the answer does not say otherwise.
  hardware_device::FirmwareVersion version(9, 9, 9, 9, Component::MAIN);
  EXPECT_EQ(feature.getFirmwareVersion(c.component, version, 1000), c.result);
  EXPECT_EQ(version.major, c.major);
  EXPECT_EQ(version.minor, c.minor);
  EXPECT_EQ(version.build, c.build);
  EXPECT_EQ(version.revision, c.second);
  EXPECT_EQ(version.component, c.type);
  EXPECT_EQ(version.branch, c.branch);
  if (*c.log) {
    EXPECT_EQ(log.count(c.log), 1u) << c.log;
  }
  const auto sent = device.sent();
  EXPECT_EQ(sent[0].params(), c.component ? bytes{*c.component} : bytes{});
  EXPECT_EQ(sent[0].header, 0x031D);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FirmwareVersions,
    ::testing::Values(
        firmware_case{"main_with_branch", std::nullopt, reply::ok({0x01, 0x02, 0x00, 0x0A, 0x03, 'a', 'b', 'c', 0x00}), true, 1,
                      2, 10, std::nullopt, Component::MAIN, "abc", ""},
        firmware_case{"soft_device", 0, reply::ok({0x01, 0x02, 0x00, 0x0A, 0x03, 'a', 'b', 'c', 0x41}), true, 1, 2, 0, 10,
                      Component::SOFT_DEVICE, "abc", ""},
        firmware_case{"unknown_type", 1, reply::ok({0x01, 0x02, 0x00, 0x0A, 0x03, 'a', 'b', 'c', 0x02}), true, 1, 2, 10,
                      std::nullopt, Component::UNKNOWN, "abc", ""},
        firmware_case{"four_bytes_without_index", std::nullopt, reply::ok({0x03, 0x04, 0x01, 0x02}), true, 3, 4, 258,
                      std::nullopt, Component::MAIN, "", ""},
        firmware_case{"four_bytes_with_index", 2, reply::ok({0x03, 0x04, 0x01, 0x02}), false, 9, 9, 9, 9, Component::MAIN, "",
                      "[Vortel++][Feature0100iDeviceInfo::getFirmwareVersion] No v6 support [4][2]"},
        firmware_case{"failed_other_component", 3, reply::error(4), true, 9, 9, 9, 9, Component::UNKNOWN, "",
                      "[Vortel++][Feature0100iDeviceInfo::getFirmwareVersion] Failure [0][3]"},
        firmware_case{"failed_component_zero", 0, reply::error(4), false, 9, 9, 9, 9, Component::MAIN, "",
                      "[Vortel++][Feature0100iDeviceInfo::getFirmwareVersion] Failure [0]"},
        firmware_case{"branch_longer_than_the_answer", std::nullopt, reply::ok({0x01, 0x02, 0x00, 0x0A, 0x09, 'a', 'b', 'c'}),
                      true, 1, 2, 10, std::nullopt, Component::MAIN, "",
                      "[Vortel++][Feature0100iDeviceInfo] Wrong branch size [8][9]"},
        firmware_case{"branch_cut_at_a_control_character", std::nullopt,
                      reply::ok({0x01, 0x02, 0x00, 0x0A, 0x03, 'a', 0x01, 'c', 0x00}), true, 1, 2, 10, std::nullopt,
                      Component::MAIN, "a", "[Vortel++][Feature0100iDeviceInfo] Branch raw 0x61 0x1 0x63  normalized a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceInfoFeature, HardwareSerialAndReset) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0100iDeviceInfo feature(device, 3);
  device.expect(reply::ok({0x10, 0x03, 0x12, 0x34, 0x81}));
  device.expect(reply::ok({0x10, 0x03, 0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x03}));
  device.expect(reply::ok({0x10, 0x03, 0x12, 0x34}));
  HardwareInfo info;
  EXPECT_TRUE(feature.getHardwareInfo(info, 1000));
  EXPECT_EQ(info.modelId, 0x10);
  EXPECT_EQ(info.secondByte, 3);
  EXPECT_EQ(info.word, 0x1234);
  EXPECT_EQ(info.rightPrimary, 1u);
  EXPECT_TRUE(info.locked);
  EXPECT_FALSE(info.componentCount);
  EXPECT_TRUE(feature.getHardwareInfo(info, 1000));
  EXPECT_EQ(info.componentCount, 3);
  EXPECT_FALSE(info.locked);
  EXPECT_FALSE(feature.getHardwareInfo(info, 1000));

  device.expect(reply::ok({0x01, 'A', 'B', 0x00, 0x00}));
  device.expect(reply::ok({0x00, 'A', 'B'}));
  device.expect(reply::ok({}));
  std::string serial = "x";
  EXPECT_TRUE(feature.getSerialNumber(serial, 1000));
  EXPECT_EQ(serial, "AB");
  EXPECT_EQ(log.count("Serial Number (raw representation: 0x41 0x42 0x0 0x0 ) normalized to: AB"), 1u);
  EXPECT_TRUE(feature.getSerialNumber(serial, 1000));
  EXPECT_EQ(serial, "");
  serial = "kept";
  EXPECT_FALSE(feature.getSerialNumber(serial, 1000));
  EXPECT_EQ(serial, "kept");

  device.expect(reply::ok());
  device.expect(reply::ok());
  EXPECT_TRUE(feature.factoryReset("", 2000));
  EXPECT_TRUE(feature.factoryReset("S9", 2000));
  const auto sent = device.sent();
  EXPECT_EQ(sent[6].request, (bytes{0x00, 0x03, 0x4D}));
  EXPECT_EQ(sent[6].timeout, 2000);
  EXPECT_EQ(sent[7].params(), (bytes{0x02, 'S', '9'}));
}

TEST(DeviceNameFeature, RequestsAndEvents) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0101iDeviceName feature(device, 6);
  device.expect(reply::ok({0x20, 0x04, 'D', 'e', 's', 'k'}));
  device.expect(reply::ok({0x20, 0x05, 'D', 'e'}));
  device.expect(reply::ok({0x20}));
  std::string name;
  std::uint8_t max = 0;
  EXPECT_TRUE(feature.getName(name, max));
  EXPECT_EQ(name, "Desk");
  EXPECT_EQ(max, 0x20);
  max = 0;
  EXPECT_FALSE(feature.getName(name, max));
  EXPECT_EQ(max, 0x20);
  EXPECT_EQ(log.count("[Vortel++][Feature0101iDeviceName::getName] Too small payload"), 1u);
  EXPECT_FALSE(feature.getName(name, max));
  EXPECT_EQ(log.count("[Vortel++][Feature0101iDeviceName::getName] No payload"), 1u);

  device.expect(reply::ok());
  device.expect(reply::ok());
  device.expect(reply::ok({0x1E}));
  EXPECT_TRUE(feature.setName(""));
  EXPECT_TRUE(feature.setName("Desk"));
  int longest = 0;
  EXPECT_TRUE(feature.getMaxNameLength(longest));
  EXPECT_EQ(longest, 30);
  auto sent = device.sent();
  EXPECT_EQ(sent[3].params(), (bytes{0x00, 0x00}));
  EXPECT_EQ(sent[4].params(), (bytes{0x04, 'D', 'e', 's', 'k', 0x00}));
  EXPECT_EQ(sent[4].header, 0x061D);
  EXPECT_EQ(sent[5].header, 0x063D);
  // A length byte cannot say 256: such a name is refused and nothing goes out.
  EXPECT_FALSE(feature.setName(std::string(256, 'b')));
  EXPECT_EQ(device.sent().size(), sent.size());
  EXPECT_EQ(log.count("[Vortel++][Feature0101iDeviceName::setName] Name too long [256]"), 1u);

  log.clear();
  feature.onEvent(0, {0x03, 'a', 'b', 'c'});  // nobody subscribed: ignored without a line
  EXPECT_EQ(log.text(), "");
  std::vector<std::string> names;
  feature.subscribe([&](const std::string& n) { names.push_back(n); });
  feature.onEvent(0, {0x03, 'a', 'b', 'c'});
  feature.onEvent(0, {0x04, 'a', 'b', 'c'});
  feature.onEvent(0, {});
  feature.onEvent(1, {0x01, 'z'});
  EXPECT_EQ(names, std::vector<std::string>{"abc"});
  EXPECT_EQ(log.count("[Vortel++][Feature0101iDeviceName::onEvent] New name [abc]"), 1u);
  EXPECT_EQ(log.count("[Vortel++][Feature0101iDeviceName::onEvent] Too small payload"), 1u);
  EXPECT_EQ(log.count("[Vortel++][Feature0101iDeviceName::onEvent] No payload"), 1u);
  feature.unsubscribe();
  feature.onEvent(0, {0x01, 'q'});
  EXPECT_EQ(names.size(), 1u);
}

TEST(DeviceNameFeature, NamesThatAreNotUtf8ComeAsValidUtf8AndAreLoggedPrintable) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature0101iDeviceName feature(device, 6);
  std::vector<std::string> names;
  feature.subscribe([&](const std::string& n) { names.push_back(n); });
  feature.onEvent(0, {0x03, 'A', 0xC3, '('});
  feature.onEvent(0, {0x04, 'B', '\n', 0xFF, 0xC3});
  EXPECT_EQ(names, (std::vector<std::string>{"A\uFFFD(", "B\n\uFFFD\uFFFD"}));
  EXPECT_EQ(log.count("[Vortel++][Feature0101iDeviceName::onEvent] New name [A\uFFFD(]"), 1u);
  EXPECT_EQ(log.count("[Vortel++][Feature0101iDeviceName::onEvent] New name [B\\n\uFFFD\uFFFD]"), 1u);
  device.expect(reply::ok({0x20, 0x03, 'A', 0xC3, '('}));
  std::string name;
  std::uint8_t max = 0;
  ASSERT_TRUE(feature.getName(name, max));
  EXPECT_EQ(name, "A\uFFFD(");
}

TEST(NormalizeDeviceText, CutsAtTheFirstUnprintableByte) {
  std::string text = "AB";
  std::string dump = "unchanged";
  EXPECT_TRUE(normalizeDeviceText(text, dump));
  EXPECT_EQ(dump, "unchanged");
  std::string empty;
  EXPECT_TRUE(normalizeDeviceText(empty, dump));
  std::string raw("A\0B", 3);
  EXPECT_FALSE(normalizeDeviceText(raw, dump));
  EXPECT_EQ(raw, "A");
  EXPECT_EQ(dump, "0x41 0x0 0x42 ");
  std::string high = "\xC3\xA9t";
  EXPECT_FALSE(normalizeDeviceText(high, dump));
  EXPECT_EQ(high, "");
}

struct InfoReader : ::testing::Test {
  scripted_device device;
  Feature0100iDeviceInfo feature{device, 2};
  DeviceInfoReader reader{1000, "dbg"};
};

TEST_F(InfoReader, ReadsEveryEntityInOrder) {
  hvx::testing::log_watch log;
  reader.init(&feature);
  device.expect(reply::ok({0x01, 'S', 'N'}));
  device.expect(reply::ok({0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}));
  for (std::uint8_t n = 0; n < 3; ++n) device.expect(reply::ok({n, 0x00, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_TRUE(reader.acquireFromHardware());
  const auto sent = device.sent();
  ASSERT_EQ(sent.size(), 5u);
  for (std::uint8_t n = 0; n < 3; ++n) EXPECT_EQ(sent[2 + n].params(), bytes{n});
  for (const auto& s : sent) EXPECT_EQ(s.timeout, 1000);
  const auto versions = reader.getComponentsVersion().get_all();
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[2].major, 2);
  EXPECT_EQ(reader.getSerialNumber(), "SN");
  EXPECT_EQ(reader.getDeviceInfo().hardwareInfo.modelId, 5);
  EXPECT_EQ(log.count("[Vortel++][dbg] Serial number received: SN"), 1u);
}

TEST_F(InfoReader, FailuresKeepWhatWasReadBefore) {
  hvx::testing::log_watch log;
  EXPECT_FALSE(reader.acquireFromHardware());
  EXPECT_EQ(log.count("[Vortel++][dbg] Error while receiving Info feature instance!"), 1u);
  reader.init(&feature);
  // Entity 1 answers without its type byte.
  device.expect(reply::ok({0x01, 'S', 'N'}));
  device.expect(reply::ok({0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}));
  device.expect(reply::ok({0x01, 0x00, 0x00, 0x01, 0x00, 0x00}));
  device.expect(reply::ok({0x02, 0x00, 0x00, 0x01}));
  EXPECT_FALSE(reader.acquireFromHardware());
  EXPECT_EQ(reader.getComponentsVersion().get_all().size(), 1u);
  EXPECT_EQ(device.sent().size(), 4u);
  // A failed serial number alone: the reading goes on, the serial number is empty.
  device.expect(reply::error(3));
  device.expect(reply::ok({0x05, 0x01, 0x00, 0x00, 0x00}));
  device.expect(reply::ok({0x01, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(reader.acquireFromHardware());
  EXPECT_EQ(reader.getSerialNumber(), "");
  EXPECT_EQ(log.count("[Vortel++][dbg] getSerialNumber failed!"), 1u);
  // A failed hardware information ends it, keeping the serial number read before.
  device.expect(reply::ok({0x01, 'Z'}));
  device.expect(reply::error(3));
  EXPECT_FALSE(reader.acquireFromHardware());
  EXPECT_EQ(reader.getSerialNumber(), "Z");
  EXPECT_EQ(log.count("[Vortel++][dbg] getHardwareInfo failed!"), 1u);
  reader.deinit();
  EXPECT_EQ(reader.getSerialNumber(), "");
}

}  // namespace
}  // namespace vortelpp
