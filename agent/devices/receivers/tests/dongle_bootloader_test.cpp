// The receivers' bootloader placeholders: identity from the bootloader's detection record,
// every receiver operation refused.
#include <gtest/gtest.h>

#include "agent/devices/receivers/dongle_bootloader.h"

namespace hvx::devices {
namespace {

device_detection::hid_info record() {
  device_detection::hid_info hid;
  hid.vendor_id = 0x2B9A;
  hid.product_id = 0xA311;
  hid.path = "/dev/hidraw3";
  hid.serial_number = "ZN01";
  hid.native_id = "0042a311";
  hid.usage_page = 0xFF00;
  hid.usage = 2;
  return hid;
}

template <class Placeholder>
void expect_identity(Placeholder& p) {
  EXPECT_TRUE(p.init());
  EXPECT_EQ(static_cast<int>(p.bus()), 3);
  EXPECT_EQ(p.path(), "/dev/hidraw3");
  EXPECT_EQ(p.vid(), 0x2B9A);
  EXPECT_EQ(p.pid(), 0xA311);
  EXPECT_EQ(p.usagePage(), 0xFF00);
  EXPECT_EQ(p.usage(), 2);
  EXPECT_TRUE(p.componentsVersion().get_all().empty());
  EXPECT_EQ(p.serialNumber(), "ZN01");
  EXPECT_EQ(p.connectorSerialNumber(), "ZN01");
  EXPECT_EQ(p.model_id(), 0);
  EXPECT_EQ(p.native_id(), "0042a311");
}

TEST(ReceiverBootloader, MultipointPlaceholder) {
  multipoint_dongle_bootloader p(record());
  expect_identity(p);
  EXPECT_EQ(p.receiver_type(), 0);
  EXPECT_EQ(p.extended_model_id(), 0);  // the edition-0 row of the bootloader's product id
  EXPECT_FALSE(p.start_discovery());
  EXPECT_FALSE(p.cancel_discovery());
  EXPECT_FALSE(p.unpair("x"));
  EXPECT_FALSE(p.pair("x"));
  EXPECT_FALSE(p.cancel_pairing());
  EXPECT_EQ(p.pairing_mode(), 0);
  std::uint8_t count = 9;
  std::vector<pairing_slot_info> slots(1);
  EXPECT_FALSE(p.pairing_slots(count, slots));
  EXPECT_EQ(count, 9);  // untouched
  EXPECT_EQ(slots.size(), 1u);
  EXPECT_FALSE(p.factory_reset());
}

TEST(ReceiverBootloader, AudioPlaceholder) {
  audio_dongle_bootloader p(record());
  expect_identity(p);
  EXPECT_FALSE(p.enterPairingMode());
  EXPECT_FALSE(p.enterPageScan());
  EXPECT_FALSE(p.clearPdl(""));
  EXPECT_FALSE(p.disconnectHeadset());
  EXPECT_EQ(p.getConnectionStatus(), 0);
  EXPECT_EQ(p.colorCode(), 0);
  EXPECT_EQ(p.firmwareGeneration(), 0);
  EXPECT_EQ(p.link_state(), 0);
}

}  // namespace
}  // namespace hvx::devices
