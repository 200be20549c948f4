// The protocol library against emulated Vortel devices in the emulator process, over the HID
// and RFCOMM transports of the agent: the bytes on the wire, fragments, bridged peripherals
// and the faults of a real link.
#include <gtest/gtest.h>

#include <string>

#include "agent/devices/vortel/protocol/bridge_feature.h"
#include "agent/devices/vortel/protocol/identity_features.h"
#include "bus_rig.h"
#include "common/testing/cadro_root_test.h"
#include "log_watch.hpp"

namespace vortelpp {
namespace {

using hvx::testing::eventually;
using testing::bus_rig;
using testing::identity;
using testing::peripheral_catcher;
using testing::vortel_bt_entry;
using testing::vortel_hid_entry;

std::string hex_of(const std::vector<std::uint8_t>& data) {
  std::string text;
  char digits[3];
  for (auto b : data) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

// Hex with blanks for the eye, compared without them.
std::string h(const std::string& spaced) {
  std::string text;
  for (char c : spaced)
    if (c != ' ') text += c;
  return text;
}

std::string repeated(const std::string& hex_byte, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += hex_byte;
  return text;
}

// A generic feature at a known index, for requests the tests shape themselves.
class raw_feature final : public Feature {
 public:
  using Feature::Feature;
  void onEvent(std::uint8_t, std::vector<std::uint8_t>) override {}
};

nlohmann::json headset() {
  nlohmann::json vortel = {{"tag", "5023"},
                           {"features", {{{"id", "0100"}, {"index", 1}}, {{"id", "0101"}, {"index", 2}}, {{"id", "0502"}, {"index", 3}}}},
                           {"info", identity(0x22, "HS-0001")},
                           {"functions", {{{"feature", "0502"}, {"function", 2}, {"error", 5}}}}};
  return vortel_hid_entry("hs", 0x0A11, vortel);
}

nlohmann::json peripheral_of(int model_id, const std::string& serial) {
  return {{"features", {{{"id", "0100"}, {"index", 1}}}}, {"info", identity(model_id, serial)}};
}

nlohmann::json dock(int transport) {
  nlohmann::json vortel = {
      {"tag", "0111"},
      {"features", {{{"id", "0003"}, {"index", 4}}, {{"id", "0100"}, {"index", 5}}, {{"id", "0101"}, {"index", 6}}}},
      {"info", identity(0x30, "DK-7")},
      {"functions", {{{"feature", "0101"}, {"function", 1}, {"answer", ""}}}},
      {"bridge",
       {{"mtu", 64}, {"transport", transport}, {"peripherals", {{{"index", 2}, {"vortel", peripheral_of(0x22, "HS-0002")}}}}}}};
  return vortel_hid_entry("dock", 0x0A20, vortel);
}

struct VortelOverTheBus : ::testing::Test {
  hvx::testing::log_watch log;
};

TEST_F(VortelOverTheBus, UsbHeadsetIsPingedThenAskedForItsIdentity) {
  bus_rig rig(std::vector<nlohmann::json>{headset()});
  auto transport = rig.hid("hs");
  ASSERT_NE(transport, nullptr);
  auto device = VppDeviceFactory::create(transport, 0x0D, 0x5023, false);
  ASSERT_TRUE(device->init());
  ASSERT_EQ(device->validate(2000), 0);
  const auto sent = rig.hid_outputs();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], h("502304 00001d01"));
  EXPECT_EQ(sent[1], h("5023050000 0d0100"));
  EXPECT_EQ(device->serialNumber(), "HS-0001");
  EXPECT_EQ(device->model_id(), 0x22);
  EXPECT_EQ(device->componentsVersion().main_to_string(), "1.2.10");
  device->deinit();
}

TEST_F(VortelOverTheBus, ErrorAnswersFailTheRequest) {
  bus_rig rig(std::vector<nlohmann::json>{headset()});
  auto device = VppDeviceFactory::create(rig.hid("hs"), 0x0D, 0x5023, false);
  ASSERT_TRUE(device->init());
  raw_feature misc(*device, 3);
  std::uint8_t value = 0;
  CommandError error = CommandError::NoError;
  EXPECT_FALSE(misc.getByte(2, value, error));
  EXPECT_EQ(static_cast<int>(error), 5);
  EXPECT_EQ(rig.hid_outputs().back(), h("502303 00032d"));
  // An index the device does not serve.
  raw_feature nothing(*device, 9);
  EXPECT_FALSE(nothing.getByte(0, value, error));
  EXPECT_EQ(static_cast<int>(error), 2);
  device->deinit();
}

TEST_F(VortelOverTheBus, FaultsOfTheLink) {
  bus_rig rig(std::vector<nlohmann::json>{headset()});
  auto device = VppDeviceFactory::create(rig.hid("hs"), 0x0D, 0x5023, false);
  ASSERT_TRUE(device->init());
  raw_feature root(*device, 0);
  std::vector<std::uint8_t> answer;
  CommandError error = CommandError::NoError;
  rig.personality("hs", {{"action", "fault"}, {"fault", "no_answer"}});
  EXPECT_FALSE(root.sendRequestSync(1, {0x07}, answer, error, 300, device_target));
  EXPECT_EQ(error, CommandError::Timeout);
  rig.personality("hs", {{"action", "fault"}, {"fault", "wrong_tag"}});
  EXPECT_FALSE(root.sendRequestSync(1, {0x08}, answer, error, 300, device_target));
  EXPECT_EQ(error, CommandError::Timeout);
  rig.personality("hs", {{"action", "fault"}, {"fault", "error"}, {"code", 7}});
  EXPECT_FALSE(root.sendRequestSync(1, {0x09}, answer, error, 2000, device_target));
  EXPECT_EQ(static_cast<int>(error), 7);
  // The link is fine again afterwards.
  EXPECT_TRUE(root.sendRequestSync(1, {0x0A}, answer, error, 2000, device_target));
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x00, 0x00, 0x0A}));
  device->deinit();
}

TEST_F(VortelOverTheBus, RfcommHeadsetWithSplitAnswersAndABrokenCrc) {
  const std::string address = "00-1b-66-aa-bb-01";
  nlohmann::json vortel = {{"tag", "13A0"}, {"features", {{{"id", "0100"}, {"index", 1}}}}, {"info", identity(0x41, "BT-1")}};
  bus_rig rig(std::vector<nlohmann::json>{vortel_bt_entry("bt", address, vortel)});
  auto transport = rig.rfcomm(address);
  ASSERT_NE(transport, nullptr);
  auto device = VppDeviceFactory::create(transport, 0x0C, 0x13A0, false);
  ASSERT_TRUE(device->init());
  rig.personality("bt", {{"action", "fault"}, {"fault", "flip_crc"}});
  EXPECT_EQ(device->validate(300), static_cast<int>(CommandError::Timeout));
  EXPECT_EQ(log.count("[Vortel++][BtPacketProcessor::parse_footer] Incorrect vortel BT CRC."), 1u);
  rig.personality("bt", {{"action", "fault"}, {"fault", "split"}, {"blocks", 2}});
  EXPECT_EQ(device->validate(2000), 0);
  const auto writes = rig.rfcomm_writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], h("13a004 00001c01 42ee"));
  EXPECT_EQ(device->serialNumber(), "BT-1");
  device->deinit();
}

class DockPeripheral : public ::testing::TestWithParam<int> {};

TEST_P(DockPeripheral, IsPingedThroughTheBridge) {
  const int transport_type = GetParam();
  bus_rig rig(std::vector<nlohmann::json>{dock(transport_type)});
  auto parent = VppDeviceFactory::create(rig.hid("dock"), 0x0D, 0x0111, false);
  peripheral_catcher catcher;
  parent->setBridgeObserver(&catcher);
  ASSERT_TRUE(parent->init());
  ASSERT_EQ(parent->validate(2000), 0);
  auto bridge = obtainFeature<Feature0003iVortelPPBridge>(*parent, 2000);
  ASSERT_NE(bridge, nullptr);
  auto peripheral = catcher.wait_for(1);
  ASSERT_NE(peripheral, nullptr);
  ASSERT_TRUE(peripheral->init());
  ASSERT_EQ(peripheral->validate(2000), 0);
  EXPECT_EQ(peripheral->serialNumber(), "HS-0002");
  EXPECT_EQ(peripheral->model_id(), 0x22);
  const auto sent = rig.hid_outputs();
  const std::string spp = h("01110e 00041d 2009 13a00400001d01 9af7");
  const std::string plain = h("011109 00041d 2004 00001d01");
  EXPECT_NE(std::find(sent.begin(), sent.end(), transport_type == 0 ? spp : plain), sent.end());
  // The bridge answered 00 40 00 04 00 (or 01 without the transport's SPP) to function 0.
  EXPECT_NE(std::find(sent.begin(), sent.end(), h("011103 00040d")), sent.end());

  // The peripheral goes; its protocol device can no longer write.
  rig.personality("dock", {{"action", "disconnect"}, {"index", 2}});
  ASSERT_TRUE(eventually([&] { return catcher.removed() == 1; }));
  EXPECT_FALSE(catcher.transport(0)->write({0x00, 0x00, 0x1D, 0x01}));
  peripheral->deinit();
  parent->deinit();
  parent->setBridgeObserver(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, DockPeripheral, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? std::string("spp") : std::string("plain"); });

TEST_F(VortelOverTheBus, LongNameGoesInTwoFragmentsAndOnlyTheWholeIsAnswered) {
  bus_rig rig(std::vector<nlohmann::json>{dock(0)});
  auto device = VppDeviceFactory::create(rig.hid("dock"), 0x0D, 0x0111, false);
  ASSERT_TRUE(device->init());
  ASSERT_EQ(device->validate(2000), 0);
  auto name = obtainFeature<Feature0101iDeviceName>(*device, 2000);
  ASSERT_NE(name, nullptr);
  const auto before = rig.hid_outputs().size();
  EXPECT_TRUE(name->setName(std::string(60, 'a')));
  auto sent = rig.hid_outputs();
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before], h("01113b 01061d 3c") + repeated("61", 55));
  EXPECT_EQ(sent[before + 1], h("011107 02") + repeated("61", 5) + "00");
  // The answer to the whole message decides.
  rig.personality("dock", {{"action", "fault"}, {"fault", "error"}, {"code", 3}});
  EXPECT_FALSE(name->setName(std::string(60, 'b')));
  EXPECT_EQ(rig.hid_outputs().size(), before + 4);
  device->deinit();
}

}  // namespace
}  // namespace vortelpp
