// Chunking, session ACKs and reassembly.
#include "session_layer.hpp"

#include <algorithm>

#include "library_logger.hpp"

namespace hvx::drosk {

session_layer::session_layer(packet_transport* transport, timings t) : m_transport(transport), m_timings(t) {}

session_layer::~session_layer() {
  m_mailbox.close();
  std::lock_guard lock(m_handler_mutex);
  m_handler.reset();
}

int session_layer::init(const hid_controller_callbacks& callbacks) {
  m_callbacks = callbacks;
  // The handler is there before the transport starts: its polling thread may hand over a
  // notice at once.
  {
    std::lock_guard lock(m_handler_mutex);
    m_handler = std::make_unique<handler>(this);
    if (!m_handler->running()) {
      m_handler.reset();
      return 1;
    }
  }
  if (!m_transport->init([this](const bytes& report) { on_transport_notification(report); })) {
    log(log_level::debug, "Failed to initialize TL");
    std::lock_guard lock(m_handler_mutex);
    m_handler.reset();
    return 1;
  }
  return 0;
}

void session_layer::stop() {
  m_mailbox.close();  // a sender waiting for a session ACK stops waiting now
  m_transport->stop();
  std::lock_guard lock(m_handler_mutex);
  m_handler.reset();
}

int session_layer::send(std::uint32_t request_id, const bytes& message) {
  if (message.empty()) return status_empty_buffer;
  std::uint16_t message_id = m_next_message_id;
  // 1 to 0x7FFE and round again: 0 is never an id of ours.
  m_next_message_id = static_cast<std::uint16_t>(m_next_message_id % (message_id_limit - 1) + 1);
  bool delivered = transfer_message(message_id, message);
  if (m_callbacks.on_send_result)
    m_callbacks.on_send_result(request_id, delivered ? result_code::delivered : result_code::failed);
  return 0;
}

bool session_layer::transfer_message(std::uint16_t message_id, const bytes& message) {
  const std::size_t size = message.size();
  const auto total = static_cast<std::uint32_t>(size <= chunk_size ? 1 : (size + chunk_size - 1) / chunk_size);
  std::size_t offset = 0;
  std::size_t remaining = size;
  std::uint32_t current = 0;
  while (remaining > 0) {
    ++current;
    std::size_t n = std::min(remaining, chunk_size);
    session_header h;
    h.message_id = message_id;
    h.message_type = session_type::data;
    h.total_count = total;
    h.current_num = current;
    session_packet chunk(h, bytes(message.begin() + static_cast<long>(offset), message.begin() + static_cast<long>(offset + n)));
    log(log_level::info, "Initiating Session transfer for (%d/%d) packet", static_cast<int>(current), static_cast<int>(total));
    chunk.log();
    int sent = m_transport->transfer(chunk.serialize());
    if (sent < 1) {
      log(log_level::error, "error - %d", sent);
      return false;
    }
    int data_sent = sent - static_cast<int>(session_header_size);
    offset += static_cast<std::size_t>(data_sent);
    log(log_level::debug, "Transferred %d bytes successfully, out of which %d bytes data was sent (dataOffset = %d)", sent,
        data_sent, static_cast<int>(offset));
    log(log_level::debug, "Waiting for Session ACK");
    if (!wait_for_session_ack(message_id, current)) return false;
    remaining -= std::min(remaining, static_cast<std::size_t>(data_sent));
  }
  return true;
}

bool session_layer::wait_for_session_ack(std::uint16_t message_id, std::uint32_t current) {
  auto deadline = std::chrono::steady_clock::now() + m_timings.session_ack_wait;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto entry = m_mailbox.pop(std::max(left, std::chrono::milliseconds(0)));
    if (!entry) {
      log(log_level::error, "Timeout..No Session ACK received..!");
      return false;
    }
    auto ack = session_packet::parse(*entry);
    if (!ack) continue;  // the mailbox only takes whole packets
    ack->log();
    if (ack->ack_id() != message_id) {
      // A late ACK of an earlier message says nothing about this one.
      log(log_level::warning, "Dropping Session ACK of another message: Session_id = 0x%04hX & Packet_num = 0x%08X",
          ack->ack_id(), ack->number());
      continue;
    }
    if (ack->number() == current) {
      log(log_level::debug, "Session ACK received for sesson_id = 0x%04hX and packet_num = 0x%08hX", message_id,
          static_cast<std::uint16_t>(current));
      log(log_level::info, "One Session transfer Complete, count = 0x%08X", current);
      return true;
    }
    log(log_level::debug, "Session ACK received is incorrect");
    log(log_level::debug, "Expected - Session_id = 0x%04hX & Packet_num = 0x%08hX", message_id,
        static_cast<std::uint16_t>(current));
    log(log_level::debug, "Received - Session_id = 0x%04hX & Packet_num = 0x%08hX", ack->ack_id(),
        static_cast<std::uint16_t>(ack->number()));
    return false;
  }
}

void session_layer::on_transport_notification(const bytes& report) {
  std::lock_guard lock(m_handler_mutex);
  if (m_handler) m_handler->post(message(notice_message, 0, 0, std::chrono::milliseconds(0), report));
}

void session_layer::on_message(const message& m) {
  if (m.type == notice_message) receive_processing();
}

void session_layer::receive_processing() {
  bytes data;
  std::uint16_t n = m_transport->receive(data);
  log(log_level::trace, "Got %d bytes from Transport Layer", static_cast<int>(n));
  if (n == 0) return;
  auto packet = session_packet::parse(data);
  if (!packet) {
    log(log_level::warning, "Dropping a session packet of %d bytes, shorter than its header", static_cast<int>(data.size()));
    return;
  }
  if (packet->is_ack()) {
    log(log_level::trace, "Got Session ACK");
    m_mailbox.push(std::move(data), m_timings.mailbox_push);  // dropped when there is no room in time
    return;
  }
  packet->log();
  log(log_level::trace, "Sending Session ACK");
  session_header h;
  h.message_id = host_ack_message_id;
  h.message_type = session_type::ack;
  h.ack_type = host_ack_type;
  h.ack_id = packet->message_id();
  h.packet_num = packet->number();
  session_packet ack(h, {});
  ack.log();
  int sent = m_transport->transfer(ack.serialize());
  if (sent < 1) {
    log(log_level::error, "error - %d", sent);
    return;
  }
  reassemble(*packet);
}

void session_layer::drop_partial(const char* why) {
  if (m_rx_id)
    log(log_level::warning, "Dropping message 0x%04hX after chunk %u of %u: %s", *m_rx_id, m_rx_last, m_rx_total, why);
  m_rx_id.reset();
  m_rx_total = 0;
  m_rx_last = 0;
  m_buffer.clear();
}

void session_layer::reassemble(const session_packet& chunk) {
  const std::uint16_t id = chunk.message_id();
  const std::uint32_t total = chunk.total_count();
  const std::uint32_t number = chunk.number();
  if (total == 0 || number == 0 || number > total) {
    log(log_level::warning, "Dropping chunk %u of %u of message 0x%04hX: not a chunk of its message", number, total, id);
    drop_partial("a broken chunk came");
    return;
  }
  if (number == 1) {
    drop_partial("a new message began");
    m_rx_id = id;
    m_rx_total = total;
  } else if (m_rx_id && *m_rx_id == id && total == m_rx_total && number == m_rx_last) {
    // The dock offered the same chunk again (it missed our ACK): it is in the buffer already.
    log(log_level::debug, "Chunk %u of message 0x%04hX came again, ignored", number, id);
    return;
  } else if (!m_rx_id || *m_rx_id != id || total != m_rx_total || number != m_rx_last + 1) {
    log(log_level::warning, "Dropping chunk %u of %u of message 0x%04hX: out of sequence", number, total, id);
    drop_partial("a chunk came out of sequence");
    return;
  }
  if (m_buffer.size() + chunk.payload().size() > max_message_size) {
    drop_partial("it would pass 1 MiB");
    return;
  }
  m_buffer.insert(m_buffer.end(), chunk.payload().begin(), chunk.payload().end());
  m_rx_last = number;
  if (number == total) {
    bytes complete = std::move(m_buffer);
    m_rx_id.reset();
    m_rx_total = 0;
    m_rx_last = 0;
    m_buffer.clear();
    if (m_callbacks.on_receive) m_callbacks.on_receive(complete);
    log(log_level::info, "One Session transfer Complete");
  }
}

}  // namespace hvx::drosk
