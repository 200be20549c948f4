// The HID transport of the dongle's DFU download: one HID interface of one USB device, picked
// by location, ids and usage among the platform's HID nodes, with its report sizes, reports set
// and fetched on request, and the input reports the device sends queued by the input thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fwupdaters/halvo_dongle/logger.h"
#include "platform/devices/device_node.hpp"
#include "platform/hid/hid_service.hpp"

namespace bk {

class HidEngine {
 public:
  enum InputThreadState { notRunning = 0, running = 1, ended = 2 };
  static constexpr std::uint32_t kAnyReport = 256;
  static constexpr std::size_t kMaxInterfaces = 16;

  explicit HidEngine(hvx::logger& log);
  ~HidEngine();
  HidEngine(const HidEngine&) = delete;
  HidEngine& operator=(const HidEngine&) = delete;

  // Opens the index-th interface at that location whose vendor, product, usage and usage page
  // match (0 for any of the last four). The interface is opened shared: the kernel's hidraw
  // has no exclusive open.
  bool open(std::uint32_t locationId, std::uint16_t idVendor, std::uint16_t idProduct, std::uint16_t usage,
            std::uint16_t usagePage, std::uint32_t index);
  void close();

  bool isOpen() const { return m_open; }
  bool isPresent() const { return m_present.load(); }

  bool getNumericProperty(std::int64_t& value, const std::string& key) const;
  std::uint16_t idVendor() const;
  std::uint16_t idProduct() const;
  std::uint16_t deviceReleaseNumber() const;
  std::uint32_t locationId() const;
  std::uint32_t maxInputReportSize() const { return m_max_input; }
  std::uint32_t maxOutputReportSize() const { return m_max_output; }
  std::uint32_t maxFeatureReportSize() const { return m_max_feature; }

  // The bytes start with the report id (for any id but 0).
  bool setReport(std::uint8_t reportId, const std::uint8_t* data, std::size_t length, bool feature);
  bool setReport(std::uint8_t reportId, const std::vector<std::uint8_t>& data, bool feature);
  bool getReport(std::uint8_t reportId, std::vector<std::uint8_t>& report, bool feature);
  // The oldest queued input report with that id (kAnyReport: any), waiting up to timeoutMs.
  bool asyncGetNextReport(std::uint32_t reportId, std::vector<std::uint8_t>& report, std::uint32_t timeoutMs);

  InputThreadState waitWhileInputThreadState(InputThreadState state);
  void setInputThreadState(InputThreadState state);

 private:
  struct QueuedReport {
    std::uint8_t id;
    std::vector<std::uint8_t> bytes;
  };
  bool fail(const std::string& text);
  bool readSize(const char* name, std::uint32_t& size);
  void inputReport(std::vector<std::uint8_t> report);
  void disconnected();

  hvx::logger& m_log;
  bool m_open = false;
  std::atomic<bool> m_present{false};
  std::shared_ptr<hvx::platform::hid::hid_service> m_service;
  std::optional<hvx::platform::device_node> m_node;
  std::unique_ptr<hvx::platform::hid::hid_connection> m_device;
  std::uint32_t m_max_input = 0, m_max_output = 0, m_max_feature = 0;
  std::mutex m_mutex;
  std::condition_variable m_state_changed;
  std::condition_variable m_queue_changed;
  InputThreadState m_state = notRunning;
  std::deque<QueuedReport> m_queue;
};

}  // namespace bk
