// Confirmed packets over the SOC interface. Every host data packet is answered by the dock's
// ACK or NACK on interrupt report 0x42, read by a polling thread (which sleeps until the dock
// sends a report) and handed to the sender
// through the handshake queue; the dock's data-ready notices go up to the session layer, which
// fetches the data (report 0x41) with receive() and has it acknowledged in report 0x40.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "blocking_queue.hpp"
#include "hid_access.hpp"
#include "timings.hpp"

namespace hvx::drosk {

// What the session layer needs of a transport.
class packet_transport {
 public:
  using notification = std::function<void(const bytes& report)>;
  virtual ~packet_transport() = default;
  virtual bool init(notification on_data_ready) = 0;
  virtual void stop() = 0;
  // The number of session bytes the dock acknowledged; 0 when the transfer failed.
  virtual int transfer(const bytes& session_bytes) = 0;
  // The number of session bytes fetched into `out`; 0 when nothing usable came.
  virtual std::uint16_t receive(bytes& out) = 0;
};

class transport_layer final : public packet_transport {
 public:
  static constexpr int transfer_attempts = 5;  // attempts that may end in a time-out
  // A NACK or a bad answer gives the attempts back, but only this often: a dock that NACKs
  // every packet must not hold the sender for ever.
  static constexpr int attempt_restores = 5;
  static constexpr int write_attempts = 5;
  static constexpr int read_attempts = 6;
  static constexpr int retries_logged = 5;
  static constexpr std::uint8_t host_hid_id = 0x01;
  static constexpr std::size_t poll_size = 7;
  static constexpr std::size_t fetch_size = 1025;

  transport_layer(hid_access* hid, timings t);
  ~transport_layer() override;

  bool init(notification on_data_ready) override;
  void stop() override;
  int transfer(const bytes& session_bytes) override;
  std::uint16_t receive(bytes& out) override;

  hid_outcome write_with_retries(int interface, const bytes& data);
  hid_outcome read_with_retries(int interface, bytes& buffer);

 private:
  template <typename Attempt>
  hid_outcome with_retries(int attempts, int first_count, const char* retry_format, const char* give_up_format,
                           Attempt attempt);
  std::optional<bytes> wait_for_ack();
  void poll_loop();
  void end_polling();
  void handle_interrupt(const bytes& report);
  void pause_polling();
  void resume_polling();

  hid_access* m_hid;
  timings m_timings;
  std::thread m_polling;
  notification m_notify;
  blocking_queue m_handshakes;
  // Held by a sender from its write to the dock's answer, so that two senders (the request
  // worker's chunks and the handler's session ACKs) never wait on the handshake queue together.
  std::mutex m_send_mutex;
  std::mutex m_pause_mutex;
  std::condition_variable m_pause_changed;
  int m_paused = 0;  // write or read sequences in progress
  std::atomic<bool> m_stop{false};
};

}  // namespace hvx::drosk
