#include "fwupdaters/halvo_dongle/hid_dfu/hid_engine.h"

#include <chrono>

#include "common/util/fwu_clock.h"
#include "hardware_device/device_address.hpp"
#include "hardware_device/hid_device.hpp"

namespace bk {
namespace {

bool number(const nlohmann::json& properties, const char* key, std::int64_t& value) {
  value = 0;
  auto it = properties.find(key);
  if (it == properties.end() || !it->is_number_integer()) return false;
  value = it->get<std::int64_t>();
  return true;
}

bool hasUsage(const nlohmann::json& properties, std::uint16_t usagePage, std::uint16_t usage) {
  if (usagePage == 0 && usage == 0) return true;
  auto pairs = properties.find("DeviceUsagePairs");
  if (pairs == properties.end() || !pairs->is_array()) return false;
  for (const auto& pair : *pairs) {
    std::int64_t page = 0, use = 0;
    if (!pair.is_object() || !number(pair, "DeviceUsagePage", page) || !number(pair, "DeviceUsage", use)) continue;
    if ((usagePage == 0 || page == usagePage) && (usage == 0 || use == usage)) return true;
  }
  return false;
}

bool matches(const hvx::platform::device_node& node, std::uint32_t locationId, std::uint16_t idVendor,
             std::uint16_t idProduct, std::uint16_t usage, std::uint16_t usagePage) {
  std::int64_t value = 0;
  if (!number(node.properties, "LocationID", value) || value != locationId) return false;
  if (idVendor != 0 && (!number(node.properties, "VendorID", value) || value != idVendor)) return false;
  if (idProduct != 0 && (!number(node.properties, "ProductID", value) || value != idProduct)) return false;
  return hasUsage(node.properties, usagePage, usage);
}

}  // namespace

HidEngine::HidEngine(hvx::logger& log) : m_log(log) {}

HidEngine::~HidEngine() { close(); }

bool HidEngine::fail(const std::string& text) {
  m_log.error() << "HidEngine::open: " << text << std::endl;
  return false;
}

bool HidEngine::readSize(const char* name, std::uint32_t& size) {
  std::int64_t value = 0;
  if (!number(m_node->properties, name, value)) return fail(std::string("missing ") + name + " property.");
  if (value < 0 || value >= 0x10000) return fail(std::string("invalid value of ") + name + ".");
  size = static_cast<std::uint32_t>(value);
  return true;
}

bool HidEngine::open(std::uint32_t locationId, std::uint16_t idVendor, std::uint16_t idProduct, std::uint16_t usage,
                     std::uint16_t usagePage, std::uint32_t index) {
  close();
  m_service = hardware_device::util::hid_service();
  if (!m_service) return fail("IOHIDManagerCreate failed.");
  std::vector<hvx::platform::device_node> found;
  for (auto& node : m_service->devices())
    if (matches(node, locationId, idVendor, idProduct, usage, usagePage)) found.push_back(std::move(node));

  const bool opened = [&] {
    if (found.empty()) return fail("IOHIDManagerCopyDevices failed.");
    if (found.size() > kMaxInterfaces) return fail("implausible number of HID interfaces present.");
    if (index >= found.size()) return fail("the requested instance does not exist.");
    m_node = found[index];
    hvx::platform::hid::hid_failure failure;
    m_device = m_service->open(*m_node, failure);
    if (!m_device)
      return fail("IOHIDDeviceOpen failed with error: " +
                  hvx::format_kern_return_code(hvx::kern_return::from_platform(failure.code)) + ".");
    if (!readSize("MaxInputReportSize", m_max_input) || !readSize("MaxOutputReportSize", m_max_output) ||
        !readSize("MaxFeatureReportSize", m_max_feature))
      return false;
    m_present = true;
    setInputThreadState(notRunning);
    // The connection's delivery thread is the input thread: it queues what the device sends
    // and learns that the device went away.
    m_device->start([this](std::vector<std::uint8_t> report) { inputReport(std::move(report)); },
                    [this] { disconnected(); });
    setInputThreadState(running);
    m_open = true;
    return true;
  }();
  if (!opened) close();
  return opened;
}

void HidEngine::close() {
  if (m_device) {
    m_device->stop();
    setInputThreadState(ended);
  }
  m_device.reset();
  m_node.reset();
  m_service.reset();
  setInputThreadState(notRunning);
  m_max_input = 0;
  m_open = false;
  m_present = false;
}

bool HidEngine::getNumericProperty(std::int64_t& value, const std::string& key) const {
  value = 0;
  return m_node && number(m_node->properties, key.c_str(), value);
}

namespace {
std::uint16_t below16(std::int64_t value, bool ok) {
  return ok && value >= 0 && value < 0x10000 ? static_cast<std::uint16_t>(value) : 0;
}
}  // namespace

std::uint16_t HidEngine::idVendor() const {
  std::int64_t v = 0;
  const bool ok = getNumericProperty(v, "VendorID");
  return below16(v, ok);
}
std::uint16_t HidEngine::idProduct() const {
  std::int64_t v = 0;
  const bool ok = getNumericProperty(v, "ProductID");
  return below16(v, ok);
}
std::uint16_t HidEngine::deviceReleaseNumber() const {
  std::int64_t v = 0;
  const bool ok = getNumericProperty(v, "VersionNumber");
  return below16(v, ok);
}
std::uint32_t HidEngine::locationId() const {
  std::int64_t v = 0;
  return getNumericProperty(v, "LocationID") && v >= 0 && v <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(v) : 0;
}

bool HidEngine::setReport(std::uint8_t reportId, const std::uint8_t* data, std::size_t length, bool feature) {
  if (!m_open || !m_present.load() || !m_device) return false;
  const std::span<const std::uint8_t> bytes(data, length);
  if (feature) {
    std::string error;
    return m_device->set_feature_report(reportId, bytes, error);
  }
  hvx::platform::hid::hid_failure failure;
  if (m_device->set_output_report(reportId, bytes, failure)) return true;
  if (hvx::kern_return::from_platform(failure.code) == hvx::kern_return::no_device) m_present = false;
  return false;
}

bool HidEngine::setReport(std::uint8_t reportId, const std::vector<std::uint8_t>& data, bool feature) {
  return setReport(reportId, data.data(), data.size(), feature);
}

bool HidEngine::getReport(std::uint8_t reportId, std::vector<std::uint8_t>& report, bool feature) {
  if (!m_open || !m_present.load() || !m_device) {
    m_log.error() << "HidEngine::getReport: Unexpected. HidEngine connection is closed." << std::endl;
    return false;
  }
  const std::size_t length = feature ? m_max_feature : m_max_input;
  std::vector<std::uint8_t> data;
  hvx::platform::hid::hid_failure failure;
  const bool ok = feature ? m_device->get_feature_report(reportId, length, data, failure)
                          : m_device->get_input_report(reportId, length, data, failure);
  if (!ok) {
    report.clear();
    // The call's own result: a device gone is no device, one that does not answer a time-out.
    m_log.error() << "HidEngine::getReport: IOHIDDeviceGetReport(reportType=" << (feature ? "Feature" : "Input")
                  << ", reportId=" << static_cast<unsigned>(reportId) << ", buf[" << length
                  << "]) failed with error: " << hvx::format_kern_return_code(hvx::kern_return::from_platform(failure.code))
                  << "." << std::endl;
    return false;
  }
  report = std::move(data);
  return true;
}

bool HidEngine::asyncGetNextReport(std::uint32_t reportId, std::vector<std::uint8_t>& report, std::uint32_t timeoutMs) {
  report.clear();
  if (!m_open || !m_present.load()) return false;
  const auto deadline = hvx::fwu::clock::deadline_after(std::chrono::milliseconds(timeoutMs));
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_state == running) {
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
      if (reportId == kAnyReport || it->id == reportId) {
        report = std::move(it->bytes);
        m_queue.erase(it);
        return true;
      }
    }
    if (m_queue_changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return false;
}

HidEngine::InputThreadState HidEngine::waitWhileInputThreadState(InputThreadState state) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_state_changed.wait(lock, [&] { return m_state != state; });
  return m_state;
}

void HidEngine::setInputThreadState(InputThreadState state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state = state;
  m_state_changed.notify_all();
  m_queue_changed.notify_all();
}

void HidEngine::inputReport(std::vector<std::uint8_t> report) {
  if (report.empty() || report.size() >= 0x10000) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::uint8_t id = report[0];
  m_queue.push_back({id, std::move(report)});
  m_queue_changed.notify_all();
}

void HidEngine::disconnected() { m_present = false; }

}  // namespace bk
