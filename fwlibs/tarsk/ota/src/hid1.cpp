// The dongle's HID link on platform/hid: a filter of vendor id, product id, serial number and
// report sizes with arrival and removal watches, framed commands and their acknowledgements.
#include <cstdio>

#include "common/util/fwu_clock.h"
#include "platform/hid/hid_service.hpp"
#include "tarsk/log.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {
namespace {

long long int_property(const hvx::platform::device_node& node, const char* key, long long fallback = -1) {
  auto it = node.properties.find(key);
  return it != node.properties.end() && it->is_number_integer() ? it->get<long long>() : fallback;
}

std::string text_property(const hvx::platform::device_node& node, const char* key) {
  auto it = node.properties.find(key);
  return it != node.properties.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

HID1::HID1() : vendorId(std::stoll(DongleIds::vendor, nullptr, 16)), productId(DongleIds::class_a[0]) {}

HID1::~HID1() { close(); }

void HID1::initUsb() {
  if (_isConnected) return;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
  }
  m_service = hvx::platform::hid::shared_hid_service();
  if (!m_service) return;
  long long pid = -1;
  try {
    std::size_t used = 0;
    pid = std::stoll(productId, &used, 16);
    if (used != productId.size()) pid = -1;
  } catch (const std::exception&) {
    pid = -1;  // matches no device
  }
  auto matches = [this, pid](const hvx::platform::device_node& n) {
    return pid >= 0 && int_property(n, "VendorID") == vendorId && int_property(n, "ProductID") == pid &&
           text_property(n, "SerialNumber") == serialNo && int_property(n, "MaxInputReportSize") == InputReportLength &&
           int_property(n, "MaxOutputReportSize") == OutputReportLength;
  };
  std::weak_ptr<HID1> weak = weak_from_this();
  auto watch = m_service->watch(
      [weak, matches](const hvx::platform::device_node& n) {
        auto self = weak.lock();
        if (self && matches(n)) self->try_open(n.path);
      },
      [weak](const hvx::platform::device_node& n) {
        auto self = weak.lock();
        if (!self) return;
        bool ours = false;
        {
          std::lock_guard lock(self->m_mutex);
          ours = n.path == self->m_device_path && self->_isConnected;
        }
        if (!ours) return;
        self->_isConnected = false;
        Log::write("Device removed");
        NotificationCenter::shared().post("deviceDisconnected");
      });
  for (const auto& n : m_service->devices())
    if (matches(n)) try_open(n.path);
  // The link's run loop: it serves the watches until the link is closed.
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return m_closed; });
  lock.unlock();
  watch.reset();
}

void HID1::try_open(const std::string& path) {
  if (_isConnected) return;
  hvx::platform::device_node node;
  for (const auto& n : m_service->devices())
    if (n.path == path) node = n;
  if (node.path.empty()) return;
  std::string error;
  auto device = m_service->open(node, error);
  if (!device) return;
  Log::write("Device IOHIDDeviceRef connected");
  std::weak_ptr<HID1> weak = weak_from_this();
  device->start([weak](std::vector<std::uint8_t> report) {
    if (auto self = weak.lock()) self->on_input_report(std::move(report));
  }, nullptr);
  // The dongle's acknowledgement of a write comes before the write's answer: it may reach
  // on_input_report on the writing thread, which holds only m_mutex, a lock the report path
  // never takes, and whose observers never write.
  device->deliver_on_writer(true);
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      device->stop();
      return;
    }
    m_device = std::move(device);
    m_device_path = path;
  }
  _isConnected = true;
}

void HID1::close() {
  std::unique_ptr<hvx::platform::hid::hid_connection> device;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    device = std::move(m_device);
  }
  m_cv.notify_all();
  _isConnected = false;
  if (device) device->stop();
}

void HID1::on_input_report(Bytes report) {
  if ((report.size() == 7 && report[0] == 0x02 && report[1] == 0x00) || (report.size() == 21 && report[0] == 0x22 && report[1] == 0xF1))
    return;
  NotificationCenter::shared().post("HIDDeviceDataReceived", report);
  if (report.size() >= 2 && report[0] == 0x01 && report[1] == 0x11) _rtk_ack.acknowledge();
  if (report.size() >= 3 && report[0] == 0x08 && report[1] == 0x80 && report[2] != 0x3D) _rtk_ack.acknowledge();
}

void HID1::send_output(ByteView buffer) {
  if (static_cast<long long>(buffer.size()) > OutputReportLength) {
    Log::write("output data count: " + std::to_string(buffer.size()) + " too large for USB output report: " +
               std::to_string(OutputReportLength));
    return;
  }
  if (buffer.empty()) return;
  Log::write("Sending output: (" + std::to_string(buffer.size()) + " bytes) =\n[" + hex_bytes(buffer) + "]");
  std::lock_guard lock(m_mutex);
  if (!m_device) return;
  std::string error;
  m_device->set_output_report(buffer[0], buffer, error);
}

void HID1::send_command(ByteView payload) {
  Bytes frame(_header.begin(), _header.end());
  const bool plain = _header.size() == 2 && _header[0] == 0x08 && _header[1] == 0x80;
  if (plain) {
    if (payload.size() > 255) return;
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
  } else {
    if (payload.size() > 250) return;
    frame.push_back(static_cast<std::uint8_t>(payload.size() + 5));
    for (std::uint8_t b : {std::uint8_t{0x00}, _featureIdx.load(), std::uint8_t{0x1F}, std::uint8_t{0x00}}) frame.push_back(b);
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  _rtk_ack.reset();
  _longwaitforforInput = payload.size() == 7 && (payload[6] == 0x30 || payload[6] == 0x35 || payload[6] == 0x39 || payload[6] == 0x3D);
  if (static_cast<long long>(frame.size()) < OutputReportLength) frame.resize(static_cast<std::size_t>(OutputReportLength), 0);
  send_output(frame);
  _rtk_ack.wait_for_ack(1000);
}

void HID1::set_bootloader(bool enter) {
  Bytes report{0x06, static_cast<std::uint8_t>(enter ? 0x01 : 0x08), 0x03, 0, 0, 0, 0, 0, 0};
  if (static_cast<long long>(report.size()) < OutputReportLength) report.resize(static_cast<std::size_t>(OutputReportLength), 0);
  const std::string name = enter ? "Enter_bootloader" : "Exit_bootloader";
  _rtk_ack.reset();
  Log::write(enter ? "Enter bootloader" : "Exit bootloader");
  send_output(report);
  _rtk_ack.wait_for_ack(2000);
  if (_rtk_ack.IS_OK) return;
  if (!_rtk_ack.IS_ACK) throw ZVError(ErrorKind::response_error, name + " : no_response");
  Log::write(name + " : response fail : ");
}

bool HID1::read_feature_reports() {
  if (!_isConnected) return false;
  for (;;) {
    Bytes report;
    {
      std::lock_guard lock(m_mutex);
      std::string error;
      if (!m_device || !m_device->get_feature_report(6, 64, report, error)) report.clear();
    }
    report.resize(64, 0);
    const std::size_t n = report[63];
    if (n > 0 && n < 64) {
      _inputzerocount = 3;
      if (_longwaitforforInput) sleep_ms(1000);
      NotificationCenter::shared().post("HIDDeviceDataReceived", Bytes(report.begin() + 1, report.begin() + 1 + static_cast<long>(std::min<std::size_t>(n, 62))));
      continue;
    }
    --_inputzerocount;
    if (_inputzerocount == 1 && _longwaitforforInput) sleep_ms(5000);
    if (_inputzerocount == 0) NotificationCenter::shared().post("HIDDeviceDataReceived", {});
    if (_inputzerocount <= 0) {
      Log::write("");
      _inputzerocount = 3;
      return true;
    }
  }
}

}  // namespace tarsk
