// The framing of Vexo messages on a transport: USB HID reports put a report id and the device
// index in front of a message, Bluetooth LE carries it unchanged. A processor frames outgoing
// messages and cuts the blocks a transport reads into whole messages, keeping a packet that
// one read left unfinished until the next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hardware_device/device_types.hpp"

namespace vexo {

// The kind of connection as its creator (the device family) numbers it; only stored here.
using DeviceType = int;

class IPacketProcessor {
 public:
  virtual ~IPacketProcessor() = default;
  // Frames one message in place.
  virtual void format_message(std::vector<std::uint8_t>& message) = 0;
  // The messages completed by one read, in order of arrival.
  virtual std::vector<std::vector<std::uint8_t>> assemble_messages(const std::vector<std::uint8_t>& data) = 0;
  // Forgets a partly received packet.
  virtual void reset() = 0;
  // Checks the header at the start of data and gives the length of the whole packet.
  virtual bool parse_header(const std::vector<std::uint8_t>& data, std::size_t& packet_length) = 0;
  virtual bool parse_footer(const std::vector<std::uint8_t>& packet) = 0;
  virtual std::size_t header_size() = 0;
  virtual std::size_t footer_size() = 0;
};

// Collecting packets across reads, the same for every framing.
class PacketProcessor : public IPacketProcessor {
 public:
  std::vector<std::vector<std::uint8_t>> assemble_messages(const std::vector<std::uint8_t>& data) override;
  void reset() override;

 private:
  std::mutex m_mutex;
  std::vector<std::uint8_t> m_partial;  // the packet being collected, header included
  std::size_t m_missing = 0;            // its bytes still to come; 0 when none is pending
};

class UsbPacketProcessor final : public PacketProcessor {
 public:
  static constexpr std::uint8_t short_report_id = 0x10;
  static constexpr std::uint8_t long_report_id = 0x11;
  static constexpr std::uint8_t device_index = 0xFF;
  static constexpr std::size_t short_report_size = 7;
  static constexpr std::size_t long_report_size = 20;

  void format_message(std::vector<std::uint8_t>& message) override;
  bool parse_header(const std::vector<std::uint8_t>& data, std::size_t& packet_length) override;
  bool parse_footer(const std::vector<std::uint8_t>&) override { return true; }
  std::size_t header_size() override { return 2; }
  std::size_t footer_size() override { return 0; }
};

class BtPacketProcessor final : public PacketProcessor {
 public:
  static constexpr std::size_t minimum_message = 5;

  void format_message(std::vector<std::uint8_t>& message) override;
  bool parse_header(const std::vector<std::uint8_t>& data, std::size_t& packet_length) override;
  bool parse_footer(const std::vector<std::uint8_t>&) override { return true; }
  std::size_t header_size() override { return 0; }
  std::size_t footer_size() override { return 0; }
};

class PacketProcessorFactory {
 public:
  // USB gives the report framing, Bluetooth the bare one, any other bus none. The device type
  // takes no part in the choice.
  static std::unique_ptr<IPacketProcessor> create(hardware_device::DeviceBus bus, DeviceType type);
};

}  // namespace vexo
