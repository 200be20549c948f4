// Everything behind the exported controller: the dock's attributes and its packet transport on
// one HID worker, the queue of commands and the request worker that sends them one at a time,
// and the connect thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "device_attributes.hpp"
#include "drosk/hid_controller.hpp"
#include "hid_access.hpp"
#include "session_layer.hpp"
#include "thread_start.hpp"
#include "timings.hpp"
#include "transport_layer.hpp"

namespace hvx::drosk {

inline constexpr const char* library_version = "3.0.7";

class hid_controller_impl {
 public:
  static constexpr std::size_t queue_limit = 16;

  hid_controller_impl(hid_controller_callbacks callbacks, std::unique_ptr<hid_api> api, timings t);
  ~hid_controller_impl();

  void connect();
  std::uint32_t send_command(const std::vector<std::uint8_t>& payload);
  std::optional<std::string> get_attribute(attribute_key key);

 private:
  struct queued_command {
    std::uint32_t request_id;
    bytes payload;
  };

  void run_connect();
  void run_requests();
  std::uint32_t next_request_id();

  timings m_timings;
  hid_controller_callbacks m_callbacks;
  session_layer m_session;
  transport_layer m_transport;
  hid_access m_hid;
  device_attributes m_attributes;
  std::thread m_worker;
  std::thread m_connect;
  std::atomic<bool> m_running{true};
  std::deque<queued_command> m_queue;
  std::uint32_t m_last_request_id = 0;
  std::mutex m_queue_mutex;
  std::condition_variable m_queue_changed;
  std::mutex m_lifecycle_mutex;  // the session layer's start and stop
};

}  // namespace hvx::drosk
