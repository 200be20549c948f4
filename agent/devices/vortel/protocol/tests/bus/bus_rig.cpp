// The bus rig.
#include "bus_rig.h"

#include "common/testing/cadro_root_test.h"
#include "bus_hid_record.hpp"
#include "detection/records.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"

namespace vortelpp::testing {

// The report size leaves out the id byte, so a write length of 62 becomes reports of 61 bytes.
nlohmann::json vortel_hid_entry(const std::string& id, int product_id, const nlohmann::json& vortel, int write_length) {
  // Counts on over all calls in the process, so entries made one after another get different
  // ports. The first gets 2, the thirteenth 14, the fourteenth 1, and then they repeat.
  static int port = 1;
  return {{"id", id},
          {"kind", "hid"},
          {"vendor_id", maker_vendor_id},
          {"product_id", product_id},
          {"ports", {(port++ % 14) + 1}},
          {"serial", id + "-serial"},
          {"usages", {{0xFFA0, 0x0001}}},
          {"report_size", write_length - 1},
          {"personality", "vortel"},
          {"vortel", vortel}};
}

nlohmann::json vortel_bt_entry(const std::string& id, const std::string& address, const nlohmann::json& vortel) {
  return {{"id", id},        {"kind", "bluetooth"},       {"address", address}, {"rfcomm_channels", {3}},
          {"rfcomm_mtu", 990}, {"personality", "vortel"}, {"vortel", vortel}};
}

// The model id fills the first two hex digits: 0x22 gives "2201000000". The firmware bytes are the
// ones the tests read back as version 1.2.10.
nlohmann::json identity(int model_id, const std::string& serial) {
  char hardware[32];
  std::snprintf(hardware, sizeof hardware, "%02x01000000", model_id);
  return {{"hardware", hardware}, {"serial", serial}, {"firmware", {"0102000a00"}}};
}

// The emulator is started in the initialiser list because the client needs its bus path. Both
// services share that one client.
bus_rig::bus_rig(const std::vector<nlohmann::json>& devices)
    : m_emulator(std::make_unique<hvx::testing::emulator_process>(nlohmann::json{{"devices", devices}})) {
  auto client = hvx::platform::bus::client::connect(m_emulator->bus_path());
  m_hid = hvx::platform::hid::make_bus_hid_service(client);
  m_classic = hvx::platform::bluetooth::make_bus_bluetooth_system(client)->classic();
}

bus_rig::~bus_rig() = default;

device_detection::hid_info bus_rig::hid_record(const std::string& id) {
  return device_detection::testing::bus_hid_record(*m_hid, id).value_or(device_detection::hid_info{});
}

// Gives nullptr both when the bus has no such device and when the transport fails to open, so
// tests check the result before they use it.
std::shared_ptr<hardware_device::HIDDevice> bus_rig::hid(const std::string& id, unsigned short write_length) {
  const auto record = hid_record(id);
  if (record.path.empty()) return nullptr;
  auto device = std::make_shared<hardware_device::HIDDevice>(record, write_length, m_hid);
  if (!device->init()) return nullptr;
  return device;
}

// Channel 3 has to match the channel that vortel_bt_entry() puts into the device.
std::shared_ptr<hardware_device::BluetoothDevice> bus_rig::rfcomm(const std::string& address, int vid, int pid) {
  auto device = std::make_shared<hardware_device::BluetoothDevice>(address, std::vector<std::uint8_t>{3}, vid, pid,
                                                                   m_classic);
  if (!device->init()) return nullptr;
  return device;
}

std::vector<std::string> bus_rig::hid_outputs() {
  std::vector<std::string> data;
  for (const auto& request : m_emulator->requests("hid_output")) data.push_back(request["data"]);
  return data;
}

std::vector<std::string> bus_rig::rfcomm_writes() {
  std::vector<std::string> data;
  for (const auto& request : m_emulator->requests("rfcomm_write")) data.push_back(request["data"]);
  return data;
}

// `command` is taken by value because the two routing fields are added to it.
nlohmann::json bus_rig::personality(const std::string& device, nlohmann::json command) {
  command["cmd"] = "personality";
  command["device"] = device;
  return m_emulator->command(command);
}

void peripheral_catcher::onPeripheralAdded(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                                           std::shared_ptr<IVppDevice> device, std::uint16_t, std::uint16_t) {
  // Both lists grow under one lock, which keeps position n in each of them the same peripheral.
  std::lock_guard lock(m_mutex);
  m_added.push_back(std::move(device));
  m_transports.push_back(std::move(transport));
}

// `n` counts from 0, while wait_for() counts from 1.
std::shared_ptr<hardware_device::IHardwareDevice> peripheral_catcher::transport(std::size_t n) {
  std::lock_guard lock(m_mutex);
  return n < m_transports.size() ? m_transports[n] : nullptr;
}

// Only counts. The lists keep their entries, so a test can still try the transport of a peripheral
// that has gone.
void peripheral_catcher::onPeripheralRemoved(std::shared_ptr<IVppDevice>, std::uint16_t, std::uint16_t) {
  std::lock_guard lock(m_mutex);
  ++m_removed;
}

// `count` starts at 1. The lock is taken anew for each poll, so that an announcement can get in
// between two of them. Peripherals announced earlier count too.
std::shared_ptr<IVppDevice> peripheral_catcher::wait_for(std::size_t count) {
  std::shared_ptr<IVppDevice> found;
  hvx::testing::eventually([&] {
    std::lock_guard lock(m_mutex);
    if (m_added.size() >= count) found = m_added[count - 1];
    return found != nullptr;
  });
  return found;
}

std::size_t peripheral_catcher::removed() {
  std::lock_guard lock(m_mutex);
  return m_removed;
}

}  // namespace vortelpp::testing
