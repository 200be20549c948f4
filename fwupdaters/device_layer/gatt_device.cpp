// The updaters' GATT transport, its service owner and the peripheral delegate.
#include "hardware_device/gatt_device.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/util/fwu_clock.h"
#include "hardware_device/log_manager.hpp"

namespace hardware_device {

namespace bt = hvx::platform::bluetooth;

namespace {

// Carries device messages over a GATT data characteristic. GattDevice is the transport,
// GattService owns a PeripheralDelegate, and the delegate handles the Bluetooth central's events.
// Setup is a chain of those events: powered on, connect, services, characteristics, notifications
// on; the last step wakes init_with_identifier, which waits for it. Received values queue up until
// the reading thread takes them, while writes go straight to the central. A lost connection wakes
// both the reader and a setup still waiting. The manager, the chosen names, the queue and the
// setup flag each have a mutex.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool same_text(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

constexpr std::size_t address_length = 17;  // aa:bb:cc:dd:ee:ff
constexpr int authorization_polls = 30;
constexpr auto authorization_poll = std::chrono::seconds(1);
constexpr auto connection_timeout = std::chrono::seconds(1);

}  // namespace

gatt_identifiers::gatt_identifiers(std::uint64_t node) {
  char tail[32];
  // The low 48 bits of the node become the last twelve digits: node 1 gives service1 as
  // "00010000-0000-1000-8000-000000000001".
  std::snprintf(tail, sizeof tail, "-0000-1000-8000-%012llX", static_cast<unsigned long long>(node & 0xffffffffffffULL));
  service1 = std::string("00010000") + tail;
  characteristic1 = std::string("00010001") + tail;
  service2 = std::string("00050000") + tail;
  characteristic2 = std::string("00050001") + tail;
}

PeripheralDelegate::PeripheralDelegate(std::string identifier, logger log, gatt_identifiers ids)
    : m_identifier(upper(std::move(identifier))), m_logger(std::move(log)), m_ids(std::move(ids)) {}

PeripheralDelegate::~PeripheralDelegate() {
  // Closed here, before the members that the event handlers use are destroyed.
  if (m_manager) m_manager->close();
  m_manager.reset();
}

void PeripheralDelegate::say(const std::string& text) const {
  if (m_logger) m_logger(text);
}

bool PeripheralDelegate::is_data_characteristic(const std::string& uuid) const {
  return same_text(uuid, m_ids.characteristic1) || same_text(uuid, m_ids.characteristic2);
}

bool PeripheralDelegate::same_peripheral(const std::string& a) const { return same_text(a, m_identifier); }

bt::gatt_central& PeripheralDelegate::central() {
  std::unique_lock lock(m_manager_mx);
  // Events may arrive while make_central is still running, before m_manager is stored, so a
  // handler waits here for it. There is no time limit: handlers must run on another thread than
  // the one creating the central.
  m_manager_cv.wait(lock, [this] { return m_manager_ready; });
  return *m_manager;
}

bool PeripheralDelegate::init_with_identifier(bt::bluetooth_system& system) {
  {
    auto manager = system.make_central(*this);
    std::lock_guard lock(m_manager_mx);
    m_manager = std::move(manager);
    m_manager_ready = true;
  }
  m_manager_cv.notify_all();
  // An address is taken as the peripheral's identifier; any other text must name one of the
  // peripherals the system has connected.
  if (m_identifier.size() != address_length) {
    const auto known = m_manager->retrieve_connected_peripherals({m_ids.service1, m_ids.service2});
    if (std::none_of(known.begin(), known.end(), [this](const std::string& p) { return same_peripheral(p); })) {
      say("unrecognized peripheral identifier!");
      return false;
    }
  }
  // Up to 30 polls a second apart, ended early by any settled status. A refusal also passes on
  // from here and is left to the connection wait below.
  for (int poll = 0; poll < authorization_polls && m_manager->authorization_status() == bt::authorization::not_determined;
       ++poll)
    hvx::fwu::clock::sleep_for(authorization_poll);
  if (m_manager->authorization_status() == bt::authorization::not_determined) {
    say("authorization timeout!");
    return false;
  }
  std::unique_lock lock(m_connection_mx);
  // The flag is the condition, so a connection made before this wait began is not missed.
  if (!hvx::fwu::clock::wait_for(m_connection_cv, lock, connection_timeout, [this] { return m_notify_connection; })) {
    say("connection timeout!");
    return false;
  }
  // lost_connection raises the same flag, so waking up alone does not mean success.
  if (!m_connected) {
    say("connection failed!");
    return false;
  }
  return true;
}

void PeripheralDelegate::on_state(bt::central_state state) {
  if (state != bt::central_state::powered_on) {
    say("centralManagerDidUpdateState lost connection, state code: " + std::to_string(static_cast<int>(state)));
    lost_connection();
    return;
  }
  {
    std::lock_guard lock(m_peripheral_mx);
    // A repeated powered_on must not start a second connection.
    if (m_connected || !m_peripheral.empty() || m_identifier.empty()) return;
  }
  const auto peripherals = central().retrieve_connected_peripherals({m_ids.service1, m_ids.service2});
  for (const auto& p : peripherals) {
    if (!same_peripheral(p)) continue;
    {
      // Stored before connect, because on_connected ignores a peripheral that is not m_peripheral.
      // The lock ends with this block, so a handler can take it while connect runs.
      std::lock_guard lock(m_peripheral_mx);
      m_peripheral = p;
    }
    central().connect(p);
    return;
  }
  say("centralManagerDidUpdateState peripheral not found, retrieved count: " + std::to_string(peripherals.size()));
}

void PeripheralDelegate::on_connected(const std::string& peripheral) {
  {
    std::lock_guard lock(m_peripheral_mx);
    if (peripheral != m_peripheral || !same_peripheral(peripheral)) return;
  }
  central().discover_services(peripheral, {m_ids.service1, m_ids.service2});
}

void PeripheralDelegate::on_services(const std::string& peripheral, const std::vector<std::string>& services) {
  // Either service will do; each is asked only for its own data characteristic.
  for (const auto& s : services) {
    if (same_text(s, m_ids.service1))
      central().discover_characteristics(peripheral, s, {m_ids.characteristic1});
    else if (same_text(s, m_ids.service2))
      central().discover_characteristics(peripheral, s, {m_ids.characteristic2});
  }
}

void PeripheralDelegate::on_characteristics(const std::string& peripheral, const std::string&,
                                            const std::vector<bt::characteristic_info>& characteristics) {
  std::string chosen;
  bool notifying = false;
  {
    std::lock_guard lock(m_peripheral_mx);
    // When both services answer, the first usable characteristic stays and the later answer is
    // dropped here.
    if (m_connected || !m_characteristic.empty() || peripheral != m_peripheral) return;
    for (const auto& c : characteristics)
      if (is_data_characteristic(c.uuid)) {
        chosen = c.uuid;
        notifying = c.notifying;
        break;
      }
    if (chosen.empty()) return;
    // Set before m_connected turns true, since write_buffer needs the name as soon as it sees the
    // connection.
    m_characteristic = chosen;
  }
  if (!notifying) central().set_notify(peripheral, chosen, true);
  // Set before the flag is raised, because init_with_identifier reads it right after waking.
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
  say("didDisconnectPeripheral lost connection!");
  lost_connection();
}

void PeripheralDelegate::on_connect_failed(const std::string& peripheral) {
  {
    std::lock_guard lock(m_peripheral_mx);
    if (peripheral != m_peripheral) return;
  }
  say("didFailToConnectPeripheral lost connection!");
  lost_connection();
}

void PeripheralDelegate::on_value(const std::string&, const std::string& characteristic,
                                  const std::vector<std::uint8_t>& value) {
  if (!is_data_characteristic(characteristic)) return;
  std::lock_guard lock(m_read_mx);
  // Anything beyond max_value bytes is cut off, so a value fits the buffer that read_buffer copies
  // into.
  m_data.emplace_back(value.begin(), value.begin() + static_cast<long>(std::min(value.size(), max_value)));
  m_read_cv.notify_all();
}

void PeripheralDelegate::lost_connection() {
  {
    // Values not yet read are dropped, and the stop flag ends a read that waits on an empty queue.
    // The lock is released before m_connection_mx is taken, so the two are not held together here.
    std::lock_guard lock(m_read_mx);
    m_data.clear();
    m_stop_reading = true;
  }
  m_read_cv.notify_all();
  std::lock_guard lock(m_connection_mx);
  m_notify_connection = true;
  m_connection_cv.notify_all();
}

// The buffer must have room for max_value bytes. With no value to give, this blocks until one
// arrives or reading is stopped, and returns 0 after a stop.
std::size_t PeripheralDelegate::read_buffer(std::uint8_t* buffer) {
  if (!m_connected) {
    say("readBuffer parameters error!");
    return 0;
  }
  std::unique_lock lock(m_read_mx);
  m_read_cv.wait(lock, [this] { return !m_data.empty() || m_stop_reading; });
  if (m_data.empty()) return 0;
  // Moved out first, since pop_front destroys the element.
  const auto value = std::move(m_data.front());
  m_data.pop_front();
  std::memcpy(buffer, value.data(), value.size());
  return value.size();
}

bool PeripheralDelegate::write_buffer(const std::uint8_t* data, std::size_t length) {
  if (length < 1 || length > max_value || !data || !m_connected) {
    say("writeBuffer parameters error!");
    return false;
  }
  std::string peripheral, characteristic;
  {
    // The names are copied under the lock so that the central is called without it.
    std::lock_guard lock(m_peripheral_mx);
    peripheral = m_peripheral;
    characteristic = m_characteristic;
  }
  if (peripheral.empty() || characteristic.empty()) {
    say("writeBuffer not ready!");
    return false;
  }
  central().write_without_response(peripheral, characteristic, std::span<const std::uint8_t>(data, length));
  // The write asks for no response, so true means the bytes were handed to the central, not that
  // the device got them.
  return true;
}

void PeripheralDelegate::stop_reading() {
  // Cleared first, so new reads and writes are turned away while lost_connection wakes a reader
  // that is already waiting.
  m_connected = false;
  lost_connection();
}

std::unique_ptr<GattService> GattService::Create(const std::string& identifier, PeripheralDelegate::logger log,
                                                 bt::bluetooth_system& system) {
  std::string converted = identifier;
  // "AA:BB:CC:DD:EE:FF" becomes "aa-bb-cc-dd-ee-ff". It keeps its 17 characters, so the delegate
  // still takes it for an address, and the delegate's comparisons ignore case.
  if (converted.size() == address_length) {
    std::replace(converted.begin(), converted.end(), ':', '-');
    std::transform(converted.begin(), converted.end(), converted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  if (!std::all_of(converted.begin(), converted.end(), [](unsigned char c) { return c < 0x80; })) return nullptr;
  auto delegate = std::make_unique<PeripheralDelegate>(converted, std::move(log), gatt_identifiers());
  // On failure the delegate is destroyed on return, which closes its central.
  if (!delegate->init_with_identifier(system)) return nullptr;
  std::unique_ptr<GattService> service(new GattService());
  service->m_delegate = std::move(delegate);
  return service;
}

GattDevice::GattDevice(const std::string& path, const std::string& serial_number, int vid, int pid)
    : HardwareDevice(path) {
  m_serial_number = serial_number;
  m_vid = vid;
  m_pid = pid;
}

// Reading has to end here: the base destructor runs after m_service is gone, and the reading
// thread uses it.
GattDevice::~GattDevice() { deinit(); }

bool GattDevice::init() {
  if (m_service) return true;
  auto system = bt::shared_bluetooth_system();
  if (system)
    m_service = GattService::Create(
        m_path, [](const std::string& text) { LogManager::log(LOG_SEVERITY_INFO, "[Gatt Service] %s\n", text.c_str()); },
        *system);
  // Null both when there is no Bluetooth system and when the setup failed.
  if (!m_service) {
    LogManager::log(LOG_SEVERITY_ERROR, "[Gatt Device] Connection failed\n");
    return false;
  }
  LogManager::log(LOG_SEVERITY_INFO, "[Gatt Device] Connection established\n");
  return HardwareDevice::init();
}

void GattDevice::deinit() {
  if (!m_service) return;
  // When this refuses, the service stays in place and the device is not torn down.
  if (!expect_disconnection()) return;
  // The order matters: stopping wakes a blocked read, so the join in HardwareDevice::deinit can
  // finish, and only then may the service that thread reads from be released.
  m_service->StopReading();
  HardwareDevice::deinit();
  m_service.reset();
  LogManager::log(LOG_SEVERITY_INFO, "[Gatt Device] Connection dropped\n");
}

int GattDevice::read() {
  std::uint8_t buffer[PeripheralDelegate::max_value];
  const std::size_t n = m_service ? m_service->Read(buffer) : 0;
  if (n == 0) {
    LogManager::log(LOG_SEVERITY_ERROR, "[Gatt Device] Read failed\n");
    // -1 makes read_loop end the reading.
    return -1;
  }
  if (m_data_callback) m_data_callback(std::vector<std::uint8_t>(buffer, buffer + n));
  return 0;
}

bool GattDevice::writeInternal(const std::vector<std::uint8_t>& bytes) {
  if (!m_service) return false;
  const bool ok = m_service->Write(bytes.data(), bytes.size());
  if (!ok) LogManager::log(LOG_SEVERITY_ERROR, "[Gatt Device] Write failed\n");
  return ok;
}

}  // namespace hardware_device
