// The transport layer's sender, fetcher and polling thread.
#include "transport_layer.hpp"

#include "library_logger.hpp"
#include "thread_start.hpp"
#include "transport_packet.hpp"

namespace hvx::drosk {

transport_layer::transport_layer(hid_access* hid, timings t) : m_hid(hid), m_timings(t) {}

transport_layer::~transport_layer() {
  m_handshakes.close();
  end_polling();
}

void transport_layer::end_polling() {
  m_stop = true;
  m_pause_changed.notify_all();
  if (!m_polling.joinable()) return;  // never started, or stopped already
  m_hid->wake_input_waits(SOC);
  m_polling.join();
}

bool transport_layer::init(notification on_data_ready) {
  m_notify = std::move(on_data_ready);
  int status = m_hid->open(SOC);
  if (status != status_ok) {
    log(log_level::error, "Failed to open SOC device : %d", status);
    return false;
  }
  return start_thread(m_polling, "to poll the SOC device", [this] { poll_loop(); });
}

void transport_layer::stop() {
  m_handshakes.close();
  end_polling();
  int status = m_hid->close(SOC);
  if (status != status_ok) log(log_level::error, "Failed to close SOC device : %d", status);
}

void transport_layer::poll_loop() {
  log(log_level::trace, "Started Interrupt polling");
  auto wait_while_paused = [this] {
    std::unique_lock lock(m_pause_mutex);
    m_pause_changed.wait(lock, [&] { return m_paused == 0 || m_stop; });
  };
  while (true) {
    wait_while_paused();
    if (m_stop) break;
    // Asleep until the dock sends something or the layer stops: an idle dock costs nothing.
    // The timed read below then finds the report at once.
    m_hid->wait_for_input(SOC);
    if (m_stop) break;
    wait_while_paused();  // a write or read sequence may have begun meanwhile
    bytes report(poll_size, 0);
    auto [status, count] = m_hid->poll(SOC, report);
    if (status == status_timeout) {
      if (m_stop) break;
      continue;
    }
    if (status != status_ok) {
      log(log_level::error, "Error in polling : %d", status);
      break;
    }
    if (m_stop) break;
    handle_interrupt(report);
    if (m_stop) break;
  }
  log(log_level::trace, "Stopped Interrupt polling");
}

void transport_layer::handle_interrupt(const bytes& report) {
  if (report.empty() || report[0] != report::dock_interrupt) return;
  if (transport_packet::is_ack(report) || transport_packet::is_nack(report)) {
    m_handshakes.push(report, m_timings.handshake_push);  // dropped when nobody takes it in time
    return;
  }
  if (!transport_packet::is_data_ready(report)) return;
  if (!transport_packet::is_valid(report)) {
    log(log_level::error, "CRC Mismatch in received interrupt packet, dropping...");
    return;
  }
  transport_packet notice = transport_packet::parse(report);
  log(log_level::trace, "Received valid Interrupt Packet");
  notice.log();
  if (m_notify) m_notify(report);
}

void transport_layer::pause_polling() {
  std::lock_guard lock(m_pause_mutex);
  ++m_paused;
  m_pause_changed.notify_all();
}

void transport_layer::resume_polling() {
  std::lock_guard lock(m_pause_mutex);
  --m_paused;
  m_pause_changed.notify_all();
}

template <typename Attempt>
hid_outcome transport_layer::with_retries(int attempts, int first_count, const char* retry_format, const char* give_up_format,
                                          Attempt attempt) {
  if (m_stop) return {status_stopped, 0};
  pause_polling();
  for (int left = first_count; left > first_count - attempts; --left) {
    hid_outcome r = attempt();
    if (r.first == status_ok) {
      resume_polling();
      return r;
    }
    log(log_level::warning, retry_format, r.first, left);
    if (m_stop) break;
  }
  log(log_level::error, give_up_format, retries_logged);
  resume_polling();
  return {status_io_error, 0};
}

hid_outcome transport_layer::write_with_retries(int interface, const bytes& data) {
  // The attempts left are counted 5 to 1.
  return with_retries(write_attempts, write_attempts, "Failed to write: %d, retrying.. (%d)", "Failed to write after %d retries",
                      [&] { return m_hid->write(interface, data); });
}

hid_outcome transport_layer::read_with_retries(int interface, bytes& buffer) {
  // Six attempts, counted 5 to 0.
  return with_retries(read_attempts, read_attempts - 1, "Failed to read: %d, retrying.. (%d)", "Failed to read after %d retries",
                      [&] { return m_hid->read(interface, buffer); });
}

std::optional<bytes> transport_layer::wait_for_ack() {
  log(log_level::trace, "Waiting for Transport ACK");
  auto answer = m_handshakes.pop(m_timings.transport_ack_wait);
  if (!answer) log(log_level::warning, "Timeout.. No ACK received!");
  return answer;
}

int transport_layer::transfer(const bytes& session_bytes) {
  if (session_bytes.empty()) return status_empty_buffer;
  transport_packet packet(report::host_packet, packet_status::data, host_hid_id, session_bytes);
  log(log_level::trace, "Initiating HID Transfer for %d bytes", static_cast<int>(session_bytes.size()));
  const bytes wire = packet.serialize();

  std::lock_guard sending(m_send_mutex);
  int attempts = transfer_attempts;
  int restores = 0;
  int delivered = 0;
  bool done = false;
  while (!done && attempts > 0 && !m_stop) {
    --attempts;
    auto [status, written] = write_with_retries(SOC, wire);
    if (status != status_ok || written == 0) break;
    auto answer = wait_for_ack();
    if (!answer) continue;
    transport_packet reply = transport_packet::parse(*answer);
    reply.log();
    bool good = false;
    if (transport_packet::is_nack(*answer)) {
      log(log_level::debug, "NACK packet received");
    } else if (transport_packet::is_valid(*answer) && transport_packet::is_stm_ack(reply, host_hid_id)) {
      good = true;
    } else {
      log(log_level::error, "CRC or HID-ID Mismatch in ACK");
    }
    if (good) {
      log(log_level::debug, "Got valid STM-ACK for the request sent");
      std::size_t size = wire.size() <= 1024 ? wire.size() : static_cast<std::size_t>(written);
      delivered = static_cast<int>(size) - static_cast<int>(transport_overhead);
      log(log_level::trace, "Transferred %d bytes successfully, out of which %d bytes data was sent", written, delivered);
      done = true;
      break;
    }
    if (restores == attempt_restores) {
      log(log_level::error, "Dock refused the packet %d times, giving up", attempt_restores + 1);
      break;
    }
    ++restores;
    attempts = transfer_attempts;
  }
  if (done) {
    log(log_level::trace, "Returning %d bytes to SessionLayer", delivered);
    return delivered;
  }
  log(log_level::warning, "Transfer failed, returning %d bytes to SessionLayer", 0);
  return 0;
}

std::uint16_t transport_layer::receive(bytes& out) {
  if (m_stop) return 0;
  bytes buffer(fetch_size, 0);
  buffer[0] = report::dock_packet;
  log(log_level::trace, "Sent input request");
  auto [status, count] = read_with_retries(SOC, buffer);
  if (status != status_ok || count == 0) return 0;
  if (transport_packet::is_valid(buffer)) {
    log(log_level::debug, "Valid Data packet received");
    transport_packet data = transport_packet::parse(buffer);
    data.log();
    transport_packet ack(report::host_packet, packet_status::ack, data.hid_id(), {});
    auto [written, n] = write_with_retries(SOC, ack.serialize());
    if (written != status_ok || n == 0) return 0;
    log(log_level::trace, "Sent ACK to STM");
    ack.log();
    out = data.payload();
    return data.length();
  }
  log(log_level::error, "Invalid Data packet received, CRC Mismatch");
  transport_packet nack(report::host_packet, packet_status::nack, buffer[2], {});
  log(log_level::trace, "Sending NACK");
  bytes wire = nack.serialize();
  nack.log();
  write_with_retries(SOC, wire);
  return 0;
}

}  // namespace hvx::drosk
