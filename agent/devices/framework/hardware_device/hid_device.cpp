// The HID transport and its platform part.
#include "hardware_device/hid_device.hpp"

#include <atomic>

#include "detection/native_id.hpp"
#include "common/util/log.h"

namespace hardware_device {

namespace {
std::atomic<std::chrono::milliseconds::rep> reader_quiet_ms{1000};
}  // namespace

void set_hid_reader_quiet_time(std::chrono::milliseconds quiet) { reader_quiet_ms = quiet.count(); }

std::unique_ptr<HIDDevicePlatform> HIDDevicePlatform::create(const device_detection::io_service_handle& service,
                                                             hvx::platform::hid::hid_service& hid,
                                                             std::function<void()> arrived) {
  std::unique_ptr<HIDDevicePlatform> device(new HIDDevicePlatform());
  device->m_arrived = std::move(arrived);
  if (!device->init(service, hid)) return nullptr;
  return device;
}

bool HIDDevicePlatform::init(const device_detection::io_service_handle& service, hvx::platform::hid::hid_service& hid) {
  const hvx::platform::device_node* node = service.node();
  m_name = node ? device_detection::get_native_id(*node) : "";
  if (!node) {
    hvx::util::log_error("[HIDDeviceOSX][%s] IOHIDDeviceCreate failed\n", m_name.c_str());
    return false;
  }
  hvx::platform::hid::hid_failure failure;
  m_connection = hid.open(*node, failure);
  if (!m_connection) {
    hvx::util::log_error("[HIDDeviceOSX][%s] IOHIDDeviceOpen failed [%d]\n", m_name.c_str(), failure.code);
    hvx::util::log_info("[HIDDeviceOSX][%s] %s\n", m_name.c_str(), failure.text.c_str());
    return false;
  }
  if (device_detection::get_number_property_value(*node, "MaxInputReportSize", 0) == 0) {
    hvx::util::log_error("[HIDDeviceOSX][%s] Failed to get kIOHIDMaxInputReportSizeKey\n", m_name.c_str());
    return false;
  }
  if (!m_connection->start([this](std::vector<std::uint8_t> report) { push_input_report(std::move(report)); },
                           [] {})) {
    hvx::util::log_error("[HIDDeviceOSX][%s] IOHIDDeviceScheduleWithRunLoop failed\n", m_name.c_str());
    return false;
  }
  return true;
}

HIDDevicePlatform::~HIDDevicePlatform() {
  if (m_connection) m_connection->stop();
}

void HIDDevicePlatform::push_input_report(std::vector<std::uint8_t> report) {
  {
    std::lock_guard lock(m_reports_mutex);
    if (m_stopped) return;
    m_input_reports.push_back(std::move(report));
  }
  m_reports_cv.notify_one();
  if (m_arrived) m_arrived();
}

HIDDeviceImpl::read_result HIDDevicePlatform::read(std::vector<std::uint8_t>& report, std::chrono::milliseconds quiet) {
  std::unique_lock lock(m_reports_mutex);
  if (!m_reports_cv.wait_for(lock, quiet, [this] { return m_stopped || !m_input_reports.empty(); })) {
    return read_result::quiet;
  }
  if (m_stopped) return read_result::stopped;
  report = std::move(m_input_reports.front());
  m_input_reports.pop_front();
  return read_result::report;
}

bool HIDDevicePlatform::has_report() {
  std::lock_guard lock(m_reports_mutex);
  return !m_stopped && !m_input_reports.empty();
}

void HIDDevicePlatform::stop() {
  {
    std::lock_guard lock(m_reports_mutex);
    m_stopped = true;
    m_input_reports.clear();
  }
  m_reports_cv.notify_all();
  if (m_connection) m_connection->stop();
}

bool HIDDevicePlatform::write(const std::vector<std::uint8_t>& bytes) { return write(bytes, nullptr); }

bool HIDDevicePlatform::write(const std::vector<std::uint8_t>& bytes, const IHardwareDevice::abandon_check& abandoned) {
  {
    std::lock_guard lock(m_reports_mutex);
    if (m_stopped) return false;
  }
  return write_report(bytes, abandoned);
}

bool HIDDevicePlatform::write_report(const std::vector<std::uint8_t>& bytes,
                                     const IHardwareDevice::abandon_check& abandoned) {
  if (bytes.empty()) {
    hvx::util::log_error("[HIDDeviceOSX][%s] The write buffer is empty\n", m_name.c_str());
    return false;
  }
  // The first byte is the report id: id 0 goes out without it, any other id as part of the report.
  std::uint8_t report_id = bytes[0];
  std::span<const std::uint8_t> data(bytes);
  if (report_id == 0) data = data.subspan(1);
  hvx::platform::hid::hid_failure failure;
  if (!m_connection->set_output_report(report_id, data, failure, abandoned)) {
    if (abandoned && abandoned()) {
      hvx::util::log_info("[HIDDeviceOSX][%s] Output report given up: its owner no longer waits for the device\n",
                          m_name.c_str());
    } else {
      hvx::util::log_error("[HIDDeviceOSX][%s] IOHIDDeviceSetReport failed [0x%x]\n", m_name.c_str(),
                           static_cast<unsigned>(failure.code));
    }
    return false;
  }
  return true;
}

HIDDevice::HIDDevice(const device_detection::hid_info& info, unsigned short max_report_length)
    : HIDDevice(info, max_report_length, nullptr) {}

HIDDevice::HIDDevice(const device_detection::hid_info& info, unsigned short max_report_length,
                     std::shared_ptr<hvx::platform::hid::hid_service> hid)
    : HardwareDevice(info.path), m_max_report_length(max_report_length), m_io_service(info.service), m_hid(std::move(hid)) {
  m_vid = info.vendor_id;
  m_pid = info.product_id;
  m_usage_page = info.usage_page;
  m_usage = info.usage;
  m_serial_number = info.serial_number;
  m_native_id = info.native_id;
}

HIDDevice::~HIDDevice() { deinit(); }

bool HIDDevice::init() {
  if (m_impl) return true;
  if (!m_hid) m_hid = hvx::platform::hid::shared_hid_service();
  if (m_hid) m_impl = HIDDevicePlatform::create(m_io_service, *m_hid, [this] { wake_reader(); });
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

bool HIDDevice::writeInternal(const std::vector<std::uint8_t>& bytes) { return writeInternalOrAbandon(bytes, nullptr); }

bool HIDDevice::writeInternalOrAbandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
  if (bytes.size() > max_write_len()) {
    hvx::util::log_error("[HIDDevice] Request size exceeds the max value!");
    return false;
  }
  return m_impl->write(bytes, abandoned);
}

int HIDDevice::read() {
  std::vector<std::uint8_t> report;
  switch (m_impl->read(report, std::chrono::milliseconds(reader_quiet_ms.load()))) {
    case HIDDeviceImpl::read_result::stopped:
      return -1;
    case HIDDeviceImpl::read_result::quiet:
      return read_idle;
    case HIDDeviceImpl::read_result::report:
      break;
  }
  m_data_callback(report);
  return 0;
}

bool HIDDevice::has_pending() { return m_impl && m_impl->has_report(); }

}  // namespace hardware_device
