// The protocol device of a headset in its bootloader: it answers its identity from what device
// detection reported and does nothing else, so no feature is found and nothing is sent.
#pragma once

#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "detection/records.hpp"

namespace hvx::devices {

// Neither USB, Bluetooth nor a bridge: no packet processor exists for it.
inline constexpr auto bootloader_bus = static_cast<hardware_device::DeviceBus>(3);

class vpp_bootloader final : public vortelpp::IVppDevice {
 public:
  explicit vpp_bootloader(const device_detection::hid_info& hid) : m_hid(hid) {}

  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return bootloader_bus; }
  std::string path() const override { return m_hid.path; }
  std::int32_t vid() const override { return m_hid.vendor_id; }
  std::int32_t pid() const override { return m_hid.product_id; }
  std::int32_t usagePage() const override { return m_hid.usage_page; }
  std::int32_t usage() const override { return m_hid.usage; }
  hardware_device::ComponentsVersion componentsVersion() override { return {}; }
  std::string serialNumber() const override { return m_hid.serial_number; }
  std::string connectorSerialNumber() const override { return m_hid.serial_number; }
  std::string native_id() const override { return m_hid.native_id; }
  hvx::packager::vortelpp_hardware_info hardware_info() const override { return {}; }

  std::uint8_t model_id() const override { return 0; }
  std::shared_ptr<vortelpp::Command> sendCommand(const std::vector<std::uint8_t>&, std::uint16_t, int,
                                                 vortelpp::Command::Parser, std::uint8_t,
                                                 vortelpp::Command::AbandonCheck) override {
    return nullptr;
  }
  vortelpp::HardwareInfo hardwareInfo() const override { return {}; }
  std::uint8_t getSWId() const override { return 0; }
  std::uint16_t maxWriteLen() const override { return 0; }
  void setBridgeObserver(vortelpp::BridgeObserver*) override {}
  void addPeripheral(std::uint8_t, vortelpp::PeripheralWrite) override {}
  void addPeripheralInfo(std::uint8_t, const vortelpp::BluetoothInfo&) override {}
  void removePeripheral(std::uint8_t) override {}
  void removePeripheralInfo(std::uint8_t) override {}
  void handlePeripheralMessage(std::uint8_t, std::vector<std::uint8_t>) override {}
  bool handleRoleSwitch(vortelpp::TwsInfo&) override { return false; }
  void stopCommandQueue() override {}
  int validate(int) override { return 0; }
  void assignVidPid(int vid, int pid) override {
    m_hid.vendor_id = vid;
    m_hid.product_id = pid;
  }
  std::shared_ptr<vortelpp::Feature> fetchExistingFeature(std::uint16_t) override { return nullptr; }
  bool getFeatureIndexById(std::uint16_t, std::uint8_t&, int) override { return false; }
  void markFeatureAsSupported(std::uint16_t, std::shared_ptr<vortelpp::Feature>) override {}

 private:
  device_detection::hid_info m_hid;
};

}  // namespace hvx::devices
