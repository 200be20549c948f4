// The protocol objects that stand for a receiver while it runs its bootloader: they open
// nothing and answer every question from the bootloader interface's detection record, so the
// receiver keeps its box, its routes and its firmware controller during an update.
#pragma once

#include "agent/devices/receivers/dongle_interfaces.h"

namespace hvx::devices {

// The identity answers both placeholders share.
class bootloader_identity : public virtual hardware_device::IDevice {
 public:
  explicit bootloader_identity(device_detection::hid_info hid) : hid_(std::move(hid)) {}

  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return static_cast<hardware_device::DeviceBus>(3); }
  std::string path() const override { return hid_.path; }
  std::int32_t vid() const override { return hid_.vendor_id; }
  std::int32_t pid() const override { return hid_.product_id; }
  std::int32_t usagePage() const override { return hid_.usage_page; }
  std::int32_t usage() const override { return hid_.usage; }
  hardware_device::ComponentsVersion componentsVersion() override { return {}; }
  std::string serialNumber() const override { return hid_.serial_number; }
  std::string connectorSerialNumber() const override { return hid_.serial_number; }
  std::string native_id() const override { return hid_.native_id; }

 private:
  device_detection::hid_info hid_;
};

class multipoint_dongle_bootloader final : public multipoint_dongle, public bootloader_identity {
 public:
  explicit multipoint_dongle_bootloader(device_detection::hid_info hid) : bootloader_identity(std::move(hid)) {}

  std::uint8_t receiver_type() const override { return 0; }
  std::uint8_t extended_model_id() const override { return 0; }
  bool start_discovery() override { return false; }
  bool cancel_discovery() override { return false; }
  bool unpair(const std::string&) override { return false; }
  bool pair(const std::string&) override { return false; }
  bool cancel_pairing() override { return false; }
  std::uint8_t pairing_mode() const override { return 0; }
  bool pairing_slots(std::uint8_t&, std::vector<pairing_slot_info>&) override { return false; }
  bool factory_reset() override { return false; }
  std::int32_t model_id() const override { return 0; }
};

class audio_dongle_bootloader final : public audio_dongle, public bootloader_identity {
 public:
  explicit audio_dongle_bootloader(device_detection::hid_info hid) : bootloader_identity(std::move(hid)) {}

  bool enterPairingMode() override { return false; }
  bool enterPageScan() override { return false; }
  bool clearPdl(const std::string&) override { return false; }
  bool disconnectHeadset() override { return false; }
  int getConnectionStatus() const override { return 0; }
  std::uint16_t colorCode() const override { return 0; }
  int firmwareGeneration() const override { return 0; }
  std::uint8_t model_id() const override { return 0; }
};

}  // namespace hvx::devices
