// The headset's USB HID dongle: opened by vendor id, product id and serial (or found among the
// maker's dongles), written in output reports of up to 124 frame bytes, and read from a queue
// that the HID layer's input callback fills.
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

#include "platform/hid/hid_service.hpp"

namespace quenzal {

class hid_dongle {
 public:
  static constexpr std::size_t report_size = 41;
  // What read() returns besides a byte count.
  static constexpr int device_error = -1;
  static constexpr int stopped = -2;

  explicit hid_dongle(std::shared_ptr<hvx::platform::hid::hid_service> service = nullptr);
  ~hid_dongle();

  // Both ids non-zero: that device (with the serial when one is given and it does not start
  // with '0'); either id zero: the first of the maker's supported dongles.
  bool open(std::uint16_t vendor_id, std::uint16_t product_id, const std::optional<std::string>& serial);
  // One frame as output reports; false when a report was refused.
  bool write(const std::uint8_t* frame, std::size_t length);
  bool write_raw(const std::uint8_t* data, std::size_t length);
  // One input report (at most 41 bytes) into `buffer`: its length, device_error once the device
  // is gone, or stopped once stop() was called. Waits in slices of at most 100 ms.
  int read(std::uint8_t* buffer, std::size_t capacity);
  // Ends a read that waits, now and for every later read.
  void stop();
  void close();

 private:
  bool open_node(const hvx::platform::device_node& node);
  bool search();

  std::shared_ptr<hvx::platform::hid::hid_service> m_service;
  std::unique_ptr<hvx::platform::hid::hid_connection> m_connection;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<std::vector<std::uint8_t>> m_reports;
  bool m_gone = false;
  bool m_open = false;
  std::atomic<bool> m_stop{false};
};

}  // namespace quenzal
