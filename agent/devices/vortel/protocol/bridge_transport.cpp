// SPP and plain bridge framing.
#include "agent/devices/vortel/protocol/bridge_transport.h"

#include "agent/devices/vortel/protocol/crc.h"
#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

bool SppTransport::wrapPayload(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& frame) const {
  const std::size_t n = payload.size();
  if (n + 5 > m_limit) return false;
  frame.push_back(0x13);
  frame.push_back(static_cast<std::uint8_t>(0xA0 | ((n >> 8) & 0x0F)));
  frame.push_back(static_cast<std::uint8_t>(n & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  const std::uint16_t crc = calcCRC16(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return true;
}

bool SppTransport::unwrapPayload(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& payload) const {
  if (frame.size() <= 4) {
    vpp_log_error("[Vortel++] Too short SPP message [%zu]\n", frame.size());
    return false;
  }
  const std::size_t n = (static_cast<std::size_t>(frame[1] & 0x0F) << 8) | frame[2];
  if (frame.size() != n + 5) {
    vpp_log_error("[Vortel++] Incorrect length of SPP payload [%zu] [%zu]\n", n, frame.size() - 5);
    return false;
  }
  const std::uint16_t computed = calcCRC16(std::vector<std::uint8_t>(frame.begin(), frame.end() - 2));
  const auto received = static_cast<std::uint16_t>(frame[frame.size() - 1] * 256 + frame[frame.size() - 2]);
  if (computed != received) {
    vpp_log_error("Incorrect SPP CRC [%hu] [%hu]\n", computed, received);
    return false;
  }
  payload.assign(frame.begin() + 3, frame.end() - 2);
  return true;
}

bool PlainTransport::wrapPayload(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& frame) const {
  if (payload.size() > m_limit) return false;
  frame = payload;
  return true;
}

bool PlainTransport::unwrapPayload(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& payload) const {
  payload = frame;
  return true;
}

std::unique_ptr<IBridgeTransport> BridgeTransportFactory::create(std::uint8_t type, std::uint16_t mtu) {
  if (mtu >= 4096) {
    vpp_log_warn("[Vortel++] BridgeTransportFactory: mtu exceeds limit [%hu]\n", mtu);
    return nullptr;
  }
  switch (type) {
    case spp: return std::make_unique<SppTransport>(mtu);
    case plain: return std::make_unique<PlainTransport>(mtu);
    default: break;
  }
  vpp_log_warn("[Vortel++] BridgeTransportFactory: unknown transport [%hhu]\n", type);
  return nullptr;
}

}  // namespace vortelpp
