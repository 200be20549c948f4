// The controller: its construction, connection, command queue and shutdown.
#include "hid_controller_impl.hpp"

#include "library_logger.hpp"
#include "thread_start.hpp"

namespace hvx::drosk {

hid_controller_impl::hid_controller_impl(hid_controller_callbacks callbacks, std::unique_ptr<hid_api> api, timings t)
    : m_timings(t),
      m_callbacks(std::move(callbacks)),
      m_session(&m_transport, t),
      m_transport(&m_hid, t),
      m_hid(std::move(api), t),
      m_attributes(&m_hid, m_callbacks.on_attribute_changed, t) {
  library_logger::set(log_level::trace, m_callbacks.logger);
  log(log_level::info, "Using Library version : %s", library_version);
  // The HID worker started before this host's logger was the library's: a refused one was told
  // to the logger before, so it is told here again.
  if (!m_hid.running()) log_no_thread("for the HID requests", "every request of this connection fails");
}

hid_controller_impl::~hid_controller_impl() {
  {
    std::lock_guard lock(m_queue_mutex);
    m_running = false;
  }
  m_queue_changed.notify_all();
  m_attributes.cancel();  // a connect thread in the ready wait ends now, not after 90 s
  m_hid.abandon_transfers();  // and one that waits for the dock's answer ends now too
  {
    std::lock_guard lock(m_lifecycle_mutex);
    m_session.stop();
  }
  if (m_connect.joinable()) m_connect.join();
  if (m_worker.joinable()) m_worker.join();
  m_attributes.close();
}

void hid_controller_impl::connect() {
  if (m_connect.joinable()) {
    log(log_level::warning, "Already connecting; connect ignored");
    return;
  }
  // Without its thread (the system refused it) the connection fails at once, on the caller's
  // thread; the refusal's log line tells the host why.
  if (!start_thread(m_connect, "to connect", [this] { run_connect(); }) && m_callbacks.on_connect)
    m_callbacks.on_connect(result_code::connection_failed);
}

void hid_controller_impl::run_connect() {
  bool opened = m_attributes.open();
  // Shutdown may have begun meanwhile: it has stopped the session layer already, which must
  // not be started again, and the host no longer waits for an outcome.
  if (!m_running) return;
  if (!opened) {
    if (m_callbacks.on_connect) m_callbacks.on_connect(result_code::connection_failed);
    return;
  }
  int started = 0;
  {
    // Shutdown stops the session layer under the same mutex after clearing the running flag:
    // it either comes first, and nothing starts, or after, and stops what started.
    std::lock_guard lock(m_lifecycle_mutex);
    if (!m_running) return;
    started = m_session.init(m_callbacks);
  }
  if (!m_running) return;
  if (started != 0) {
    if (m_callbacks.on_connect) m_callbacks.on_connect(result_code::connection_failed);
    return;
  }
  {
    // The commands' worker first: a connection that could send nothing is no connection.
    std::lock_guard lock(m_queue_mutex);
    if (!m_running) return;
    start_thread(m_worker, "for the commands", [this] { run_requests(); });
  }
  if (!m_worker.joinable()) {
    {
      std::lock_guard lock(m_lifecycle_mutex);
      m_session.stop();
    }
    if (m_callbacks.on_connect) m_callbacks.on_connect(result_code::connection_failed);
    return;
  }
  if (m_callbacks.on_connect) m_callbacks.on_connect(result_code::connected);
}

std::uint32_t hid_controller_impl::next_request_id() {
  // Counted, never taken from a clock: ids never repeat within 2^32 - 1 commands, and 0 stays
  // the id of a refused command.
  if (++m_last_request_id == 0) ++m_last_request_id;
  return m_last_request_id;
}

std::uint32_t hid_controller_impl::send_command(const std::vector<std::uint8_t>& payload) {
  std::lock_guard lock(m_queue_mutex);
  if (m_queue.size() >= queue_limit) {
    log(log_level::error, "Queue full");
    if (m_callbacks.on_send_result) m_callbacks.on_send_result(0, result_code::failed);
    return 0;
  }
  std::uint32_t id = next_request_id();
  m_queue.push_back({id, payload});
  m_queue_changed.notify_one();
  return id;
}

void hid_controller_impl::run_requests() {
  while (true) {
    queued_command next;
    {
      std::unique_lock lock(m_queue_mutex);
      m_queue_changed.wait(lock, [&] { return !m_queue.empty() || !m_running; });
      if (!m_running) {
        m_queue.clear();
        return;
      }
      next = std::move(m_queue.front());
      m_queue.pop_front();
    }
    m_session.send(next.request_id, next.payload);
  }
}

std::optional<std::string> hid_controller_impl::get_attribute(attribute_key key) { return m_attributes.get(key); }

// The exported class forwards to the implementation; nothing it calls throws.

hid_controller::hid_controller(hid_controller_callbacks callbacks) {
  std::vector<std::string> ignored;
  timings t = timings::from_environment(ignored);
  m_impl = std::make_unique<hid_controller_impl>(std::move(callbacks), make_chosen_hid_api(), t);
  for (const auto& item : ignored) log(log_level::warning, "Ignoring the timing \"%s\" of %s", item.c_str(), timings_variable);
}

hid_controller::~hid_controller() = default;

void hid_controller::connect() { m_impl->connect(); }

std::uint32_t hid_controller::send_command(const std::vector<std::uint8_t>& payload) { return m_impl->send_command(payload); }

std::optional<std::string> hid_controller::get_attribute(attribute_key key) const { return m_impl->get_attribute(key); }

std::string hid_controller::get_library_version() { return library_version; }

}  // namespace hvx::drosk
