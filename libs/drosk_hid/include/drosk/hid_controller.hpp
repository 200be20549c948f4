// The Drosk HID library's interface: one controller per dock, which connects to the dock's two
// HID interfaces, reads its attributes, sends JSON commands in acknowledged packets and reports
// every outcome through five callbacks, called on the library's own threads. The interface
// passes standard-library types, so the library and its host use the same standard library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define HVX_DROSK_EXPORT __attribute__((visibility("default")))

// The outcome of a connection or of one command.
enum class result_code : int {
  connected = 0,          // attributes read and transport started; commands are being sent
  connection_failed = 1,  // the dock could not be opened, was not ready or did not answer
  delivered = 2,          // every chunk of the command was acknowledged by the dock
  failed = 3,             // the queue was full, or the transfer failed
};

namespace hvx::drosk {

enum class attribute_key : int {
  serial_number = 0,
  stm_fw_version = 1,
  service_provider = 2,
  color = 3,
  soc_android_version = 4,
};

enum class log_level : int { trace = 0, debug = 1, info = 2, warning = 3, error = 4 };

// The dock's colour names by colour code (0, 1, 2) and the tags of the log levels (0 to 4).
constexpr std::string_view color_names[] = {"UNKNOWN", "WHITE", "GRAPHITE"};
constexpr std::string_view log_level_tags[] = {"TRC", "DBG", "INF", "WRN", "ERR"};

// How the library's log line begins that tells of one of its threads the system refused (a task
// limit reached): a connection that failed after such a line may well connect, with a new
// controller, once threads can be had.
constexpr std::string_view no_thread_text = "No thread ";

struct hid_controller_callbacks {
  std::function<void(result_code)> on_connect;
  std::function<void(std::uint32_t request_id, result_code)> on_send_result;
  std::function<void(const std::vector<std::uint8_t>& message)> on_receive;
  std::function<void(log_level, const std::string& text)> logger;
  std::function<void(attribute_key)> on_attribute_changed;
};

class hid_controller_impl;

class HVX_DROSK_EXPORT hid_controller {
 public:
  // Starts the library's HID worker and installs `callbacks.logger` as the process's library
  // log; touches no dock. The callbacks are copied.
  explicit hid_controller(hid_controller_callbacks callbacks);
  // Shuts the connection down; returns once every thread of the library it started has ended.
  // Must not be called from inside a callback.
  ~hid_controller();
  hid_controller(const hid_controller&) = delete;
  hid_controller& operator=(const hid_controller&) = delete;

  // Connects in the background, once per controller; the outcome comes through on_connect.
  void connect();
  // Queues a command; its outcome comes through on_send_result with the returned id. Returns 0,
  // after on_send_result(0, failed), when 16 commands are already waiting. An empty payload
  // gets an id and no outcome.
  std::uint32_t send_command(const std::vector<std::uint8_t>& payload);
  // The attribute as read while connecting (or again after the dock announced a change).
  std::optional<std::string> get_attribute(attribute_key key) const;

  static std::string get_library_version();

 private:
  std::unique_ptr<hid_controller_impl> m_impl;
};

}  // namespace hvx::drosk
