// The protocol library over the device bus: the emulator as a process with Vortel devices, and
// the HID and RFCOMM transports the agent uses, opened on it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/devices/vortel/protocol/vpp_device.h"
#include "emulator_process.hpp"
#include "hardware_device/bluetooth_device.hpp"
#include "hardware_device/hid_device.hpp"

namespace vortelpp::testing {

inline constexpr int maker_vendor_id = 0x2b9a;

// A HID device entry with the vortel personality: one vendor collection whose reports hold
// `write_length` bytes with the id.
nlohmann::json vortel_hid_entry(const std::string& id, int product_id, const nlohmann::json& vortel, int write_length = 62);
// A Bluetooth device entry with the vortel personality on RFCOMM channel 3.
nlohmann::json vortel_bt_entry(const std::string& id, const std::string& address, const nlohmann::json& vortel);

// The answers of 0x0100 for a device of the model and serial number: one main firmware entity.
nlohmann::json identity(int model_id, const std::string& serial);

class bus_rig {
 public:
  explicit bus_rig(const std::vector<nlohmann::json>& devices);
  ~bus_rig();

  hvx::testing::emulator_process& emulator() { return *m_emulator; }
  std::shared_ptr<hardware_device::HIDDevice> hid(const std::string& id, unsigned short write_length = 62);
  // The record device detection makes of the device's first collection; empty when absent.
  device_detection::hid_info hid_record(const std::string& id);
  std::shared_ptr<hardware_device::BluetoothDevice> rfcomm(const std::string& address, int vid = maker_vendor_id,
                                                           int pid = 0x0A01);
  // The data of every hid_output request (lower-case hex), in order.
  std::vector<std::string> hid_outputs();
  std::vector<std::string> rfcomm_writes();
  // A personality command to a device.
  nlohmann::json personality(const std::string& device, nlohmann::json command);

 private:
  std::unique_ptr<hvx::testing::emulator_process> m_emulator;
  std::shared_ptr<hvx::platform::hid::hid_service> m_hid;
  std::shared_ptr<hvx::platform::bluetooth::classic_service> m_classic;
};

// Keeps the peripherals a bridge announces.
class peripheral_catcher : public BridgeObserver {
 public:
  void onPeripheralAdded(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::shared_ptr<IVppDevice> device,
                         std::uint16_t vid, std::uint16_t pid) override;
  void onPeripheralRemoved(std::shared_ptr<IVppDevice> device, std::uint16_t vid, std::uint16_t pid) override;
  // Waits for the count-th peripheral announced; empty after the time is up.
  std::shared_ptr<IVppDevice> wait_for(std::size_t count);
  std::shared_ptr<hardware_device::IHardwareDevice> transport(std::size_t n);
  std::size_t removed();

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<IVppDevice>> m_added;
  std::vector<std::shared_ptr<hardware_device::IHardwareDevice>> m_transports;
  std::size_t m_removed = 0;
};

}  // namespace vortelpp::testing
