// Packets, fragments, the CRC and the bridge framings, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/devices/vortel/protocol/bridge_transport.h"
#include "agent/devices/vortel/protocol/crc.h"
#include "agent/devices/vortel/protocol/packet_processor.h"
#include "log_watch.hpp"

namespace vortelpp {
namespace {

using bytes = std::vector<std::uint8_t>;
using messages = std::vector<bytes>;

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

// With no input the start value 0xFFFF comes back unchanged, and "123456789" gives 0x6F91, the
// published check value of CRC-16/MCRF4XX. That pins the reflected bit order and the absence of a
// final inversion.
TEST(VortelCrc, CheckValuesAndKnownFrames) {
  EXPECT_EQ(calcCRC16({}), 0xFFFF);
  EXPECT_EQ(calcCRC16(text_bytes("123456789")), 0x6F91);
  // The CRCs of a Bluetooth ping packet and of an SPP frame around a ping.
  EXPECT_EQ(calcCRC16({0x13, 0xA0, 0x04, 0x00, 0x00, 0x1C, 0x01}), 0xEE42);
  // One changed byte, 0x1D for 0x1C, gives another CRC. Both values return in the framing tests
  // with the low byte first: 0xEE42 as 42 EE and 0xF79A as 9A F7.
  EXPECT_EQ(calcCRC16({0x13, 0xA0, 0x04, 0x00, 0x00, 0x1D, 0x01}), 0xF79A);
}

// format_message works in place on the caller's buffer. USB puts the tag, high byte first, and the
// payload's length in front: the 4 counts the ping's own bytes, not the three of the header.
TEST(VortelPackets, OutgoingFramesPerTransport) {
  UsbPacketProcessor usb(0x5023);
  bytes ping{0x00, 0x00, 0x1D, 0x01};
  usb.format_message(ping);
  EXPECT_EQ(ping, (bytes{0x50, 0x23, 0x04, 0x00, 0x00, 0x1D, 0x01}));

  // Bluetooth uses the same header and then appends the CRC, which covers the header as well as
  // the payload.
  BtPacketProcessor bt(0x13A0);
  bytes bt_ping{0x00, 0x00, 0x1C, 0x01};
  bt.format_message(bt_ping);
  EXPECT_EQ(bt_ping, (bytes{0x13, 0xA0, 0x04, 0x00, 0x00, 0x1C, 0x01, 0x42, 0xEE}));

  BridgePacketProcessor bridge;
  bytes as_is{0x00, 0x07, 0x3D};
  bridge.format_message(as_is);
  EXPECT_EQ(as_is, (bytes{0x00, 0x07, 0x3D}));
}

// 300 is 0x12C, too large for the single length byte: 0x2C goes there and the 1 replaces the low
// nibble of the tag, so 0xA7 becomes 0xA1. The packet grows to 3 + 300 + 2 = 305 bytes.
TEST(VortelPackets, LongBluetoothFragmentCarriesTheLengthInTheTagNibble) {
  BtPacketProcessor bt(0x13A7);
  bytes fragment(300, 0x55);
  // A leading 0x00 makes the fragment a whole message. The assembly at the end of this test counts
  // on it to deliver one message from one packet.
  fragment[0] = 0x00;
  bt.format_message(fragment);
  ASSERT_EQ(fragment.size(), 305u);
  EXPECT_EQ(fragment[0], 0x13);
  EXPECT_EQ(fragment[1], 0xA1);  // tag AND 0xF0, then bits 11-8 of 300
  EXPECT_EQ(fragment[2], 0x2C);
  const std::uint16_t crc = calcCRC16(bytes(fragment.begin(), fragment.end() - 2));
  EXPECT_EQ(fragment[303], crc & 0xFF);
  EXPECT_EQ(fragment[304], crc >> 8);
  int length = 0;
  // The header must still be accepted although its low tag nibble now holds length bits and no
  // longer matches 0x13A7. The length reported is that of the whole packet, CRC included.
  EXPECT_TRUE(bt.parse_header(fragment, length));
  EXPECT_EQ(length, 305);
  EXPECT_EQ(bt.assemble_messages(fragment).size(), 1u);
}

TEST(VortelPackets, FactoryChoosesByBus) {
  using hardware_device::DeviceBus;
  EXPECT_NE(dynamic_cast<UsbPacketProcessor*>(PacketProcessorFactory::create(DeviceBus::USB, 1).get()), nullptr);
  EXPECT_NE(dynamic_cast<BtPacketProcessor*>(PacketProcessorFactory::create(DeviceBus::BLUETOOTH, 1).get()), nullptr);
  EXPECT_NE(dynamic_cast<BridgePacketProcessor*>(PacketProcessorFactory::create(DeviceBus::BRIDGE, 1).get()), nullptr);
  // A bus value outside the known ones gives null, which VppDevice::init checks for before it
  // starts any thread.
  EXPECT_EQ(PacketProcessorFactory::create(static_cast<DeviceBus>(7), 1), nullptr);
}

// Reads handed to a USB processor of tag 0x0111, one after the other, and the messages each read completes.
struct assembly_case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<bytes> reads;
  // One entry for each read, empty where the read completes nothing: the test indexes both vectors
  // with the same counter and does not compare their sizes.
  std::vector<messages> expected;
};

class UsbAssembly : public ::testing::TestWithParam<assembly_case> {};

TEST_P(UsbAssembly, JoinsPacketsAndFragments) {
  // One processor takes all the reads of a case, so what a read leaves unfinished carries over to
  // the next.
  UsbPacketProcessor usb(0x0111);
  const auto& c = GetParam();
  for (std::size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(usb.assemble_messages(c.reads[i]), c.expected[i]) << "read " << i;
}

// In these cases a payload that starts with 0x00 is a whole message, 0x01 opens one, 0x03
// continues it and 0x04 ends it. The joined message keeps the first fragment's leading byte and
// drops those of the later ones: 01 07 1D A1 A2, then B1 B2, then C1.
INSTANTIATE_TEST_SUITE_P(
    Reads, UsbAssembly,
    ::testing::Values(
        assembly_case{"packet_over_two_reads",
                      {{0x01, 0x11, 0x06, 0x00, 0x04, 0x0D}, {0x55, 0x50, 0x01, 0x00, 0x00}},
                      {{}, {{0x00, 0x04, 0x0D, 0x55, 0x50, 0x01}}}},
        // The second read holds exactly the bytes the packet lacks (an RFCOMM-style cut).
        assembly_case{"second_read_exactly_completes",
                      {{0x01, 0x11, 0x04, 0x00}, {0x04, 0x0D, 0x07}},
                      {{}, {{0x00, 0x04, 0x0D, 0x07}}}},
        assembly_case{"two_packets_in_one_read",
                      {{0x01, 0x11, 0x03, 0x00, 0x02, 0x0D, 0x01, 0x11, 0x04, 0x00, 0x03, 0x0D, 0x09}},
                      {{{0x00, 0x02, 0x0D}, {0x00, 0x03, 0x0D, 0x09}}}},
        // A read that ends with the first two bytes of a header loses them.
        assembly_case{"tail_shorter_than_a_header_is_lost",
                      {{0x01, 0x11, 0x03, 0x00, 0x02, 0x0D, 0x01, 0x11}, {0x03, 0x00, 0x05, 0x0D}},
                      {{{0x00, 0x02, 0x0D}}, {}}},
        assembly_case{"wrong_tag_drops_the_rest_of_the_read",
                      {{0x01, 0x12, 0x03, 0x00, 0x02, 0x0D, 0x01, 0x11, 0x03, 0x00, 0x03, 0x0D},
                       {0x01, 0x11, 0x03, 0x00, 0x04, 0x0D}},
                      {{}, {{0x00, 0x04, 0x0D}}}},
        assembly_case{"three_fragments",
                      {{0x01, 0x11, 0x05, 0x01, 0x07, 0x1D, 0xA1, 0xA2},
                       {0x01, 0x11, 0x03, 0x03, 0xB1, 0xB2},
                       {0x01, 0x11, 0x02, 0x04, 0xC1, 0x00, 0x00}},
                      {{}, {}, {{0x01, 0x07, 0x1D, 0xA1, 0xA2, 0xB1, 0xB2, 0xC1}}}},
        // HID reports are padded to their size: the padding is no packet.
        assembly_case{"padding_after_the_packet", {{0x01, 0x11, 0x03, 0x00, 0x02, 0x0D, 0x00, 0x00, 0x00, 0x00}},
                      {{{0x00, 0x02, 0x0D}}}},
        assembly_case{"empty_payload_is_dropped",
                      {{0x01, 0x11, 0x00, 0x01, 0x11, 0x03, 0x00, 0x02, 0x0D}},
                      {{{0x00, 0x02, 0x0D}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VortelPackets, ResetForgetsHalfReadPacketsAndMessages) {
  UsbPacketProcessor usb(0x0111);
  // The length promises 4 bytes and only 2 are here. Without the reset, the next read's 01 11
  // would be taken for the missing two.
  EXPECT_TRUE(usb.assemble_messages({0x01, 0x11, 0x04, 0x01, 0x07}).empty());
  usb.reset();
  EXPECT_EQ(usb.assemble_messages({0x01, 0x11, 0x03, 0x00, 0x02, 0x0D}), (messages{{0x00, 0x02, 0x0D}}));
  // This time the packet is complete, but it only opens a message, so the reset has to drop the
  // joined part too. VppDevice resets its processor after a time-out or a cancel for the same
  // reason: leftovers must not mix with the next answer.
  EXPECT_TRUE(usb.assemble_messages({0x01, 0x11, 0x04, 0x01, 0x07, 0x1D, 0xAA}).empty());
  usb.reset();
  EXPECT_EQ(usb.assemble_messages({0x01, 0x11, 0x03, 0x00, 0x02, 0x0D}), (messages{{0x00, 0x02, 0x0D}}));
}

TEST(VortelPackets, BluetoothPacketWithABadCrcIsDroppedAndTheNextStillArrives) {
  hvx::testing::log_watch log;
  BtPacketProcessor bt(0x13A0);
  bytes first{0x00, 0x00, 0x1C, 0x00, 0x00, 0x01};
  bytes second{0x00, 0x04, 0x0C, 0x55};
  bt.format_message(first);
  bt.format_message(second);
  bytes read = first;
  // Index 5 lies in the payload, behind the 3 header bytes. The length stays intact, so the
  // processor can still find where the second packet starts.
  read[5] ^= 0xFF;
  read.insert(read.end(), second.begin(), second.end());
  EXPECT_EQ(bt.assemble_messages(read), (messages{{0x00, 0x04, 0x0C, 0x55}}));
  const std::uint16_t good = calcCRC16(bytes(first.begin(), first.end() - 2));
  // The first 9 bytes are the header and the 6 payload bytes, one of them now flipped. The log
  // must show this CRC as computed and the one from before the flip as embedded.
  const std::uint16_t computed = calcCRC16(bytes(read.begin(), read.begin() + 9));
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "[Vortel++][BtPacketProcessor::parse_footer] Incorrect vortel BT CRC. Computed 0x%02x 0x%02x, embedded 0x%02x 0x%02x.",
                computed & 0xFF, computed >> 8, good & 0xFF, good >> 8);
  EXPECT_EQ(log.count(expected), 1u);
  EXPECT_EQ(log.count("Warn "), 1u);
}

TEST(VortelPackets, BluetoothBadCrcKeepsAPartlyJoinedMessage) {
  BtPacketProcessor bt(0x13A0);
  bytes first{0x01, 0x04, 0x1C, 0xA1};
  bytes broken{0x02, 0xFF};
  bytes last{0x04, 0xC1};
  for (auto* b : {&first, &broken, &last}) bt.format_message(*b);
  // Index 4 is the second payload byte, 0xFF. Only this packet is dropped: the part already joined
  // stays, and the closing fragment adds its C1 directly after A1.
  broken[4] ^= 0x01;
  bytes read = first;
  read.insert(read.end(), broken.begin(), broken.end());
  read.insert(read.end(), last.begin(), last.end());
  EXPECT_EQ(bt.assemble_messages(read), (messages{{0x01, 0x04, 0x1C, 0xA1, 0xC1}}));
}

// A bridge read has no tag, length or CRC, so its end is the packet's end. Fragments are still
// joined: the 0x01 read is held until the 0x02 read completes it.
TEST(VortelPackets, BridgeReadIsOneWholePacket) {
  BridgePacketProcessor bridge;
  EXPECT_EQ(bridge.assemble_messages({0x00, 0x02, 0x1D, 0x01, 0x02, 0x03}), (messages{{0x00, 0x02, 0x1D, 0x01, 0x02, 0x03}}));
  EXPECT_TRUE(bridge.assemble_messages({0x01, 0x02, 0x1D, 0x01}).empty());
  EXPECT_EQ(bridge.assemble_messages({0x02, 0x09}), (messages{{0x01, 0x02, 0x1D, 0x01, 0x09}}));
  EXPECT_TRUE(bridge.assemble_messages({}).empty());
}

TEST(VortelBridgeTransports, SppRoundTrip) {
  SppTransport spp(64);
  const bytes payload{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  bytes frame;
  ASSERT_TRUE(spp.wrapPayload(payload, frame));
  ASSERT_EQ(frame.size(), 15u);
  EXPECT_EQ(bytes(frame.begin(), frame.begin() + 3), (bytes{0x13, 0xA0, 0x0A}));
  bytes back;
  ASSERT_TRUE(spp.unwrapPayload(frame, back));
  EXPECT_EQ(back, payload);

  bytes ping_frame;
  ASSERT_TRUE(spp.wrapPayload({0x00, 0x00, 0x1D, 0x01}, ping_frame));
  EXPECT_EQ(ping_frame, (bytes{0x13, 0xA0, 0x04, 0x00, 0x00, 0x1D, 0x01, 0x9A, 0xF7}));
}

TEST(VortelBridgeTransports, SppRefusals) {
  hvx::testing::log_watch log;
  // The limit counts the whole frame: 10 payload bytes need 3 of header and 2 of CRC, 15 in all.
  SppTransport spp(14);
  bytes frame;
  EXPECT_FALSE(spp.wrapPayload(bytes(10, 0), frame));  // 15 bytes do not fit 14
  EXPECT_TRUE(frame.empty());
  // The marker byte shows that a refused frame leaves the caller's output as it was.
  bytes untouched{0xEE};
  EXPECT_FALSE(spp.unwrapPayload({0x13, 0xA0, 0x00, 0x00}, untouched));
  EXPECT_EQ(log.count("[Vortel++] Too short SPP message [4]"), 1u);
  // Six bytes less header and CRC leave 1 for the payload, while the length byte says 3. The log
  // gives the stated length first.
  EXPECT_FALSE(spp.unwrapPayload({0x13, 0xA0, 0x03, 0x01, 0x02, 0x00}, untouched));
  EXPECT_EQ(log.count("[Vortel++] Incorrect length of SPP payload [3] [1]"), 1u);
  EXPECT_FALSE(spp.unwrapPayload({0x13, 0xA0, 0x01, 0x07, 0x00, 0x00}, untouched));
  const std::uint16_t crc = calcCRC16({0x13, 0xA0, 0x01, 0x07});
  EXPECT_EQ(log.count("Incorrect SPP CRC [" + std::to_string(crc) + "] [0]"), 1u);
  EXPECT_EQ(untouched, bytes{0xEE});
  // Three refused unwraps give three error lines, so the refused wrap above logs no error.
  EXPECT_EQ(log.error_lines().size(), 3u);
  // Constructed directly, the limit is clamped to 4100.
  SppTransport big(0xFFFF);
  bytes large;
  // 4095 + 5 is exactly 4100; one byte more is refused.
  EXPECT_TRUE(big.wrapPayload(bytes(4095, 1), large));
  large.clear();
  EXPECT_FALSE(big.wrapPayload(bytes(4096, 1), large));
}

TEST(VortelBridgeTransports, PlainAndTheFactory) {
  hvx::testing::log_watch log;
  PlainTransport plain(3);
  bytes frame;
  EXPECT_TRUE(plain.wrapPayload({1, 2, 3}, frame));
  EXPECT_EQ(frame, (bytes{1, 2, 3}));
  bytes refused;
  EXPECT_FALSE(plain.wrapPayload({1, 2, 3, 4}, refused));
  bytes out;
  // The limit of 3 binds wrapping only: five bytes received pass through unchanged.
  EXPECT_TRUE(plain.unwrapPayload({9, 9, 9, 9, 9}, out));
  EXPECT_EQ(out, (bytes{9, 9, 9, 9, 9}));

  EXPECT_NE(dynamic_cast<SppTransport*>(BridgeTransportFactory::create(0, 64).get()), nullptr);
  EXPECT_NE(dynamic_cast<PlainTransport*>(BridgeTransportFactory::create(1, 4095).get()), nullptr);
  // Both arguments are unacceptable here. The limit is checked first, so only its message is
  // logged; the same kind with an allowed size then reaches the unknown-transport message.
  EXPECT_EQ(BridgeTransportFactory::create(2, 4096), nullptr);
  EXPECT_EQ(log.count("[Vortel++] BridgeTransportFactory: mtu exceeds limit [4096]"), 1u);
  EXPECT_EQ(log.count("unknown transport"), 0u);
  EXPECT_EQ(BridgeTransportFactory::create(2, 64), nullptr);
  EXPECT_EQ(log.count("[Vortel++] BridgeTransportFactory: unknown transport [2]"), 1u);
}

}  // namespace
}  // namespace vortelpp
