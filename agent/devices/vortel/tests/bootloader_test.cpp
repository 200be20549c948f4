// The protocol device of a headset in its bootloader: its identity is what device detection
// reported of the bootloader on the bus, and nothing is ever found or sent.
#include <gtest/gtest.h>

#include "agent/devices/vortel/protocol/dfu_features.h"
#include "agent/devices/vortel/protocol/packet_processor.h"
#include "agent/devices/vortel/vpp_bootloader.h"
#include "bus_rig.h"
#include "common/testing/cadro_root_test.h"

namespace hvx::devices {
namespace {

class bootloader : public hvx::testing::cadro_root_test {};

TEST_F(bootloader, answers_what_detection_reported_and_finds_nothing_to_send_to) {
  // A bootloader enumerates without a Vortel personality: it answers nothing.
  nlohmann::json entry = {{"id", "boot"},        {"kind", "hid"},         {"vendor_id", 0x2b9a},
                          {"product_id", 0x0A12}, {"ports", {3, 1}},       {"serial", "BL-77"},
                          {"usages", {{0xFF53, 0x0404}}}, {"report_size", 63}};
  vortelpp::testing::bus_rig rig(std::vector<nlohmann::json>{entry});
  const auto record = rig.hid_record("boot");
  ASSERT_FALSE(record.path.empty());
  ASSERT_FALSE(record.native_id.empty());
  auto device = std::make_shared<vpp_bootloader>(record);
  const std::shared_ptr<vortelpp::IVppDevice> vpp = device;
  const hardware_device::IDevice& base = *vpp;

  EXPECT_TRUE(vpp->init());
  EXPECT_EQ(static_cast<int>(vpp->bus()), 3);
  EXPECT_EQ(static_cast<int>(base.bus()), 3);
  EXPECT_EQ(vpp->path(), "bus:hid/boot");
  EXPECT_EQ(base.path(), "bus:hid/boot");
  EXPECT_EQ(vpp->vid(), 0x2b9a);
  EXPECT_EQ(vpp->pid(), 0x0A12);
  EXPECT_EQ(vpp->usagePage(), 0xFF53);
  EXPECT_EQ(vpp->usage(), 0x0404);
  EXPECT_EQ(vpp->serialNumber(), "BL-77");
  EXPECT_EQ(vpp->connectorSerialNumber(), "BL-77");
  EXPECT_EQ(vpp->native_id(), record.native_id);
  EXPECT_EQ(vpp->model_id(), 0);
  EXPECT_EQ(vpp->getSWId(), 0);
  EXPECT_EQ(vpp->maxWriteLen(), 0);
  EXPECT_EQ(vpp->componentsVersion().main_to_string(), hardware_device::ComponentsVersion().main_to_string());
  EXPECT_EQ(vpp->hardwareInfo().secondByte, 0);
  vortelpp::TwsInfo tws;
  EXPECT_FALSE(vpp->handleRoleSwitch(tws));

  // Nothing to ask: no feature, no command, a validation without traffic.
  EXPECT_EQ(vpp->validate(1000), 0);
  std::uint8_t index = 0x5A;
  EXPECT_FALSE(vpp->getFeatureIndexById(0x010A, index, 1000));
  EXPECT_EQ(index, 0x5A);
  EXPECT_EQ(vortelpp::obtainFeature<vortelpp::Feature010AiGenericDFU>(*vpp, 1000), nullptr);
  EXPECT_EQ(vpp->fetchExistingFeature(0x010A), nullptr);
  EXPECT_EQ(vpp->sendCommand({0x00, 0x00, 0x1D, 0x01}, 0x0000, 1000, nullptr, 0xFF, nullptr), nullptr);
  EXPECT_EQ(vortelpp::PacketProcessorFactory::create(vpp->bus(), 0x5023), nullptr);
  EXPECT_TRUE(rig.emulator().requests("hid_open").empty());
  EXPECT_TRUE(rig.emulator().requests("hid_output").empty());

  // The ids the headset takes on once it is known again.
  vpp->assignVidPid(0x2b9a, 0x0A10);
  EXPECT_EQ(vpp->vid(), 0x2b9a);
  EXPECT_EQ(base.pid(), 0x0A10);
}

}  // namespace
}  // namespace hvx::devices
