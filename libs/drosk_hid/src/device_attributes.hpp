// The dock's identity and state, read over its TDE interface: the system-on-chip ready wait,
// then serial number, STM firmware version, SoC Android version, colour and service provider.
// While the service provider is unknown, a polling thread watches for the dock's notice that it
// changed. Every exchange is one 41-byte request (0x28) and one 41-byte reply (0x29).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "drosk/hid_controller.hpp"
#include "hid_access.hpp"
#include "timings.hpp"

namespace hvx::drosk {

struct attribute_reply {
  int status = status_ok;  // a hid_status of a failed exchange, or 4 (no payload), 7 (bad length)
  std::string value;
};

namespace attribute_command {
inline constexpr std::uint16_t stm_fw_version = 0x01;
inline constexpr std::uint16_t serial_number = 0x16;
inline constexpr std::uint16_t soc_ready = 0x18;
inline constexpr std::uint16_t color = 0x19;
inline constexpr std::uint16_t service_provider = 0x1A;
inline constexpr std::uint16_t soc_android_version = 0x1B;
}  // namespace attribute_command

class device_attributes {
 public:
  static constexpr std::uint8_t request_report = 0x28;
  static constexpr std::uint8_t reply_report = 0x29;
  static constexpr std::uint8_t notice_report = 0x2A;
  static constexpr std::size_t report_size = 41;
  static constexpr std::size_t notice_size = 3;
  static constexpr int ready_attempts = 90;
  static constexpr int ready_failures = 3;
  static constexpr int status_no_payload = 4;
  static constexpr int status_bad_length = 7;

  device_attributes(hid_access* hid, std::function<void(attribute_key)> on_changed, timings t);
  ~device_attributes();
  device_attributes(const device_attributes&) = delete;
  device_attributes& operator=(const device_attributes&) = delete;

  attribute_reply get_attribute_from_device(std::uint16_t command_id);
  // Opens TDE, waits for the system-on-chip, reads every attribute and starts watching; false
  // on any failure (TDE then stays open until close()).
  bool open();
  std::optional<std::string> get(attribute_key key);
  // The controller is going away: a ready wait in progress ends at once, and the opening sends
  // no further request and waits for no further reply (status 11 from then on).
  void cancel();
  int close();

 private:
  bool wait_until_ready();
  int read_all();
  int read_service_provider();
  bool check_service_provider();
  void poll_notifications();
  void end_watch();
  void store(attribute_key key, std::string value);

  std::map<std::string, std::string> m_colors;
  hid_access* m_hid;
  std::map<int, std::string> m_table;
  std::thread m_polling;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_service_provider_known = true;
  std::atomic<bool> m_stopping{false};
  std::function<void(attribute_key)> m_on_changed;
  timings m_timings;
};

}  // namespace hvx::drosk
