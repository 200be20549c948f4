// Building, checking and reading transport packets.
#include "transport_packet.hpp"

#include "library_logger.hpp"

namespace hvx::drosk {

std::uint16_t crc16_ccitt(const std::uint8_t* data, std::size_t count) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

transport_packet::transport_packet(std::uint8_t report_id, std::uint8_t status, std::uint8_t hid_id, const bytes& payload)
    : m_report_id(report_id),
      m_status(status),
      m_hid_id(hid_id),
      m_length(static_cast<std::uint16_t>(payload.size())),
      m_payload(payload) {}

bytes transport_packet::serialize() {
  bytes out;
  out.reserve(m_payload.size() + transport_overhead);
  out.push_back(m_report_id);
  out.push_back(m_status);
  out.push_back(m_hid_id);
  out.push_back(static_cast<std::uint8_t>(m_length & 0xFF));
  out.push_back(static_cast<std::uint8_t>(m_length >> 8));
  out.insert(out.end(), m_payload.begin(), m_payload.begin() + m_length);
  m_crc = crc16_ccitt(out.data() + 1, out.size() - 1);
  out.push_back(static_cast<std::uint8_t>(m_crc & 0xFF));
  out.push_back(static_cast<std::uint8_t>(m_crc >> 8));
  return out;
}

namespace {

std::uint16_t u16_at(const bytes& data, std::size_t offset) {
  return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

}  // namespace

bool transport_packet::is_valid(const bytes& data) {
  if (data.size() < transport_overhead) return false;
  std::size_t length = u16_at(data, 3);
  if (data.size() < length + transport_overhead) return false;
  return crc16_ccitt(data.data() + 1, transport_header_size - 1 + length) == u16_at(data, transport_header_size + length);
}

transport_packet transport_packet::parse(const bytes& data) {
  transport_packet p;
  if (data.size() < transport_header_size) return p;
  p.m_report_id = data[0];
  p.m_status = data[1];
  p.m_hid_id = data[2];
  p.m_length = u16_at(data, 3);
  if (data.size() >= p.m_length + transport_overhead) {
    p.m_payload.assign(data.begin() + transport_header_size, data.begin() + transport_header_size + p.m_length);
    p.m_crc = u16_at(data, transport_header_size + p.m_length);
  }
  return p;
}

bool transport_packet::is_ack(const bytes& data) {
  return data.size() == handshake_size && (data[1] & packet_status::handshake_bit) && !(data[1] & packet_status::nack_bit);
}

bool transport_packet::is_nack(const bytes& data) {
  return data.size() == handshake_size && (data[1] & packet_status::handshake_bit) && (data[1] & packet_status::nack_bit);
}

bool transport_packet::is_data_ready(const bytes& data) {
  return data.size() == handshake_size && (data[1] & packet_status::data_ready_bit);
}

bool transport_packet::is_stm_ack(const transport_packet& packet, std::uint8_t expected_hid_id) {
  return packet.m_status == packet_status::ack && packet.m_hid_id == expected_hid_id;
}

void transport_packet::log() const {
  drosk::log(log_level::trace, "Report ID = 0x%02hhX, Status = 0x%02hhX, HID ID = 0x%02hhX, Length = 0x%04hX, CRC = 0x%04hX",
             m_report_id, m_status, m_hid_id, m_length, m_crc);
}

}  // namespace hvx::drosk
