// One transport packet in a HID report of the SOC interface: report id, status, HID ID, a
// little-endian length, the payload and a CRC-16/CCITT-FALSE over everything but the report id.
//   0x40 host to dock (output report): data packets, and the host's ACK and NACK
//   0x41 dock to host (input report fetched by GET_REPORT): data packets
//   0x42 dock to host (interrupt report of 7 bytes): the dock's ACK and NACK, data-ready notices
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvx::drosk {

using bytes = std::vector<std::uint8_t>;

namespace report {
inline constexpr std::uint8_t host_packet = 0x40;
inline constexpr std::uint8_t dock_packet = 0x41;
inline constexpr std::uint8_t dock_interrupt = 0x42;
}  // namespace report

namespace packet_status {
inline constexpr std::uint8_t data = 0x00;
inline constexpr std::uint8_t ack = 0x01;
inline constexpr std::uint8_t nack = 0x03;
inline constexpr std::uint8_t handshake_bit = 0x01;
inline constexpr std::uint8_t nack_bit = 0x02;
inline constexpr std::uint8_t data_ready_bit = 0x04;
}  // namespace packet_status

inline constexpr std::size_t transport_header_size = 5;
inline constexpr std::size_t transport_overhead = 7;  // header and CRC
inline constexpr std::size_t handshake_size = 7;

std::uint16_t crc16_ccitt(const std::uint8_t* data, std::size_t count);

class transport_packet {
 public:
  // Every caller builds the header from the payload it passes: length is the payload's size.
  transport_packet(std::uint8_t report_id, std::uint8_t status, std::uint8_t hid_id, const bytes& payload);

  // The packet's bytes; stores the computed CRC.
  bytes serialize();

  // A complete packet with a correct CRC within `data` (the whole buffer, for a fetched report).
  static bool is_valid(const bytes& data);
  // Header, payload and CRC from the bytes, which hold at least the header. Bytes too short for
  // their length field fill only the header (payload empty, CRC 0).
  static transport_packet parse(const bytes& data);

  // Tests of a raw 7-byte interrupt report (false for any other size); no CRC check.
  static bool is_ack(const bytes& data);
  static bool is_nack(const bytes& data);
  static bool is_data_ready(const bytes& data);
  static bool is_stm_ack(const transport_packet& packet, std::uint8_t expected_hid_id);

  std::uint8_t report_id() const { return m_report_id; }
  std::uint8_t status() const { return m_status; }
  std::uint8_t hid_id() const { return m_hid_id; }
  std::uint16_t length() const { return m_length; }
  std::uint16_t crc() const { return m_crc; }
  bytes payload() const { return m_payload; }

  void log() const;

 private:
  transport_packet() = default;
  std::uint8_t m_report_id = 0;
  std::uint8_t m_status = 0;
  std::uint8_t m_hid_id = 0;
  std::uint16_t m_length = 0;
  bytes m_payload;
  std::uint16_t m_crc = 0;
};

}  // namespace hvx::drosk
