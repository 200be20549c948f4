// One session packet, the payload of one transport data packet: a 12-byte header and, for a
// data chunk, up to 1006 bytes of its message. All multi-byte fields are little-endian.
//   data (type 2): message ID u16, type u8, total count u32, current num u32, reserved u8
//   ACK (type 1):  message ID u16, type u8, ack type u8, ack ID u16, packet num u32, 2 reserved
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hvx::drosk {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t session_header_size = 12;
inline constexpr std::size_t chunk_size = 1006;

namespace session_type {
inline constexpr std::uint8_t ack = 1;
inline constexpr std::uint8_t data = 2;
}  // namespace session_type

struct session_header {
  std::uint16_t message_id = 0;
  std::uint8_t message_type = 0;
  // ACK
  std::uint8_t ack_type = 0;
  std::uint16_t ack_id = 0;
  std::uint32_t packet_num = 0;
  // data (any type but ACK)
  std::uint32_t total_count = 0;
  std::uint32_t current_num = 0;
};

class session_packet {
 public:
  session_packet(const session_header& header, const bytes& payload);

  // The header laid out for the packet's type, then (for data) the payload.
  bytes serialize() const;
  // Nothing for fewer than 12 bytes: they are not a session packet.
  static std::optional<session_packet> parse(const bytes& data);

  std::uint16_t message_id() const { return m_header.message_id; }
  std::uint8_t message_type() const { return m_header.message_type; }
  bool is_ack() const { return m_header.message_type == session_type::ack; }
  std::uint16_t ack_id() const { return m_header.ack_id; }
  std::uint32_t total_count() const { return m_header.total_count; }
  // packet num of an ACK, current num of any other type
  std::uint32_t number() const { return is_ack() ? m_header.packet_num : m_header.current_num; }
  const bytes& payload() const { return m_payload; }

  void log() const;

 private:
  session_header m_header;
  bytes m_payload;
};

}  // namespace hvx::drosk
