// What the dock's SOC interface hands the host: fetched 0x41 reports and 7-byte 0x42
// interrupt reports, checked for a whole packet with a good CRC-16/CCITT-FALSE
// (`transport_packet::is_valid`), taken apart (`parse`) and tested as ACK, NACK and
// data-ready notices.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "transport_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using hvx::drosk::transport_packet;
  const hvx::drosk::bytes report(data, data + size);
  if (transport_packet::is_valid(report) || report.size() >= hvx::drosk::transport_header_size) {
    transport_packet packet = transport_packet::parse(report);
    transport_packet::is_stm_ack(packet, 0x01);
    packet.payload();
    packet.log();
  }
  transport_packet::is_ack(report);
  transport_packet::is_nack(report);
  transport_packet::is_data_ready(report);
  return 0;
}
