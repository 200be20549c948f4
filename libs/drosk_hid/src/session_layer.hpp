// Whole messages over the transport: an outgoing message goes as chunks of at most 1006 bytes,
// each waiting for the dock's session ACK; incoming chunks, fetched when the dock signals data,
// are acknowledged and joined, and a complete message goes to the host's on_receive. All
// receiving runs on the layer's handler thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "blocking_queue.hpp"
#include "drosk/hid_controller.hpp"
#include "handler.hpp"
#include "session_packet.hpp"
#include "timings.hpp"
#include "transport_layer.hpp"

namespace hvx::drosk {

class session_layer final : public handler_callback {
 public:
  static constexpr int notice_message = 1;
  static constexpr std::uint16_t host_ack_message_id = 0x0002;
  static constexpr std::uint8_t host_ack_type = 0x01;
  // Message ids count up from 1 and wrap below this.
  static constexpr std::uint16_t message_id_limit = 0x7FFF;
  // A dock message may not grow past this: its chunk count is the dock's to choose.
  static constexpr std::size_t max_message_size = 1 << 20;

  session_layer(packet_transport* transport, timings t);
  ~session_layer();
  session_layer(const session_layer&) = delete;
  session_layer& operator=(const session_layer&) = delete;

  // 0 when the transport started, 1 when it did not.
  int init(const hid_controller_callbacks& callbacks);
  // 4 for an empty message (nothing sent, no callback); else 0 once the transfer has ended and
  // its outcome has gone to on_send_result.
  int send(std::uint32_t request_id, const bytes& message);
  void stop();

  void on_transport_notification(const bytes& report);
  void on_message(const message& m) override;

 private:
  bool transfer_message(std::uint16_t message_id, const bytes& message);
  bool wait_for_session_ack(std::uint16_t message_id, std::uint32_t current);
  void receive_processing();
  void reassemble(const session_packet& chunk);
  void drop_partial(const char* why);

  packet_transport* m_transport;
  timings m_timings;
  hid_controller_callbacks m_callbacks;
  std::uint16_t m_next_message_id = 1;  // the request worker's alone
  blocking_queue m_mailbox;
  // Reassembly, on the handler thread only.
  bytes m_buffer;
  std::optional<std::uint16_t> m_rx_id;
  std::uint32_t m_rx_total = 0;
  std::uint32_t m_rx_last = 0;
  std::mutex m_handler_mutex;
  std::unique_ptr<handler> m_handler;  // last: its thread uses everything above
};

}  // namespace hvx::drosk
