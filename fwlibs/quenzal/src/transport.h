// The library's one link to the headset: frames out with a command time-out, a receive thread
// that cuts incoming data into GAIA frames and hands each to the running phase, and an
// inactivity time-out, over the HID dongle or the Bluetooth RFCOMM link.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bluetooth_link.h"
#include "hid_dongle.h"
#include "timers.h"

namespace quenzal {

// What the running phase receives: the frame's first byte and the byte count of the whole read
// (which may exceed the frame); an error comes with no frame (a time-out) or a count of 0 or -1
// (a link that failed).
class frame_handler {
 public:
  virtual ~frame_handler() = default;
  virtual void trans_data_callback(const std::uint8_t* frame, int count) = 0;
  virtual void trans_notif_callback(const std::uint8_t* frame, int count) = 0;
  virtual void trans_error_callback(const std::uint8_t* frame, int count) = 0;
};

namespace link_type {
inline constexpr int none = 0, bluetooth = 1, dongle = 2;
}

class GaiaTransport {
 public:
  static constexpr int inactivity_seconds = 210;
  static constexpr std::size_t frame_buffer_size = 41;

  GaiaTransport(std::string name, std::string address);
  ~GaiaTransport();

  int open(int type);
  int send(const std::uint8_t* frame, std::size_t length, int timeout_seconds);
  int write_raw(const std::uint8_t* data, std::size_t length);
  // The phase's handlers; null for none. No handler of the previous phase runs once it returns
  // (unless it is called from that handler).
  void set_handlers(frame_handler* handler);
  void stop_receiving() { m_stop_receiving = true; }
  void check_dongle_connection();
  void pump_run_loop(bool long_slice);
  // Cancels the timers, closes the link and ends the receive thread.
  int close();
  int type() const { return m_type; }
  // True once the receive thread has ended.
  bool receive_ended() const { return m_receive_ended; }

  // For tests: one pass of the receive thread's work (1 handled, 2 earbuds gone, 3 empty, -1
  // failed, 0 stopped).
  int receive_once();
  // What the pass does with what it read, as receive_once gives it: a dongle's input report of
  // n bytes (at most hid_dongle::report_size are taken; a negative n is a failed read), or an
  // RFCOMM read of the link's buffer (laid out as BluetoothLink's: the bytes read and a zeroed
  // margin; null when nothing was read). The handlers run on the calling thread.
  int take_dongle_report(const std::uint8_t* report, int n);
  int take_link_read(const std::uint8_t* read, int count);

 private:
  void receive_thread();
  int take(const std::uint8_t* data, std::size_t begin, std::size_t limit, int count);
  void handle(const std::uint8_t* data, std::size_t begin, std::size_t limit, int count);
  void call(int kind, const std::uint8_t* frame, int count);
  // A Vortel packet passed over, at the start of a read or between two frames.
  void avoid_vortel(int length);
  void restart_inactivity_timer();
  void cancel_timers(bool command, bool inactivity, const char* command_text);
  void timed_out(const char* what);

  std::string m_name;
  std::string m_address;
  std::atomic<int> m_type{link_type::none};
  std::unique_ptr<hid_dongle> m_dongle;
  std::unique_ptr<BluetoothLink> m_link;

  std::recursive_mutex m_handler_mutex;  // held while a handler runs
  frame_handler* m_handler = nullptr;

  std::mutex m_timer_mutex;
  std::unique_ptr<repeating_timer> m_command_timer;
  std::unique_ptr<repeating_timer> m_inactivity_timer;

  // The GAIA bytes of the last dongle report, with a zeroed margin past its 41 bytes so that
  // handlers' fixed offsets stay inside it.
  std::uint8_t m_frame_buffer[frame_buffer_size + 64] = {};

  std::atomic<bool> m_stop_receiving{false};
  std::mutex m_start_mutex;
  std::condition_variable m_start_condition;
  bool m_started = false;
  bool m_closing = false;
  std::atomic<bool> m_receive_ended{false};
  std::thread m_receive_thread;
};

// The process's transport: created on demand, released by the driver.
std::shared_ptr<GaiaTransport> create_transport(const std::string& name, const std::string& address);
std::shared_ptr<GaiaTransport> current_transport();
void release_transport();

}  // namespace quenzal
