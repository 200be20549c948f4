// The HID transport and its platform part on the platform's HID layer.
#include "hardware_device/hid_device.hpp"

#include <cctype>
#include <cstdio>

#include "hardware_device/device_address.hpp"
#include "hardware_device/log_manager.hpp"

namespace hardware_device {

namespace util {

namespace {

std::mutex& service_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<hvx::platform::hid::hid_service>& chosen_service() {
  static std::shared_ptr<hvx::platform::hid::hid_service> service;
  return service;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The first usage pair of the node with that page and usage.
bool has_usage_pair(const hvx::platform::device_node& node, int usage_page, int usage) {
  auto pairs = node.properties.find("DeviceUsagePairs");
  if (pairs == node.properties.end() || !pairs->is_array()) return false;
  for (const auto& pair : *pairs) {
    if (!pair.is_object()) continue;
    auto page = pair.find("DeviceUsagePage");
    auto use = pair.find("DeviceUsage");
    if (page == pair.end() || !page->is_number_integer() || page->get<long long>() != usage_page) continue;
    if (use == pair.end() || !use->is_number_integer() || use->get<long long>() != usage) continue;
    return true;
  }
  return false;
}

bool serial_matches(const hvx::platform::device_node& node, const std::string& serial) {
  if (serial.empty()) return true;
  std::string own;
  if (get_string_property_value(node, "SerialNumber", own) && equal_ignoring_case(own, serial)) return true;
  // A device without a serial number is named by its location.
  int location = 0;
  if (!get_number_property_value(node, "LocationID", location)) return false;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(location));
  return equal_ignoring_case(hex, serial);
}

}  // namespace

std::shared_ptr<hvx::platform::hid::hid_service> hid_service() {
  std::lock_guard lock(service_mutex());
  if (!chosen_service()) chosen_service() = hvx::platform::hid::shared_hid_service();
  return chosen_service();
}

void set_hid_service(std::shared_ptr<hvx::platform::hid::hid_service> service) {
  std::lock_guard lock(service_mutex());
  chosen_service() = std::move(service);
}

bool get_number_property_value(const hvx::platform::device_node& node, const std::string& key, int& value) {
  auto it = node.properties.find(key);
  if (it == node.properties.end() || !it->is_number_integer()) return false;
  const long long number = it->get<long long>();
  // A registry number is read as 32 bits: location ids above 0x7FFFFFFF keep their bits.
  if (number < INT32_MIN || number > UINT32_MAX) return false;
  value = static_cast<int>(static_cast<std::uint32_t>(number));
  return true;
}

bool get_string_property_value(const hvx::platform::device_node& node, const std::string& key, std::string& value) {
  auto it = node.properties.find(key);
  if (it == node.properties.end() || !it->is_string()) return false;
  value = it->get<std::string>();
  return true;
}

std::string get_device_unique_path(const hvx::platform::device_node& node) {
  std::string transport;
  if (get_string_property_value(node, "Transport", transport) && transport == "BluetoothLowEnergy") {
    std::string unique;
    get_string_property_value(node, "PhysicalDeviceUniqueID", unique);
    return unique;
  }
  return node.path;
}

std::string get_native_id(int vid, int pid, int location, int usage_page, int usage) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x%04x%04x", static_cast<unsigned>(location), static_cast<unsigned>(vid),
                static_cast<unsigned>(pid));
  std::string id = text;
  if (usage_page > 0 && usage > 0) {
    std::snprintf(text, sizeof text, "%04x%04x", static_cast<unsigned>(usage_page), static_cast<unsigned>(usage));
    id += text;
  }
  return id;
}

std::string get_native_id(const hvx::platform::device_node& node) {
  int vid = 0, pid = 0, location = 0;
  if (!get_number_property_value(node, "VendorID", vid) && !get_number_property_value(node, "idVendor", vid)) return {};
  if (!get_number_property_value(node, "ProductID", pid) && !get_number_property_value(node, "idProduct", pid)) return {};
  if (!get_number_property_value(node, "LocationID", location) &&
      !get_number_property_value(node, "locationID", location)) {
    return {};
  }
  return get_native_id(vid, pid, location, -1, -1);
}

namespace {

// The HID devices present now, in the HID layer's order; false (logged) without a HID layer.
bool present_devices(std::vector<hvx::platform::device_node>& nodes) {
  auto hid = hid_service();
  if (!hid) {
    LogManager::log(LOG_SEVERITY_ERROR, "IOHIDManagerCreate failure\n");
    return false;
  }
  nodes = hid->devices();
  return true;
}

}  // namespace

bool find_device(int vid, int pid, int usage_page, int usage, const std::string& serial, std::string& path,
                 io_service_handle& service) {
  std::vector<hvx::platform::device_node> nodes;
  if (!present_devices(nodes)) return false;
  for (const auto& node : nodes) {
    int node_vid = -1, node_pid = -1;
    if (!get_number_property_value(node, "VendorID", node_vid) || node_vid != vid) continue;
    if (!get_number_property_value(node, "ProductID", node_pid) || node_pid != pid) continue;
    if (!has_usage_pair(node, usage_page, usage) || !serial_matches(node, serial)) continue;
    path = get_device_unique_path(node);
    service = io_service_handle(node);
    return true;
  }
  return false;
}

bool find_device(const std::string& path, int& vid, int& pid, int& usage_page, int& usage, std::string& serial,
                 io_service_handle& service) {
  std::vector<hvx::platform::device_node> nodes;
  if (!present_devices(nodes)) return false;
  for (const auto& node : nodes) {
    if (!equal_ignoring_case(get_device_unique_path(node), path)) continue;
    get_number_property_value(node, "VendorID", vid);
    get_number_property_value(node, "ProductID", pid);
    get_number_property_value(node, "PrimaryUsagePage", usage_page);
    get_number_property_value(node, "PrimaryUsage", usage);
    get_string_property_value(node, "SerialNumber", serial);
    service = io_service_handle(node);
    return true;
  }
  return false;
}

}  // namespace util

// ---- the platform part ----

std::unique_ptr<HIDDeviceOSX> HIDDeviceOSX::create(const io_service_handle& service) {
  std::unique_ptr<HIDDeviceOSX> device(new HIDDeviceOSX());
  if (!device->init(service)) return nullptr;
  return device;
}

bool HIDDeviceOSX::init(const io_service_handle& service) {
  const hvx::platform::device_node* node = service.node();
  m_name = node ? util::get_native_id(*node) : "";
  auto hid = util::hid_service();
  if (node == nullptr || !hid) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HIDDeviceOSX][%s] IOHIDDeviceCreate failed\n", m_name.c_str());
    return false;
  }
  hvx::platform::hid::hid_failure failure;
  auto device = hid->open(*node, failure);
  if (!device) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HIDDeviceOSX][%s] IOHIDDeviceOpen failed [%d]\n", m_name.c_str(),
                    hvx::kern_return::from_platform(failure.code));
    return false;
  }
  {
    std::lock_guard lock(m_device_mutex);
    m_device = std::move(device);
  }
  int max_input = 0;
  if (!util::get_number_property_value(*node, "MaxInputReportSize", max_input) || max_input == 0) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HIDDeviceOSX][%s] Failed to get kIOHIDMaxInputReportSizeKey\n",
                    m_name.c_str());
    return false;
  }
  std::lock_guard lock(m_device_mutex);
  m_device->start([this](std::vector<std::uint8_t> report) { push_input_report(std::move(report)); },
                  [this] { removal_callback(); });
  // A write holds only the device's lock, which the report path does not take, and the users'
  // data callbacks never write: a reply may reach its reader on the writing thread.
  m_device->deliver_on_writer(true);
  return true;
}

HIDDeviceOSX::~HIDDeviceOSX() { deinit(); }

void HIDDeviceOSX::push_input_report(std::vector<std::uint8_t> report) {
  std::unique_lock lock(m_queue_mutex);
  if (m_stopped) return;
  if (m_direct) {
    // Set once and never changed again; stop() waits for this delivery to end.
    const receiver& direct = m_direct;
    lock.unlock();
    direct(report);
    return;
  }
  m_queue.push_back(std::move(report));
  lock.unlock();
  m_queue_cv.notify_one();
}

bool HIDDeviceOSX::pop_input_report(std::vector<std::uint8_t>& report, const receiver& direct) {
  std::unique_lock lock(m_queue_mutex);
  // Every report queued so far has been handed out in order: the later ones go straight on.
  if (!m_stopped && m_queue.empty() && direct && !m_direct) m_direct = direct;
  m_queue_cv.wait(lock, [this] { return m_stopped || !m_queue.empty(); });
  if (m_stopped) return false;
  report = std::move(m_queue.front());
  m_queue.pop_front();
  return true;
}

bool HIDDeviceOSX::read(std::vector<std::uint8_t>& report, const receiver& direct) {
  return pop_input_report(report, direct);
}

bool HIDDeviceOSX::write(const std::vector<std::uint8_t>& report) {
  {
    std::lock_guard lock(m_queue_mutex);
    if (m_stopped) return false;
  }
  return write_report(report);
}

bool HIDDeviceOSX::write_report(const std::vector<std::uint8_t>& report) {
  if (report.empty()) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HIDDeviceOSX][%s] The write buffer is empty\n", m_name.c_str());
    return false;
  }
  std::lock_guard lock(m_device_mutex);
  if (!m_device) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HIDDeviceOSX][%s] Cannot write to disconnected device\n", m_name.c_str());
    return false;
  }
  // Report id 0 is no byte of the report; any other id is sent as its first byte.
  const std::uint8_t report_id = report[0];
  std::span<const std::uint8_t> data(report);
  if (report_id == 0) data = data.subspan(1);
  hvx::platform::hid::hid_failure failure;
  if (!m_device->set_output_report(report_id, data, failure)) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HIDDeviceOSX][%s] IOHIDDeviceSetReport failed [0x%x]\n", m_name.c_str(),
                    static_cast<unsigned>(hvx::kern_return::from_platform(failure.code)));
    return false;
  }
  return true;
}

void HIDDeviceOSX::removal_callback() {
  // On the HID layer's delivery thread, which may not stop its own connection: the device is
  // closed by whoever stops or destroys this part.
  {
    std::lock_guard lock(m_queue_mutex);
    m_stopped = true;
  }
  m_queue_cv.notify_all();
}

void HIDDeviceOSX::stop() {
  {
    std::lock_guard lock(m_queue_mutex);
    m_stopped = true;
  }
  m_queue_cv.notify_all();
  deinit();
}

void HIDDeviceOSX::deinit() {
  std::unique_ptr<hvx::platform::hid::hid_connection> device;
  {
    std::lock_guard lock(m_device_mutex);
    device = std::move(m_device);
  }
  // Stopped outside the lock: a delivery that is still running may wait for it.
  if (device) device->stop();
}

// ---- the transport ----

#ifndef HARDWARE_DEVICE_DONGLE_BUILD
HIDDevice::HIDDevice(int vid, int pid, int usage_page, int usage, const std::string& serial,
                     std::uint16_t max_write_len)
    : HardwareDevice(""), m_max_write_len(max_write_len) {
  m_vid = vid;
  m_pid = pid;
  m_usage_page = usage_page;
  m_usage = usage;
  m_serial_number = serial;
  find_by_identity();
}

std::uint16_t HIDDevice::max_write_len() const { return m_max_write_len; }
#else
HIDDevice::HIDDevice(int vid, int pid, int usage_page, int usage, const std::string& serial)
    : HardwareDevice("") {
  m_vid = vid;
  m_pid = pid;
  m_usage_page = usage_page;
  m_usage = usage;
  m_serial_number = serial;
  find_by_identity();
}

HIDDevice::HIDDevice(int vid, int pid, int usage_page, int usage, const std::string& serial, const std::string&)
    : HIDDevice(vid, pid, usage_page, usage, serial) {}

HIDDevice::HIDDevice(const std::string& path) : HardwareDevice("") {
  if (!util::find_device(path, m_vid, m_pid, m_usage_page, m_usage, m_serial_number, m_service)) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HIDDevice] Device not found [path: %s]\n", path.c_str());
    return;
  }
  m_path = path;
}

std::uint16_t HIDDevice::max_write_len() const { return 62; }
#endif

void HIDDevice::find_by_identity() {
  if (!util::find_device(m_vid, m_pid, m_usage_page, m_usage, m_serial_number, m_path, m_service)) {
    LogManager::log(LOG_SEVERITY_ERROR,
                    "[HIDDevice] Device not found [vid: %04x, pid: %04x, usage_page: %04x, usage: %04x, serial: %s]\n",
                    static_cast<unsigned>(m_vid), static_cast<unsigned>(m_pid), static_cast<unsigned>(m_usage_page),
                    static_cast<unsigned>(m_usage), m_serial_number.c_str());
  }
}

HIDDevice::~HIDDevice() {
  deinit();
  m_service.reset();
}

bool HIDDevice::init() {
  if (m_impl) return true;
  m_impl = HIDDeviceOSX::create(m_service);
  if (!m_impl) return false;
  return HardwareDevice::init();
}

void HIDDevice::deinit() {
  if (!m_impl) return;
  if (!expect_disconnection()) return;
  m_impl->stop();
  HardwareDevice::deinit();
  m_impl.reset();
}

bool HIDDevice::writeInternal(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > max_write_len()) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HIDDevice] Request size exceeds the max value!\n");
    return false;
  }
  return m_impl->write(bytes);
}

void HIDDevice::deliver(const std::vector<std::uint8_t>& report) {
  if (m_data_callback) m_data_callback(report);
}

int HIDDevice::read() {
  std::vector<std::uint8_t> report;
  // The reports that came before the reading began are handed out here; then the platform part
  // gives each one to the data callback on the HID layer's delivery thread, and this thread only
  // waits for the end of the reading (a stop or the device's removal). The callback is dropped
  // only after the platform part has stopped, which waits for a delivery under way.
  if (!m_impl->read(report, [this](const std::vector<std::uint8_t>& later) { deliver(later); })) {
#ifdef HARDWARE_DEVICE_DONGLE_BUILD
    if (halvo_variants() && m_state == Disconnecting) return -2;
#endif
    return -1;
  }
  deliver(report);
  return 0;
}

}  // namespace hardware_device
