// The bytes on the wire: CRC-16/CCITT-FALSE, transport packets and session packets, against
// values written out by hand from the dock's packet tables.
#include <gtest/gtest.h>

#include <string>

#include "session_packet.hpp"
#include "transport_packet.hpp"

namespace hvx::drosk {
namespace {

bytes ascii(const std::string& s) { return bytes(s.begin(), s.end()); }

TEST(Crc16, CheckValues) {
  struct row { std::string text; std::uint16_t crc; };
  for (const row& r : {row{"123456789", 0x29B1}, row{"abc", 0x514A}, row{"", 0xFFFF}}) {
    bytes b = ascii(r.text);
    EXPECT_EQ(crc16_ccitt(b.data(), b.size()), r.crc) << r.text;
  }
}

TEST(TransportPacket, HostHandshakesAndDataPacketBytes) {
  EXPECT_EQ(transport_packet(0x40, 0x01, 0x01, {}).serialize(), (bytes{0x40, 0x01, 0x01, 0x00, 0x00, 0x44, 0xC5}));
  EXPECT_EQ(transport_packet(0x40, 0x03, 0x01, {}).serialize(), (bytes{0x40, 0x03, 0x01, 0x00, 0x00, 0x2C, 0x28}));
  // "123456789" behind the header 40 00 01 09 00: the CRC (python's binascii.crc_hqx) covers
  // 00 01 09 00 and the text.
  transport_packet data(0x40, 0x00, 0x01, ascii("123456789"));
  bytes wire = data.serialize();
  bytes expected{0x40, 0x00, 0x01, 0x09, 0x00, '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x7D, 0x60};
  EXPECT_EQ(wire, expected);
  EXPECT_EQ(data.crc(), 0x607D);
  // The report id is outside the CRC.
  EXPECT_EQ(transport_packet(0x42, 0x01, 0x01, {}).serialize(), (bytes{0x42, 0x01, 0x01, 0x00, 0x00, 0x44, 0xC5}));
}

TEST(TransportPacket, ValidityOfReceivedBuffers) {
  bytes ack{0x42, 0x01, 0x01, 0x00, 0x00, 0x44, 0xC5};
  EXPECT_TRUE(transport_packet::is_valid(ack));
  EXPECT_FALSE(transport_packet::is_valid(bytes(ack.begin(), ack.begin() + 6)));
  bytes broken = ack;
  broken[6] ^= 0x01;
  EXPECT_FALSE(transport_packet::is_valid(broken));

  // A 1025-byte fetch buffer holding a 16-byte payload: the tail after the CRC is ignored.
  bytes payload(16, 0x5A);
  bytes wire = transport_packet(0x41, 0x00, 0x01, payload).serialize();
  bytes buffer(1025, 0xEE);
  std::copy(wire.begin(), wire.end(), buffer.begin());
  EXPECT_TRUE(transport_packet::is_valid(buffer));
  transport_packet parsed = transport_packet::parse(buffer);
  EXPECT_EQ(parsed.report_id(), 0x41);
  EXPECT_EQ(parsed.hid_id(), 0x01);
  EXPECT_EQ(parsed.length(), 16);
  EXPECT_EQ(parsed.payload(), payload);
  EXPECT_EQ(parsed.crc(), buffer[21] | (buffer[22] << 8));

  // A length of 1019 cannot fit 1025 bytes.
  bytes too_long(1025, 0);
  too_long[0] = 0x41;
  too_long[3] = 1019 & 0xFF;
  too_long[4] = 1019 >> 8;
  EXPECT_FALSE(transport_packet::is_valid(too_long));
  // Parsing bytes too short for their length fills the header only.
  transport_packet header_only = transport_packet::parse({0x42, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00});
  EXPECT_EQ(header_only.length(), 5);
  EXPECT_TRUE(header_only.payload().empty());
  EXPECT_EQ(header_only.crc(), 0);
}

TEST(TransportPacket, HandshakeTestsOnInterruptReports) {
  struct row { bytes report; bool ack, nack, ready; };
  const row rows[] = {
      {{0x42, 0x01, 0x01, 0, 0, 0, 0}, true, false, false},
      {{0x42, 0x03, 0x01, 0, 0, 0, 0}, false, true, false},
      {{0x42, 0x04, 0x01, 0, 0, 0, 0}, false, false, true},
      {{0x42, 0x05, 0x01, 0, 0, 0, 0}, true, false, true},  // the transport tests ACK first
      {{0x42, 0x01, 0x01, 0, 0, 0}, false, false, false},   // not 7 bytes
  };
  for (const auto& r : rows) {
    EXPECT_EQ(transport_packet::is_ack(r.report), r.ack);
    EXPECT_EQ(transport_packet::is_nack(r.report), r.nack);
    EXPECT_EQ(transport_packet::is_data_ready(r.report), r.ready);
  }
  EXPECT_TRUE(transport_packet::is_stm_ack(transport_packet::parse({0x42, 0x01, 0x01, 0, 0, 0x44, 0xC5}), 0x01));
  EXPECT_FALSE(transport_packet::is_stm_ack(transport_packet::parse({0x42, 0x01, 0x02, 0, 0, 0, 0}), 0x01));
  EXPECT_FALSE(transport_packet::is_stm_ack(transport_packet::parse({0x42, 0x05, 0x01, 0, 0, 0, 0}), 0x01));
}

TEST(SessionPacket, HostAckAndDataChunkBytes) {
  session_header ack;
  ack.message_id = 0x0002;
  ack.message_type = 1;
  ack.ack_type = 0x01;
  ack.ack_id = 0x1234;
  ack.packet_num = 3;
  EXPECT_EQ(session_packet(ack, {}).serialize(), (bytes{0x02, 0x00, 0x01, 0x01, 0x34, 0x12, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));

  session_header data;
  data.message_id = 0x0ABC;
  data.message_type = 2;
  data.total_count = 1;
  data.current_num = 1;
  EXPECT_EQ(session_packet(data, {0x68, 0x69}).serialize(),
            (bytes{0xBC, 0x0A, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x68, 0x69}));
  EXPECT_EQ(session_packet(data, {}).serialize().size(), 12u);
}

TEST(SessionPacket, ParsingDataAndAcksAndRefusingShortBytes) {
  auto chunk = session_packet::parse({0xBC, 0x0A, 0x02, 0x03, 0, 0, 0, 0x02, 0, 0, 0, 0, 0x68, 0x69, 0x00});
  ASSERT_TRUE(chunk);
  EXPECT_FALSE(chunk->is_ack());
  EXPECT_EQ(chunk->message_id(), 0x0ABC);
  EXPECT_EQ(chunk->total_count(), 3u);
  EXPECT_EQ(chunk->number(), 2u);
  EXPECT_EQ(chunk->payload(), (bytes{0x68, 0x69, 0x00}));

  auto ack = session_packet::parse({0x01, 0x00, 0x01, 0x01, 0x34, 0x12, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00});
  ASSERT_TRUE(ack);
  EXPECT_TRUE(ack->is_ack());
  EXPECT_EQ(ack->ack_id(), 0x1234);
  EXPECT_EQ(ack->number(), 7u);
  EXPECT_TRUE(ack->payload().empty());

  EXPECT_FALSE(session_packet::parse({0x01, 0x00, 0x01, 0x01, 0x34, 0x12, 0x07, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(session_packet::parse({}));
}

}  // namespace
}  // namespace hvx::drosk
