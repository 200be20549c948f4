// The phases of a version read or an update and the manager that runs one at a time. Each phase
// is a small state machine: a step sends the next request through the transport, the handlers
// that the transport calls advance the state and wake the phase's worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "gaia_frame.h"
#include "timers.h"
#include "transport.h"

namespace quenzal {

class GaiaPhaseManager;

class gaia_phase : public frame_handler {
 public:
  static constexpr int done_state = 255;
  static constexpr int final_sent_state = 254;
  static constexpr int long_timeout = 210;

  explicit gaia_phase(GaiaPhaseManager& manager) : m_manager(manager) {}
  ~gaia_phase() override;
  void start();
  void stop();

 protected:
  virtual const char* class_name() const = 0;
  virtual const char* end_line() const = 0;
  virtual void step() = 0;
  virtual void on_stop() {}
  virtual void worker_loop();
  // The three handlers log their entry line, then call these.
  virtual void on_response(const std::uint8_t* frame, int count) = 0;
  virtual void on_notification(const std::uint8_t* frame, int count) = 0;
  virtual void on_error(const std::uint8_t* frame, int count) = 0;

  void trans_data_callback(const std::uint8_t* frame, int count) override;
  void trans_notif_callback(const std::uint8_t* frame, int count) override;
  void trans_error_callback(const std::uint8_t* frame, int count) override;

  void wake();
  // Waits for a wake-up, at most `timeout` when one is given; false when it timed out.
  bool wait_wake(std::optional<std::chrono::seconds> timeout = std::nullopt);
  void complete(std::optional<int> code = std::nullopt);
  void send(gaia::frame_kind kind, std::uint16_t command, const gaia::bytes& payload, int timeout);
  void send_frame(const gaia::bytes& frame, int timeout);
  void dump_if_frame(const std::uint8_t* frame, int count);

  GaiaPhaseManager& m_manager;
  std::shared_ptr<GaiaTransport> m_transport;
  std::atomic<int> m_state{0};
  std::atomic<bool> m_stop{false};

 private:
  std::thread m_worker;
  std::mutex m_wake_mutex;
  std::condition_variable m_wake_condition;
  bool m_woken = false;
  std::atomic<bool> m_stopped{false};
};

class GaiaPhaseManager {
 public:
  void set_data_buffer(std::uint64_t image_size);
  std::uint64_t image_size() const { return m_image_size; }
  int run_phase(int number);
  void complete_phase(std::optional<int> code = std::nullopt);
  // The running phase's number, 0 when none.
  int current() const { return m_current; }

  // The two halves of run_phase, for the version read, which starts and waits itself.
  bool start_phase(int number);
  void wait_phase();
  void end_phase();
  int result() const { return m_result; }

 private:
  std::atomic<int> m_current{0};
  std::atomic<int> m_result{0};
  std::uint64_t m_image_size = 0;
  std::unique_ptr<gaia_phase> m_phase;
  std::mutex m_mutex;
  std::condition_variable m_completed;
  bool m_completion = false;
};

// A phase object of that number (1-5, 9), null for any other.
std::unique_ptr<gaia_phase> make_phase(int number, GaiaPhaseManager& manager);

// The process's phase manager: created on demand, released by the driver.
GaiaPhaseManager& phase_manager();
void release_phase_manager();

// The version line of a firmware version response (bytes 15-18, "%.02d" each).
std::string version_line(const std::uint8_t* frame, int count);

// The abort sequence of a failed update: abort request and upgrade disconnect, no waiting.
void run_abort_sequence();

// For tests and the data phase: one chunk frame as the data transfer sends it.
gaia::bytes data_chunk_frame(const std::uint8_t* chunk, std::size_t size, bool last);

}  // namespace quenzal
