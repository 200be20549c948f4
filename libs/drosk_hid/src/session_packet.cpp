// Laying out and reading session packets.
#include "session_packet.hpp"

#include "library_logger.hpp"

namespace hvx::drosk {
namespace {

void put16(bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

std::uint16_t get16(const bytes& in, std::size_t at) { return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8)); }

std::uint32_t get32(const bytes& in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | (static_cast<std::uint32_t>(in[at + 1]) << 8) |
         (static_cast<std::uint32_t>(in[at + 2]) << 16) | (static_cast<std::uint32_t>(in[at + 3]) << 24);
}

}  // namespace

session_packet::session_packet(const session_header& header, const bytes& payload) : m_header(header), m_payload(payload) {}

bytes session_packet::serialize() const {
  bytes out;
  out.reserve(session_header_size + m_payload.size());
  put16(out, m_header.message_id);
  out.push_back(m_header.message_type);
  if (is_ack()) {
    out.push_back(m_header.ack_type);
    put16(out, m_header.ack_id);
    put32(out, m_header.packet_num);
    out.push_back(0);
    out.push_back(0);
  } else {
    put32(out, m_header.total_count);
    put32(out, m_header.current_num);
    out.push_back(0);
    out.insert(out.end(), m_payload.begin(), m_payload.end());
  }
  return out;
}

std::optional<session_packet> session_packet::parse(const bytes& data) {
  if (data.size() < session_header_size) return std::nullopt;
  session_header h;
  h.message_id = get16(data, 0);
  h.message_type = data[2];
  if (h.message_type == session_type::ack) {
    h.ack_type = data[3];
    h.ack_id = get16(data, 4);
    h.packet_num = get32(data, 6);
  } else {
    h.total_count = get32(data, 3);
    h.current_num = get32(data, 7);
  }
  // An ACK has no payload; whatever follows its header is not looked at.
  bytes payload = h.message_type == session_type::ack ? bytes{} : bytes(data.begin() + session_header_size, data.end());
  return session_packet(h, payload);
}

void session_packet::log() const {
  drosk::log(log_level::trace, "Message ID = 0x%04hX, Message Type = 0x%02hhX", m_header.message_id, m_header.message_type);
  if (is_ack())
    drosk::log(log_level::trace, "Ack Type = 0x%02hhX, Ack ID = 0x%04hX, Packet Num = 0x%08X", m_header.ack_type,
               m_header.ack_id, m_header.packet_num);
  else if (m_header.message_type == session_type::data)
    drosk::log(log_level::trace, "Total count = 0x%08X, Current num = 0x%08X", m_header.total_count, m_header.current_num);
}

}  // namespace hvx::drosk
