// The HID calls on the device bus, through the platform's HID layer: the nodes' usage pairs
// stand for hidapi's per-interface entries, GET_REPORT of an input report is the bus op
// hid_get_input, and a timed read takes the next input-report event from a queue, bounded as
// the kernel bounds a hidraw node's (the oldest report goes first); an input wait sleeps on
// that queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "common/util/thread_start.h"
#include "hid_api.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"
#include "thread_start.hpp"

namespace hvx::drosk {
namespace {

constexpr std::size_t input_queue_limit = 64;

// The library carries a device bus client of its own, whose connection it makes on first use
// (the first controller of the process). A connection whose reader thread the system refused is
// tried again only 250 ms later: until one is had, the dock is missing for want of a thread,
// not gone. Set when a try lacked its thread, cleared by a try that connected.
std::atomic<bool> bus_lacked_thread{false};

// The library's connection, noting whether a try to make it lacked its thread.
std::shared_ptr<platform::bus::client> reach_bus() {
  const util::thread_refusal_count refusals;
  auto client = platform::bus::client::shared();
  if (refusals.met()) {
    bus_lacked_thread = true;
  } else if (client) {
    bus_lacked_thread = false;
  }
  return client;
}

std::wstring widen(const std::string& text) {
  // UTF-8 to code points; a broken sequence gives U+FFFD for its first byte.
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    bool good = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    char32_t code = good ? (extra == 0 ? c : c & (0x3F >> extra)) : 0;
    for (int k = 1; good && k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      good = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    out.push_back(good ? static_cast<wchar_t>(code) : L'\xFFFD');
    i += good ? static_cast<std::size_t>(extra) + 1 : 1;
  }
  return out;
}

class bus_handle final : public hid_handle {
 public:
  explicit bus_handle(std::unique_ptr<platform::hid::hid_connection> connection) : m_connection(std::move(connection)) {
    const bool reading = m_connection->start(
        [this](std::vector<std::uint8_t> report) {
          {
            std::lock_guard lock(m_mutex);
            if (m_inputs.size() == input_queue_limit) m_inputs.pop_front();
            m_inputs.push_back(std::move(report));
          }
          m_arrived.notify_all();  // a timed read and an input wait may both be waiting
        },
        [this] {
          {
            std::lock_guard lock(m_mutex);
            m_gone = true;
          }
          m_arrived.notify_all();
        });
    // Without its reader the device answers nothing: it reads as gone, and the opening fails.
    if (!reading) m_gone = true;
  }
  ~bus_handle() override { m_connection->stop(); }

  int write(const std::uint8_t* data, std::size_t length) override {
    if (length == 0) return failed("no report id");
    std::uint8_t id = data[0];
    std::span<const std::uint8_t> report(id == 0 ? data + 1 : data, id == 0 ? length - 1 : length);
    platform::hid::hid_failure failure;
    if (!m_connection->set_output_report(id, report, failure, abandoned())) return failed(failure.text);
    return static_cast<int>(length);
  }

  int get_input_report(std::uint8_t* data, std::size_t length) override {
    if (length == 0) return failed("no report id");
    std::uint8_t id = data[0];
    std::size_t offset = id == 0 ? 1 : 0;
    std::vector<std::uint8_t> report;
    platform::hid::hid_failure failure;
    if (!m_connection->get_input_report(id, length - offset, report, failure, abandoned())) return failed(failure.text);
    std::memcpy(data + offset, report.data(), report.size());
    return static_cast<int>(report.size() + offset);
  }

  int read_timeout(std::uint8_t* data, std::size_t length, int milliseconds) override {
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_gone || !m_inputs.empty(); });
    if (m_inputs.empty()) {
      if (!m_gone) return 0;
      lock.unlock();
      return failed("the device is gone");
    }
    std::vector<std::uint8_t> report = std::move(m_inputs.front());
    m_inputs.pop_front();
    std::size_t n = std::min(length, report.size());
    std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
  }

  std::wstring error() override {
    std::lock_guard lock(m_mutex);
    return m_error;
  }

  bool wait_for_input() override {
    std::unique_lock lock(m_mutex);
    m_arrived.wait(lock, [&] { return m_woken || m_gone || !m_inputs.empty(); });
    return m_gone || !m_inputs.empty();
  }

  void wake_reader() override {
    {
      std::lock_guard lock(m_mutex);
      m_woken = true;
    }
    m_arrived.notify_all();
  }

  void abandon_transfers() override { m_abandoned = true; }

 private:
  platform::abandon_check abandoned() {
    return [this] { return m_abandoned.load(); };
  }

  int failed(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_error = widen(text);
    return -1;
  }

  std::unique_ptr<platform::hid::hid_connection> m_connection;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<std::vector<std::uint8_t>> m_inputs;
  bool m_gone = false;
  bool m_woken = false;
  std::atomic<bool> m_abandoned{false};
  std::wstring m_error;
};

class bus_api final : public hid_api {
 public:
  // `shared_bus`: the service reaches the bus through the library's own connection.
  bus_api(std::shared_ptr<platform::hid::hid_service> service, bool shared_bus)
      : m_service(std::move(service)), m_shared_bus(shared_bus) {}

  int init() override { return 0; }
  int exit() override { return 0; }

  std::vector<hid_entry> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override {
    std::vector<hid_entry> entries;
    if (m_shared_bus && !reach_bus()) {
      if (bus_lacked_thread) log_no_thread("for the device bus's reader", "no dock can be found until the bus is reached");
      return entries;
    }
    for (const auto& node : m_service->devices()) {
      const auto& p = node.properties;
      if (p.value("VendorID", -1) != vendor_id || p.value("ProductID", -1) != product_id) continue;
      auto pairs = p.find("DeviceUsagePairs");
      if (pairs == p.end() || !pairs->is_array()) continue;
      for (const auto& pair : *pairs) {
        hid_entry e;
        e.path = node.path;
        e.vendor_id = vendor_id;
        e.product_id = product_id;
        if (auto serial = p.find("SerialNumber"); serial != p.end() && serial->is_string())
          e.serial_number = widen(serial->get<std::string>());
        e.usage_page = static_cast<std::uint16_t>(pair.value("DeviceUsagePage", 0));
        e.usage = static_cast<std::uint16_t>(pair.value("DeviceUsage", 0));
        entries.push_back(std::move(e));
      }
    }
    return entries;
  }

  std::unique_ptr<hid_handle> open_path(const std::string& path) override {
    for (const auto& node : m_service->devices()) {
      if (node.path != path) continue;
      std::string error;
      auto connection = m_service->open(node, error);
      if (!connection) return failed(error);
      return std::make_unique<bus_handle>(std::move(connection));
    }
    return failed("no device at " + path);
  }

  std::wstring error() override {
    std::lock_guard lock(m_mutex);
    return m_error;
  }

 private:
  std::unique_ptr<hid_handle> failed(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_error = widen(text);
    return nullptr;
  }

  std::shared_ptr<platform::hid::hid_service> m_service;
  const bool m_shared_bus;
  std::mutex m_mutex;
  std::wstring m_error;
};

}  // namespace

std::unique_ptr<hid_api> make_bus_hid_api(std::shared_ptr<platform::hid::hid_service> service) {
  if (service) return std::make_unique<bus_api>(std::move(service), false);
  // The service's making is the library's first use of the bus: a refusal there is noted too.
  reach_bus();
  return std::make_unique<bus_api>(platform::hid::make_bus_hid_service(nullptr), true);
}

std::unique_ptr<hid_api> make_chosen_hid_api() {
  return platform::chosen_device_backend() == platform::device_backend::bus ? make_bus_hid_api() : make_native_hid_api();
}

}  // namespace hvx::drosk
