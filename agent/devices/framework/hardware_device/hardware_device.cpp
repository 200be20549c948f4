// The transports' common base: reader thread, states and the gate on writes.
#include "hardware_device/hardware_device.hpp"

#include <string>
#include <utility>

#include "common/util/log.h"
#include "common/util/refused_start_retry.h"
#include "common/util/thread_start.h"

namespace hardware_device {

// Every transport's destructor runs its own deinit(), which joins the reader thread.
HardwareDevice::~HardwareDevice() = default;

bool HardwareDevice::init() {
  m_state = Initialized;
  m_writes.open();
  return true;
}

void HardwareDevice::deinit() {
  // Outside the lock, which a try under way waits for; no later wake asks again, the transport
  // being no longer reading.
  std::unique_ptr<hvx::util::timer_retry> retry;
  {
    std::lock_guard lock(m_reader_mutex);
    retry = std::move(m_reader_retry);
    m_reader_retry_done = true;
  }
  retry.reset();
  bool ended_idle = false;
  bool ended_closing = false;
  {
    std::lock_guard lock(m_reader_mutex);
    if (m_read_thread.joinable()) m_read_thread.join();
    ended_idle = m_reader_ended_idle.exchange(false);
    ended_closing = m_reader_ended_closing.exchange(false);
    m_reader_started_for_wake = false;
    m_wake_refusal_told = false;
  }
  // The reader that this closing ended says goodbye here, on the closing's thread, whose line
  // it is (an opening tried again holds its lines); so does one that had ended for want of
  // chunks, as a waiting one would.
  if ((ended_idle || ended_closing) && m_state == Disconnecting)
    hvx::util::log_info("[HardwareDevice] Exiting thread\n");
  m_reader_running = false;
  m_data_callback = nullptr;
  m_stop_callback = nullptr;
  m_state = Closed;
}

void HardwareDevice::start_reading(data_callback data, stop_callback stop) {
  if (m_state != Initialized) {
    hvx::util::log_error("[HardwareDevice] Connection not established!\n");
    return;
  }
  m_data_callback = std::move(data);
  m_stop_callback = std::move(stop);
  std::lock_guard lock(m_reader_mutex);
  // Reading before the thread starts, so the thread never sees Initialized; under the lock,
  // where wake_reader() looks at it, so that a chunk's wake that came before found the transport
  // not reading yet and left. One that has claimed the reader meanwhile and waits for the lock
  // finds the reader started here as the one it claimed.
  m_state = Reading;
  m_reader_started_for_wake = m_reader_running.exchange(true);
  // Only a reader that could not start takes the start back: one that started may have gone
  // quiet and ended already, which leaves the transport reading, its next chunk waking a reader.
  if (!start_reader()) {
    m_reader_started_for_wake = false;
    m_state = Initialized;
  }
}

// Under m_reader_mutex, once for each time m_reader_running went from false to true: the reader
// before, if any, has given up reading and is ending, so the join below waits for nothing more.
// False when the thread could not start; its refusal is told unless it was told at a try before
// (a retry of the owner's opening, or `retry` for the timer's tries after a wake's).
bool HardwareDevice::start_reader(bool retry) {
  if (m_read_thread.joinable()) m_read_thread.join();
  m_reader_ended_idle = false;
  std::string refusal;
  if (!hvx::util::try_start_thread(m_read_thread, [this] { read_thread(); }, &refusal)) {
    {
      std::lock_guard lock(m_refusal_mutex);
      m_reader_refusal = refusal;
    }
    m_reader_refusals.fetch_add(1);
    // The reports stay queued for the reader that the next one wakes.
    if (!retry && !hvx::util::refused_start_retry::under_way())
      hvx::util::log_error("[HardwareDevice] Unable to start the reader thread: %s\n", refusal.c_str());
    m_reader_running = false;
    return false;
  }
  return true;
}

void HardwareDevice::wake_reader() {
  if (m_reader_running.exchange(true)) return;  // the running reader will take the chunk
  std::lock_guard lock(m_reader_mutex);
  if (std::exchange(m_reader_started_for_wake, false)) return;  // start_reading started it
  if (m_state != Reading) {
    m_reader_running = false;
    return;
  }
  // A refusal is told once, by the first wake that meets it, and so is the start that ends it.
  if (start_reader(m_wake_refusal_told)) {
    tell_reader_had();
    return;
  }
  m_wake_refusal_told = true;
  start_reader_later();
}

void HardwareDevice::tell_reader_had() {
  if (std::exchange(m_wake_refusal_told, false))
    hvx::util::log_info("[HardwareDevice] The reader thread has started: the chunks that waited are read\n");
}

void HardwareDevice::start_reader_later() {
  if (!m_reader_retry_done) return;  // asked for already
  m_reader_retry_done = false;
  // A finished retry is past its last try: it is freed here without waiting for anything.
  m_reader_retry = std::make_unique<hvx::util::timer_retry>(hvx::util::thread_retry_period, [this] {
    std::lock_guard lock(m_reader_mutex);
    if (m_state != Reading || m_reader_running.exchange(true)) {
      // Not reading any more, or a chunk's wake has started a reader meanwhile.
      m_reader_retry_done = true;
      return true;
    }
    if (!start_reader(true)) return false;
    tell_reader_had();
    m_reader_retry_done = true;
    return true;
  });
}

bool HardwareDevice::write(const std::vector<std::uint8_t>& bytes) { return write_or_abandon(bytes, nullptr); }

bool HardwareDevice::write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
  const hvx::util::use_gate::pass under_way(m_writes);
  if (!under_way || m_state != Reading) {
    hvx::util::log_error("[HardwareDevice] Device is not ready for read and write\n");
    return false;
  }
  return writeInternalOrAbandon(bytes, abandoned);
}

void HardwareDevice::read_thread() {
  try {
    while (m_state != Disconnecting) {
      const int result = read();
      if (result == -1) break;
      if (result != read_idle) continue;
      // Nothing came for a while: end, unless a chunk came just now and no new reader took it.
      m_reader_running = false;
      if (!has_pending() || m_reader_running.exchange(true)) {
        // No lock here: whoever starts the next reader joins this one under the lock.
        m_reader_ended_idle = true;
        return;
      }
    }
  } catch (const std::exception& e) {
    hvx::util::log_error("[HardwareDevice] read failed: %s\n", e.what());
  }
  if (m_state == Disconnecting) {
    // Told by the deinit that joins it.
    m_reader_ended_closing = true;
    return;
  }
  hvx::util::log_error("[HardwareDevice] Error while read!\n");
  if (m_stop_callback) m_stop_callback();
}

}  // namespace hardware_device
