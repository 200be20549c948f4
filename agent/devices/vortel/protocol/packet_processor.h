// The packets around message fragments on each transport (USB HID, the Bluetooth serial channel,
// a bridge), and the joining of incoming packets and fragments back into whole messages.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hardware_device/device_types.hpp"

namespace vortelpp {

class IPacketProcessor {
 public:
  virtual ~IPacketProcessor() = default;
  // Puts the transport's header and footer around one outgoing fragment, in place.
  virtual void format_message(std::vector<std::uint8_t>& fragment) = 0;
  // The messages completed by one read, in the order of their last fragments.
  virtual std::vector<std::vector<std::uint8_t>> assemble_messages(const std::vector<std::uint8_t>& data) = 0;
  // Forgets every half-read packet and message.
  virtual void reset() = 0;
  // Whether `data` starts with a valid header; `length` is then the whole packet's length.
  virtual bool parse_header(const std::vector<std::uint8_t>& data, int& length) = 0;
  virtual bool parse_footer(const std::vector<std::uint8_t>& packet) = 0;
  virtual int header_size() = 0;
  virtual int footer_size() = 0;
};

class PacketProcessor : public IPacketProcessor {
 public:
  std::vector<std::vector<std::uint8_t>> assemble_messages(const std::vector<std::uint8_t>& data) override;
  void reset() override;

 private:
  // Adds the payload of a complete, checked packet to the message being joined.
  void take_packet(std::vector<std::vector<std::uint8_t>>& messages);

  std::mutex m_mutex;
  std::vector<std::uint8_t> m_packet;
  std::size_t m_missing = 0;
  std::vector<std::uint8_t> m_message;
};

// [tag high, tag low, L] before the fragment.
class UsbPacketProcessor final : public PacketProcessor {
 public:
  explicit UsbPacketProcessor(std::uint16_t tag) : m_tag(tag) {}
  void format_message(std::vector<std::uint8_t>& fragment) override;
  bool parse_header(const std::vector<std::uint8_t>& data, int& length) override;
  bool parse_footer(const std::vector<std::uint8_t>&) override { return true; }
  int header_size() override { return 3; }
  int footer_size() override { return 0; }

 private:
  std::uint16_t m_tag;
};

// [tag high, tag low nibble | L bits 11-8, L bits 7-0] before the fragment, its CRC after it.
class BtPacketProcessor final : public PacketProcessor {
 public:
  explicit BtPacketProcessor(std::uint16_t tag) : m_tag(tag) {}
  void format_message(std::vector<std::uint8_t>& fragment) override;
  bool parse_header(const std::vector<std::uint8_t>& data, int& length) override;
  bool parse_footer(const std::vector<std::uint8_t>& packet) override;
  int header_size() override { return 3; }
  int footer_size() override { return 2; }

 private:
  std::uint16_t m_tag;
};

// Every block handed over at once is one packet, without header or footer.
class BridgePacketProcessor final : public PacketProcessor {
 public:
  void format_message(std::vector<std::uint8_t>&) override {}
  bool parse_header(const std::vector<std::uint8_t>& data, int& length) override;
  bool parse_footer(const std::vector<std::uint8_t>&) override { return true; }
  int header_size() override { return 0; }
  int footer_size() override { return 0; }
};

class PacketProcessorFactory {
 public:
  // Nothing for a bus that is neither USB, Bluetooth nor a bridge.
  static std::unique_ptr<IPacketProcessor> create(hardware_device::DeviceBus bus, std::uint16_t tag);
};

}  // namespace vortelpp
