// Emulated Vexo devices for tests.
#include "vexo_emulation.h"

#include "bus_hid_record.hpp"

namespace vexo::testing {

// Builds the JSON entries that describe emulated Vexo devices and opens real transport objects on
// them. An entry has to be on the emulated bus before its open function is called with the same id
// or identifier. Both open functions return a transport only after init succeeded, and null
// otherwise.
const char* const vexo_report_descriptor =
    "0600ff 0901 a101 "
    "8510 7508 9506 1500 26ff00 0901 8100 0901 9100 "
    "8511 9513 0901 8100 0901 9100 "
    "c0";

nlohmann::json vexo_hid_entry(const std::string& id, nlohmann::json vexo) {
  return {{"id", id},          {"kind", "hid"},          {"vendor_id", 0x046D}, {"product_id", 0xB034},
          {"ports", {2}},      {"serial", "S" + id},     {"personality", "vexo"},
          {"report_descriptor", vexo_report_descriptor}, {"vexo", std::move(vexo)}};
}

nlohmann::json vexo_ble_entry(const std::string& id, const std::string& identifier, nlohmann::json vexo) {
  // Default identifiers are used here and again in open_ble, so the service and characteristic
  // that the entry offers are the ones the transport is given.
  const hardware_device::gatt_identifiers ids;
  return {{"id", id},
          {"kind", "ble"},
          {"identifier", identifier},
          {"personality", "vexo"},
          {"services", {{{"uuid", ids.service1}, {"characteristics", {ids.characteristic1}}}}},
          {"vexo", std::move(vexo)}};
}

std::shared_ptr<hardware_device::HIDDevice> open_hid(const std::shared_ptr<hvx::platform::hid::hid_service>& hid,
                                                     const std::string& id) {
  // The record is looked up by the entry's id; without one there is nothing to construct a
  // transport from.
  const auto record = device_detection::testing::bus_hid_record(*hid, id);
  if (!record) return nullptr;
  auto transport = std::make_shared<hardware_device::HIDDevice>(*record, 62, hid);
  return transport->init() ? transport : nullptr;
}

std::shared_ptr<hardware_device::GattDevice> open_ble(
    const std::shared_ptr<hvx::platform::bluetooth::bluetooth_system>& system, const std::string& identifier) {
  // Explicit timings replace the defaults for the transport opened here.
  const hardware_device::gatt_timings quick{std::chrono::milliseconds(5), 30, std::chrono::milliseconds(2000)};
  auto transport = std::make_shared<hardware_device::GattDevice>(identifier, "SN", 0x046D, 0xB034, system,
                                                                 hardware_device::gatt_identifiers(), quick);
  return transport->init() ? transport : nullptr;
}

}  // namespace vexo::testing
