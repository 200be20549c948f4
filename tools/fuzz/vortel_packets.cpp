// What a Vortel device sends on USB HID, on the Bluetooth serial channel (CRC-checked) or
// through a bridge: reads in pieces, joined into packets and fragments into messages by the
// transport's packet processor; a bridge's messages are unwrapped from their SPP or plain
// framing as the bridge feature unwraps a peripheral's bytes.
#include <cstddef>
#include <cstdint>

#include "agent/devices/vortel/protocol/bridge_transport.h"
#include "agent/devices/vortel/protocol/packet_processor.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  const std::uint8_t kind = in.byte() % 3;
  const std::uint16_t tag = in.u16();
  const auto bus = kind == 0 ? hardware_device::DeviceBus::USB
                   : kind == 1 ? hardware_device::DeviceBus::BLUETOOTH
                               : hardware_device::DeviceBus::BRIDGE;
  auto processor = vortelpp::PacketProcessorFactory::create(bus, tag);
  if (!processor) return 0;
  const std::uint16_t mtu = in.u16();
  auto spp = vortelpp::BridgeTransportFactory::create(vortelpp::BridgeTransportFactory::spp, mtu);
  auto plain = vortelpp::BridgeTransportFactory::create(vortelpp::BridgeTransportFactory::plain, mtu);
  while (!in.empty()) {
    const std::uint8_t length = in.byte();
    if (length == 0) {
      processor->reset();
      continue;
    }
    for (const auto& message : processor->assemble_messages(in.bytes(length))) {
      int packet_length = 0;
      processor->parse_header(message, packet_length);
      std::vector<std::uint8_t> payload;
      if (spp) spp->unwrapPayload(message, payload);
      if (plain) plain->unwrapPayload(message, payload);
    }
  }
  return 0;
}
