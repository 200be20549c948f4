// Emulated Vexo devices for the library's tests and benchmark: device-emulator entries of the
// "vexo" personality on a HID interface or a Bluetooth LE peripheral, and transports opened on
// them over the device bus.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "hardware_device/gatt_device.hpp"
#include "hardware_device/hid_device.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "platform/hid/hid_service.hpp"

namespace vexo::testing {

// A vendor collection (page 0xFF00) with input and output reports 0x10 (6 bytes) and 0x11
// (19 bytes): the short and long Vexo reports.
extern const char* const vexo_report_descriptor;

nlohmann::json vexo_hid_entry(const std::string& id, nlohmann::json vexo = nlohmann::json::object());
nlohmann::json vexo_ble_entry(const std::string& id, const std::string& identifier,
                              nlohmann::json vexo = nlohmann::json::object());

// The transport of the emulated HID device, initialised; null when it cannot be opened.
std::shared_ptr<hardware_device::HIDDevice> open_hid(const std::shared_ptr<hvx::platform::hid::hid_service>& hid,
                                                     const std::string& id);
std::shared_ptr<hardware_device::GattDevice> open_ble(
    const std::shared_ptr<hvx::platform::bluetooth::bluetooth_system>& system, const std::string& identifier);

}  // namespace vexo::testing
