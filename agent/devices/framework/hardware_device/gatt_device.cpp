// The GATT transport, its service owner and the peripheral delegate.
#include "hardware_device/gatt_device.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/util/log.h"
#include "common/util/strings.h"

namespace hardware_device {

namespace bt = hvx::platform::bluetooth;

namespace {
// UUID texts compare without regard to case.
bool same_uuid(const std::string& a, const std::string& b) { return hvx::util::to_lower(a) == hvx::util::to_lower(b); }
}  // namespace

gatt_identifiers::gatt_identifiers(std::uint64_t node) {
  char tail[32];
  std::snprintf(tail, sizeof tail, "-0000-1000-8000-%012llX", static_cast<unsigned long long>(node & 0xffffffffffffULL));
  service1 = std::string("00010000") + tail;
  characteristic1 = std::string("00010001") + tail;
  service2 = std::string("00050000") + tail;
  characteristic2 = std::string("00050001") + tail;
}

PeripheralDelegate::PeripheralDelegate(std::string identifier, gatt_identifiers ids)
    : m_identifier(std::move(identifier)), m_ids(std::move(ids)) {}

// The central stops calling first, while a running call may still use it.
PeripheralDelegate::~PeripheralDelegate() {
  if (m_manager) m_manager->close();
  m_manager.reset();
}

bool PeripheralDelegate::is_data_characteristic(const std::string& uuid) const {
  return same_uuid(uuid, m_ids.characteristic1) || same_uuid(uuid, m_ids.characteristic2);
}

bt::gatt_central& PeripheralDelegate::central() {
  std::unique_lock lock(m_manager_mx);
  m_manager_cv.wait(lock, [this] { return m_manager_ready; });
  return *m_manager;
}

bool PeripheralDelegate::init_with_identifier(bt::bluetooth_system& system, const gatt_timings& timings) {
  {
    auto manager = system.make_central(*this);
    std::lock_guard lock(m_manager_mx);
    m_manager = std::move(manager);
    m_manager_ready = true;
  }
  m_manager_cv.notify_all();
  int polls = 0;
  while (m_manager->authorization_status() == bt::authorization::not_determined && polls < timings.authorization_polls) {
    std::this_thread::sleep_for(timings.authorization_poll);
    ++polls;
  }
  if (m_manager->authorization_status() == bt::authorization::not_determined) {
    hvx::util::log_info("[Gatt Service] authorization timeout!\n");
    return false;
  }
  {
    std::unique_lock lock(m_connection_mx);
    m_connection_cv.wait_for(lock, timings.connection_timeout, [this] { return m_notify_connection; });
    if (!m_notify_connection) {
      hvx::util::log_info("[Gatt Service] connection timeout!\n");
      return false;
    }
  }
  if (!m_connected) {
    hvx::util::log_info("[Gatt Service] connection failed!\n");
    return false;
  }
  return true;
}

void PeripheralDelegate::on_state(bt::central_state state) {
  if (state != bt::central_state::powered_on) {
    hvx::util::log_info("[Gatt Service] centralManagerDidUpdateState lost connection, state code: %d\n", static_cast<int>(state));
    lost_connection();
    return;
  }
  {
    std::lock_guard lock(m_peripheral_mx);
    if (m_connected || !m_peripheral.empty() || m_identifier.empty()) return;
  }
  auto peripherals = central().retrieve_connected_peripherals({m_ids.service1, m_ids.service2});
  for (const auto& p : peripherals) {
    if (p != m_identifier) continue;
    {
      std::lock_guard lock(m_peripheral_mx);
      m_peripheral = p;
    }
    central().connect(p);
    return;
  }
  hvx::util::log_info("[Gatt Service] centralManagerDidUpdateState peripheral not found, retrieved count: %d\n",
                      static_cast<int>(peripherals.size()));
}

void PeripheralDelegate::on_connected(const std::string& peripheral) {
  {
    std::lock_guard lock(m_peripheral_mx);
    if (peripheral != m_peripheral || peripheral != m_identifier) return;
  }
  central().discover_services(peripheral, {m_ids.service1, m_ids.service2});
}

void PeripheralDelegate::on_services(const std::string& peripheral, const std::vector<std::string>& services) {
  for (const auto& s : services) {
    if (same_uuid(s, m_ids.service1))
      central().discover_characteristics(peripheral, s, {m_ids.characteristic1});
    else if (same_uuid(s, m_ids.service2))
      central().discover_characteristics(peripheral, s, {m_ids.characteristic2});
  }
}

void PeripheralDelegate::on_characteristics(const std::string& peripheral, const std::string&,
                                            const std::vector<bt::characteristic_info>& characteristics) {
  std::string chosen;
  bool notifying = false;
  {
    std::lock_guard lock(m_peripheral_mx);
    if (m_connected || !m_characteristic.empty() || peripheral != m_peripheral) return;
    for (const auto& c : characteristics)
      if (is_data_characteristic(c.uuid)) {
        chosen = c.uuid;
        notifying = c.notifying;
        break;
      }
    if (chosen.empty()) return;
    m_characteristic = chosen;
  }
  if (!notifying) central().set_notify(peripheral, chosen, true);
  m_connected = true;
  std::lock_guard lock(m_connection_mx);
  m_notify_connection = true;
  m_connection_cv.notify_all();
}

void PeripheralDelegate::on_disconnected(const std::string& peripheral) {
  {
    std::lock_guard lock(m_peripheral_mx);
    if (peripheral != m_peripheral) return;
  }
  hvx::util::log_info("[Gatt Service] didDisconnectPeripheral lost connection!\n");
  lost_connection();
}

void PeripheralDelegate::on_connect_failed(const std::string& peripheral) {
  {
    std::lock_guard lock(m_peripheral_mx);
    if (peripheral != m_peripheral) return;
  }
  hvx::util::log_info("[Gatt Service] didFailToConnectPeripheral lost connection!\n");
  lost_connection();
}

void PeripheralDelegate::on_value(const std::string&, const std::string& characteristic, const std::vector<std::uint8_t>& value) {
  if (!is_data_characteristic(characteristic)) return;
  std::lock_guard lock(m_read_mx);
  if (!value.empty()) m_data.emplace_back(value.begin(), value.begin() + static_cast<long>(std::min(value.size(), max_value)));
  m_read_cv.notify_all();
}

void PeripheralDelegate::lost_connection() {
  {
    std::lock_guard lock(m_read_mx);
    m_data.clear();
    m_stop_reading = true;
  }
  m_read_cv.notify_all();
  std::lock_guard lock(m_connection_mx);
  m_notify_connection = true;
  m_connection_cv.notify_all();
}

std::size_t PeripheralDelegate::read_buffer(std::uint8_t* buffer, std::size_t length) {
  if (length == 0 || !buffer || !m_connected) {
    hvx::util::log_info("[Gatt Service] readBuffer parameters error!\n");
    return 0;
  }
  std::unique_lock lock(m_read_mx);
  while (true) {
    if (!m_data.empty()) {
      auto value = std::move(m_data.front());
      m_data.pop_front();
      std::size_t count = std::min(length, value.size());
      std::memcpy(buffer, value.data(), count);
      return count;
    }
    if (m_stop_reading) return 0;
    m_read_cv.wait(lock);
  }
}

bool PeripheralDelegate::write_buffer(const std::uint8_t* data, std::size_t length,
                                      const IHardwareDevice::abandon_check& abandoned) {
  if (length < 1 || length > max_value || !data || !m_connected) {
    hvx::util::log_info("[Gatt Service] writeBuffer parameters error!\n");
    return false;
  }
  std::string peripheral, characteristic;
  {
    std::lock_guard lock(m_peripheral_mx);
    peripheral = m_peripheral;
    characteristic = m_characteristic;
  }
  if (peripheral.empty() || characteristic.empty()) {
    hvx::util::log_info("[Gatt Service] writeBuffer not ready!\n");
    return false;
  }
  central().write_without_response(peripheral, characteristic, std::span<const std::uint8_t>(data, length), abandoned);
  return true;
}

void PeripheralDelegate::stop_reading() {
  m_connected = false;
  lost_connection();
}

std::unique_ptr<GattService> GattService::Create(const std::string& identifier, bt::bluetooth_system& system,
                                                 const gatt_identifiers& ids, const gatt_timings& timings) {
  bool ascii = std::all_of(identifier.begin(), identifier.end(), [](unsigned char c) { return c < 0x80; });
  if (!ascii) return nullptr;
  auto delegate = std::make_unique<PeripheralDelegate>(identifier, ids);
  if (!delegate->init_with_identifier(system, timings)) return nullptr;
  std::unique_ptr<GattService> service(new GattService());
  service->m_delegate = std::move(delegate);
  return service;
}

GattDevice::GattDevice(const std::string& path, const std::string& serial_number, int vid, int pid)
    : GattDevice(path, serial_number, vid, pid, nullptr) {}

GattDevice::GattDevice(const std::string& path, const std::string& serial_number, int vid, int pid,
                       std::shared_ptr<bt::bluetooth_system> system, gatt_identifiers ids, gatt_timings timings)
    : HardwareDevice(path), m_system(std::move(system)), m_ids(std::move(ids)), m_timings(timings) {
  m_serial_number = serial_number;
  m_vid = vid;
  m_pid = pid;
}

GattDevice::~GattDevice() { deinit(); }

bool GattDevice::init() {
  if (m_service) return true;
  if (!m_system) m_system = bt::shared_bluetooth_system();
  m_service = GattService::Create(m_path, *m_system, m_ids, m_timings);
  if (!m_service) {
    hvx::util::log_error("[Gatt Device] Connection failed\n");
    return false;
  }
  hvx::util::log_info("[Gatt Device] Connection established\n");
  return HardwareDevice::init();
}

void GattDevice::deinit() {
  if (!m_service) return;
  if (!expect_disconnection()) return;
  m_service->StopReading();
  HardwareDevice::deinit();
  m_service.reset();
  hvx::util::log_info("[Gatt Device] Connection dropped\n");
}

int GattDevice::read() {
  std::uint8_t buffer[PeripheralDelegate::max_value];
  std::size_t n = m_service->Read(buffer, sizeof buffer);
  if (n == 0) {
    hvx::util::log_error("[Gatt Device] Read failed\n");
    return -1;
  }
  m_data_callback(std::vector<std::uint8_t>(buffer, buffer + n));
  return 0;
}

bool GattDevice::writeInternal(const std::vector<std::uint8_t>& bytes) { return writeInternalOrAbandon(bytes, nullptr); }

bool GattDevice::writeInternalOrAbandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
  if (!m_service) return false;
  bool ok = m_service->Write(bytes.data(), bytes.size(), abandoned);
  if (!ok) hvx::util::log_error("[Gatt Device] Write failed\n");
  return ok;
}

}  // namespace hardware_device
