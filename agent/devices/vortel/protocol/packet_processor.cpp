// Packet framing and message assembly.
#include "agent/devices/vortel/protocol/packet_processor.h"

#include "agent/devices/vortel/protocol/crc.h"
#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

// Cuts a read into packets with the transport's parse_header and parse_footer and lets take_packet
// join their payloads. Half a packet (m_packet, m_missing) and half a message (m_message) survive
// between calls, so reads must be handed over in the order they arrived.
std::vector<std::vector<std::uint8_t>> PacketProcessor::assemble_messages(const std::vector<std::uint8_t>& data) {
  std::lock_guard lock(m_mutex);
  std::vector<std::vector<std::uint8_t>> messages;
  std::size_t p = 0;
  const std::size_t header = static_cast<std::size_t>(header_size());
  while (true) {
    const std::size_t remaining = data.size() - p;
    if (m_missing > 0) {
      // The previous read ended inside a packet. A read that holds exactly the missing bytes
      // completes the packet at once; only a shorter one leaves it waiting.
      if (remaining < m_missing) {
        m_packet.insert(m_packet.end(), data.begin() + static_cast<std::ptrdiff_t>(p), data.end());
        m_missing -= remaining;
        break;
      }
      m_packet.insert(m_packet.end(), data.begin() + static_cast<std::ptrdiff_t>(p),
                      data.begin() + static_cast<std::ptrdiff_t>(p + m_missing));
      // A 10-byte packet read as 6 and then 7 bytes: the first read leaves m_missing at 4, the
      // second supplies those 4, and its last 3 are parsed as the next packet's start.
      p += m_missing;
      m_missing = 0;
    } else {
      m_packet.clear();
      if (remaining < header) break;
      std::vector<std::uint8_t> rest(data.begin() + static_cast<std::ptrdiff_t>(p), data.end());
      int length = 0;
      // Bytes that do not start with a valid header end the read; the rest of it is not searched
      // for another packet.
      if (!parse_header(rest, length) || length < 0) break;
      const auto wanted = static_cast<std::size_t>(length);
      if (remaining < wanted) {
        m_packet = std::move(rest);
        m_missing = wanted - remaining;
        break;
      }
      m_packet.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(wanted));
      p += wanted;
    }
    // `p` is already past this packet, so one with a bad footer is dropped and the next is still
    // parsed.
    if (parse_footer(m_packet)) take_packet(messages);
    // Checked after the first pass, so an empty read also runs through once; a bridge then yields
    // an empty packet, which take_packet ignores.
    if (p >= data.size()) break;
  }
  return messages;
}

// Runs under m_mutex, which assemble_messages holds.
void PacketProcessor::take_packet(std::vector<std::vector<std::uint8_t>>& messages) {
  const std::size_t header = static_cast<std::size_t>(header_size());
  const std::size_t footer = static_cast<std::size_t>(footer_size());
  // A packet without payload has no control byte: there is nothing to join.
  if (m_packet.size() <= header + footer) return;
  const auto first = m_packet.begin() + static_cast<std::ptrdiff_t>(header);
  const auto last = m_packet.end() - static_cast<std::ptrdiff_t>(footer);
  // Bit 0 of the control byte says that more fragments follow.
  const bool more = (*first & 0x01) != 0;
  if (m_message.empty()) {
    m_message.assign(first, last);
  } else {
    // Later fragments lose their control byte: 01 A B and then 00 C join to 01 A B C.
    m_message.insert(m_message.end(), first + 1, last);
  }
  if (!more) {
    messages.push_back(std::move(m_message));
    // A moved-from vector has no guaranteed content, and an empty m_message is what marks the next
    // fragment as a first one.
    m_message.clear();
  }
}

// Without this, the first bytes of a new connection would be taken as the end of an old packet.
void PacketProcessor::reset() {
  std::lock_guard lock(m_mutex);
  m_packet.clear();
  m_message.clear();
  m_missing = 0;
}

// L is a single byte, so a fragment may hold at most 255 bytes. With tag 0x1234, 4 bytes get the
// header 12 34 04.
void UsbPacketProcessor::format_message(std::vector<std::uint8_t>& fragment) {
  const std::uint8_t header[3] = {static_cast<std::uint8_t>(m_tag >> 8), static_cast<std::uint8_t>(m_tag & 0xFF),
                                  static_cast<std::uint8_t>(fragment.size() & 0xFF)};
  fragment.insert(fragment.begin(), header, header + 3);
}

bool UsbPacketProcessor::parse_header(const std::vector<std::uint8_t>& data, int& length) {
  if (data.size() < 3) return false;
  if (data[0] != (m_tag >> 8) || data[1] != (m_tag & 0xFF)) return false;
  length = 3 + data[2];
  return true;
}

void BtPacketProcessor::format_message(std::vector<std::uint8_t>& fragment) {
  const std::size_t length = fragment.size();
  std::uint8_t second = static_cast<std::uint8_t>(m_tag & 0xFF);
  // From 256 bytes on, the tag's low nibble gives way to the upper length bits: 300 is 0x12C, so
  // the nibble becomes 1 and the last header byte 2C. Twelve bits allow at most 4095.
  if (length >= 256) second = static_cast<std::uint8_t>((m_tag & 0xF0) | ((length >> 8) & 0x0F));
  const std::uint8_t header[3] = {static_cast<std::uint8_t>(m_tag >> 8), second, static_cast<std::uint8_t>(length & 0xFF)};
  fragment.insert(fragment.begin(), header, header + 3);
  // Computed after the header went in, as the CRC covers header and fragment; it is appended low
  // byte first.
  const std::uint16_t crc = calcCRC16(fragment);
  fragment.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  fragment.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool BtPacketProcessor::parse_header(const std::vector<std::uint8_t>& data, int& length) {
  if (data.size() < 3) return false;
  // Only the high nibble of the second byte is compared, since the low one holds length bits. The
  // tag's own low nibble must be 0 for short packets to give their true length.
  if (data[0] != (m_tag >> 8) || (data[1] & 0xF0) != (m_tag & 0xF0)) return false;
  // Header, fragment and CRC: for 300 bytes, 3 + 44 + 256 * 1 + 2 = 305.
  length = 3 + data[2] + 256 * (data[1] & 0x0F) + 2;
  return true;
}

bool BtPacketProcessor::parse_footer(const std::vector<std::uint8_t>& packet) {
  if (packet.size() < 2) return false;
  // The CRC's own two bytes are left out of the sum.
  const std::vector<std::uint8_t> covered(packet.begin(), packet.end() - 2);
  const std::uint16_t computed = calcCRC16(covered);
  const std::uint8_t low = packet[packet.size() - 2];
  const std::uint8_t high = packet[packet.size() - 1];
  if (computed == static_cast<std::uint16_t>(low | (high << 8))) return true;
  vpp_log_warn(
      "[Vortel++][BtPacketProcessor::parse_footer] Incorrect vortel BT CRC. Computed 0x%02x 0x%02x, embedded 0x%02x 0x%02x.\n",
      computed & 0xFF, computed >> 8, low, high);
  return false;
}

bool BridgePacketProcessor::parse_header(const std::vector<std::uint8_t>& data, int& length) {
  // The length equals what is there, so a bridge packet never waits for a further read.
  length = static_cast<int>(data.size());
  return true;
}

std::unique_ptr<IPacketProcessor> PacketProcessorFactory::create(hardware_device::DeviceBus bus, std::uint16_t tag) {
  switch (bus) {
    case hardware_device::DeviceBus::USB: return std::make_unique<UsbPacketProcessor>(tag);
    case hardware_device::DeviceBus::BLUETOOTH: return std::make_unique<BtPacketProcessor>(tag);
    case hardware_device::DeviceBus::BRIDGE: return std::make_unique<BridgePacketProcessor>();
  }
  // Callers must check for null before use.
  return nullptr;
}

}  // namespace vortelpp
