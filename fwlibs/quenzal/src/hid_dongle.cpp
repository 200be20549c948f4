// The HID dongle on the HID device layer.
#include "hid_dongle.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "gaia_frame.h"
#include "quenzal/quenzal_ids.h"
#include "state.h"

namespace quenzal {
namespace {

long long int_property(const hvx::platform::device_node& node, const char* key) {
  auto it = node.properties.find(key);
  return it != node.properties.end() && it->is_number_integer() ? it->get<long long>() : -1;
}

std::string text_property(const hvx::platform::device_node& node, const char* key) {
  auto it = node.properties.find(key);
  return it != node.properties.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

hid_dongle::hid_dongle(std::shared_ptr<hvx::platform::hid::hid_service> service)
    : m_service(service ? std::move(service) : hvx::platform::hid::shared_hid_service()) {}

hid_dongle::~hid_dongle() { close(); }

bool hid_dongle::open_node(const hvx::platform::device_node& node) {
  std::string error;
  auto connection = m_service->open(node, error);
  if (!connection) {
    debug_logf(2, "Unable to open dongle: %s", error.c_str());
    return false;
  }
  connection->start(
      [this](std::vector<std::uint8_t> report) {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(report));
        m_arrived.notify_all();
      },
      [this] {
        std::lock_guard lock(m_mutex);
        m_gone = true;
        m_arrived.notify_all();
      });
  m_connection = std::move(connection);
  std::lock_guard lock(m_mutex);
  m_open = true;
  return true;
}

bool hid_dongle::search() {
  std::vector<hvx::platform::device_node> makers;
  for (auto& node : m_service->devices())
    if (int_property(node, "VendorID") == ids::usb_vendor_id) makers.push_back(std::move(node));
  if (makers.empty()) {
    debug_log(2, "No tovalk dongles found\n");
    return false;
  }
  std::cout << "\tSearching for Available Dongle" << std::endl;
  for (const auto& node : makers) {
    const long long product = int_property(node, "ProductID");
    if (std::find(ids::dongle_product_ids.begin(), ids::dongle_product_ids.end(), product) !=
        ids::dongle_product_ids.end())
      return open_node(node);
  }
  return false;
}

bool hid_dongle::open(std::uint16_t vendor_id, std::uint16_t product_id, const std::optional<std::string>& serial) {
  if (!m_service) return false;
  if (vendor_id == 0 || product_id == 0) return search();
  // A serial that starts with '0', or none at all, opens the first device of the two ids.
  const bool by_serial = serial && !serial->empty() && (*serial)[0] != '0';
  for (const auto& node : m_service->devices()) {
    if (int_property(node, "VendorID") != vendor_id || int_property(node, "ProductID") != product_id) continue;
    if (by_serial && text_property(node, "SerialNumber") != *serial) continue;
    return open_node(node);
  }
  return false;
}

bool hid_dongle::write(const std::uint8_t* frame, std::size_t length) {
  bool all = true;
  for (const auto& report : gaia::dongle_reports(frame, length)) all = write_raw(report.data(), report.size()) && all;
  return all;
}

bool hid_dongle::write_raw(const std::uint8_t* data, std::size_t length) {
  if (!m_connection || length == 0) return false;
  std::string error;
  return m_connection->set_output_report(data[0], std::span<const std::uint8_t>(data, length), error);
}

int hid_dongle::read(std::uint8_t* buffer, std::size_t capacity) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_stop) return stopped;
    if (!m_reports.empty()) {
      auto report = std::move(m_reports.front());
      m_reports.pop_front();
      const std::size_t n = std::min({report.size(), capacity, report_size});
      std::memcpy(buffer, report.data(), n);
      return static_cast<int>(n);
    }
    if (m_gone || !m_open) return device_error;
    m_arrived.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void hid_dongle::stop() {
  std::lock_guard lock(m_mutex);
  m_stop = true;
  m_arrived.notify_all();
}

void hid_dongle::close() {
  stop();
  {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }
  if (m_connection) {
    m_connection->stop();
    m_connection.reset();
  }
}

}  // namespace quenzal
