// The two framings and the packet collector they share.
#include "agent/devices/vexo/protocol/packet_processor.h"

namespace vexo {

// Converts between bare messages and the packets of a transport. For incoming data, the loop asks
// the framing's parse_header for a packet length, collects that many bytes in m_partial and emits
// what lies between header and footer. An unfinished packet stays in m_partial, with m_missing
// counting the rest, so reads must be passed in order of arrival. The mutex covers this state here
// and in reset. Outgoing messages go through format_message, which touches none of it.
std::vector<std::vector<std::uint8_t>> PacketProcessor::assemble_messages(const std::vector<std::uint8_t>& data) {
  std::lock_guard lock(m_mutex);
  std::vector<std::vector<std::uint8_t>> messages;
  std::size_t position = 0;
  while (position < data.size()) {
    const std::size_t remaining = data.size() - position;
    if (m_missing > 0) {
      // A pending packet is only ever continued by the start of a read.
      if (remaining < m_missing) {
        m_partial.insert(m_partial.end(), data.begin() + static_cast<std::ptrdiff_t>(position), data.end());
        m_missing -= remaining;
        break;
      }
      m_partial.insert(m_partial.end(), data.begin() + static_cast<std::ptrdiff_t>(position),
                       data.begin() + static_cast<std::ptrdiff_t>(position + m_missing));
      position += m_missing;
      m_missing = 0;
    } else {
      m_partial.clear();
      if (remaining < header_size()) break;
      std::vector<std::uint8_t> rest(data.begin() + static_cast<std::ptrdiff_t>(position), data.end());
      std::size_t packet_length = 0;
      // Without a valid header there is no length to skip by, so the rest of the block is dropped.
      if (!parse_header(rest, packet_length)) break;
      if (packet_length > remaining) {
        // For example, a 20-byte USB report read as 12 and then 8 bytes stores 12 here with 8
        // missing; the next read completes it and yields an 18-byte message.
        m_partial = std::move(rest);
        m_missing = packet_length - remaining;
        break;
      }
      m_partial.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(packet_length));
      position += packet_length;
    }
    // The size test keeps the two iterators below from crossing.
    if (parse_footer(m_partial) && m_partial.size() >= header_size() + footer_size()) {
      messages.emplace_back(m_partial.begin() + static_cast<std::ptrdiff_t>(header_size()),
                            m_partial.end() - static_cast<std::ptrdiff_t>(footer_size()));
    }
  }
  return messages;
}

// Both fields go together: a leftover count would make the next read look like the tail of the old
// packet.
void PacketProcessor::reset() {
  std::lock_guard lock(m_mutex);
  m_partial.clear();
  m_missing = 0;
}

// The header goes in before padding, so the 20 bytes include it: a 4-byte message becomes 6 bytes
// plus 14 zeros.
void UsbPacketProcessor::format_message(std::vector<std::uint8_t>& message) {
  message.insert(message.begin(), {long_report_id, device_index});
  // A longer message goes out as it is: cutting it would send another request.
  if (message.size() < long_report_size) message.resize(long_report_size, 0x00);
}

bool UsbPacketProcessor::parse_header(const std::vector<std::uint8_t>& data, std::size_t& packet_length) {
  if (data.size() < 2) return false;
  // The bytes left in the block decide which report id is accepted: fewer than 8 must start a
  // short report, 8 or more a long one.
  if (data.size() < 8) {
    if (data[0] != short_report_id) return false;
    packet_length = short_report_size;
  } else {
    if (data[0] != long_report_id) return false;
    packet_length = long_report_size;
  }
  return data[1] == device_index;
}

void BtPacketProcessor::format_message(std::vector<std::uint8_t>& message) {
  if (message.size() < minimum_message) message.resize(minimum_message, 0x00);
}

bool BtPacketProcessor::parse_header(const std::vector<std::uint8_t>& data, std::size_t& packet_length) {
  if (data.size() <= 4) return false;
  // The whole block counts as one packet, so this framing leaves nothing pending between reads.
  packet_length = data.size();
  return true;
}

std::unique_ptr<IPacketProcessor> PacketProcessorFactory::create(hardware_device::DeviceBus bus, DeviceType) {
  switch (bus) {
    case hardware_device::DeviceBus::USB: return std::make_unique<UsbPacketProcessor>();
    case hardware_device::DeviceBus::BLUETOOTH: return std::make_unique<BtPacketProcessor>();
    // Callers must expect null for other buses.
    default: return nullptr;
  }
}

}  // namespace vexo
