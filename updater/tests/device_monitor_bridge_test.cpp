// The usage monitor's records as the protocol carries them.
#include <gtest/gtest.h>

#include "updater/device_monitor_bridge.h"

namespace hvx::elevated {
namespace {

using hvx::protocol::device_monitor::Device;

HDMDeviceFacts facts(HDMConnectionType connection, std::optional<HDMUsbInfo> usb) {
  return HDMDeviceFacts{"uid", "model", "name", "maker", HDMDeviceTypeAudioInput, connection, std::move(usb), true};
}

TEST(device_monitor_bridge, usb_numbers_connection_types_and_clients_take_their_protocol_forms) {
  struct row {
    std::uint64_t type;
    Device::ConnectionType expected;
  };
  for (auto const& r : std::vector<row>{{HDMConnectionTypeOther, Device::OTHER},
                                        {HDMConnectionTypeUSB, Device::USB},
                                        {HDMConnectionTypeBuiltIn, Device::BUILTIN},
                                        {HDMConnectionTypeVirtual, Device::VIRTUAL},
                                        {HDMConnectionTypeBluetooth, Device::BLUETOOTH},
                                        {7, Device::OTHER}}) {
    EXPECT_EQ(to_protocol_connection_type(r.type), r.expected) << r.type;
  }

  HDMDevice usb(facts(HDMConnectionTypeUSB, HDMUsbInfo(0x12, 0xab, 0x00140000, "")));
  usb.addClient(HDMClient(7, "first", "/bin/first"));
  usb.addClient(HDMClient(9, "second", "/bin/second"));
  Device d;
  to_protocol_device(usb, d);
  EXPECT_EQ(d.native_id(), "uid");
  EXPECT_EQ(d.model(), "model");
  EXPECT_EQ(d.name(), "name");
  EXPECT_EQ(d.manufacturer(), "maker");
  EXPECT_EQ(d.type(), Device::AUDIO_INPUT);
  EXPECT_EQ(d.connection_type(), Device::USB);
  ASSERT_TRUE(d.has_usb_info());
  EXPECT_EQ(d.usb_info().vid(), "0x0012");
  EXPECT_EQ(d.usb_info().pid(), "0x00AB");
  EXPECT_EQ(d.usb_info().location_id(), "0x140000");
  EXPECT_EQ(d.usb_info().serial_nr(), "");
  EXPECT_FALSE(d.running());
  ASSERT_EQ(d.clients_size(), 2);
  EXPECT_EQ(d.clients(0).pid(), 7u);
  EXPECT_EQ(d.clients(0).name(), "first");
  EXPECT_EQ(d.clients(1).exe_path(), "/bin/second");

  HDMDevice wide(facts(HDMConnectionTypeUSB, HDMUsbInfo(0x12345, 0xFFFF, 0xFA120000, "S1")));
  to_protocol_device(wide, d);
  EXPECT_EQ(d.usb_info().vid(), "0x12345");
  EXPECT_EQ(d.usb_info().location_id(), "0xFA120000");
  EXPECT_EQ(d.usb_info().serial_nr(), "S1");

  HDMDevice bluetooth(facts(HDMConnectionTypeBluetooth, std::nullopt));
  to_protocol_device(bluetooth, d);
  EXPECT_EQ(d.connection_type(), Device::BLUETOOTH);
  EXPECT_FALSE(d.has_usb_info()) << "cleared first";
  EXPECT_EQ(d.clients_size(), 0);
}

}  // namespace
}  // namespace hvx::elevated
