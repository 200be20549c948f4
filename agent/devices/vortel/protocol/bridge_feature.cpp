// The bridge feature.
#include "agent/devices/vortel/protocol/bridge_feature.h"

#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

bool Feature0003iVortelPPBridge::getConnectionInfo(std::uint16_t& mtu, std::uint16_t& peripheralMask,
                                                   std::uint8_t& transportType) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target)) {
    vpp_log_error("[Feature0003iVortelPPBridge::getConnectionInfo] Failure\n");
    return false;
  }
  if (answer.size() <= 3) {
    vpp_log_error("[Feature0003iVortelPPBridge::getConnectionInfo] Response too short [%zu]\n", answer.size());
    return false;
  }
  mtu = be16(answer, 0);
  peripheralMask = be16(answer, 2);
  if (m_bridge.model_id() == plain_bridge_model_id) {
    transportType = BridgeTransportFactory::plain;
    return true;
  }
  if (answer.size() >= 5) {
    transportType = answer[4];
    return true;
  }
  vpp_log_warn("[Feature0003iVortelPPBridge::getConnectionInfo] No transport byte\n");
  return false;
}

void Feature0003iVortelPPBridge::init() {
  std::uint16_t mtu = 0;
  std::uint16_t mask = 0;
  std::uint8_t type = 0;
  if (!getConnectionInfo(mtu, mask, type)) return;
  std::lock_guard lock(m_mutex);
  m_transport = BridgeTransportFactory::create(type, mtu);
  if (!m_transport) return;
  if (m_pending) {
    mask = m_pending_mask;
    vpp_log_info("[Feature0003iVortelPPBridge::init] Applied pending peripheral state [%hu]\n", mask);
  }
  announcePeripheralChange(mask);
}

void Feature0003iVortelPPBridge::announcePeripheralChange(std::uint16_t newMask) {
  for (std::uint8_t i = 0; i < 16; ++i) {
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << i);
    const bool before = (m_mask & bit) != 0;
    const bool now = (newMask & bit) != 0;
    if (before && !now) {
      m_bridge.removePeripheral(i);
    } else if (!before && now) {
      m_bridge.addPeripheral(i, [this, i](const std::vector<std::uint8_t>& message, const Command::AbandonCheck& abandoned) {
        return sendFragment(i, message, abandoned);
      });
    }
  }
  m_mask = newMask;
}

void Feature0003iVortelPPBridge::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (function == 0) onConnectionEvent(payload);
  if (function == 1) onMessage(payload);
}

void Feature0003iVortelPPBridge::onConnectionEvent(const std::vector<std::uint8_t>& payload) {
  if (payload.size() < 2) {
    vpp_log_error("[Feature0003iVortelPPBridge::onConnectionEvent] malformed event\n");
    return;
  }
  const std::uint16_t mask = be16(payload, 0);
  std::lock_guard lock(m_mutex);
  if (m_transport) {
    announcePeripheralChange(mask);
  } else {
    m_pending_mask = mask;
    m_pending = true;
  }
}

void Feature0003iVortelPPBridge::onMessage(const std::vector<std::uint8_t>& payload) {
  // The transport is set once by init, before any peripheral exists.
  if (!m_transport) {
    if (vpp_log_debug_enabled()) vpp_log_debug("[Feature0003iVortelPPBridge::onMessage] Without initialization\n");
    return;
  }
  if (payload.size() < 2) {
    vpp_log_error("[Feature0003iVortelPPBridge::onMessage] Too short bridge message\n");
    return;
  }
  const std::size_t length = static_cast<std::size_t>(payload[0] & 0x0F) * 256 + payload[1];
  if (length != payload.size() - 2) {
    vpp_log_error("[Feature0003iVortelPPBridge::onMessage] Incorrect length of bridge message\n");
    return;
  }
  std::vector<std::uint8_t> message;
  if (!m_transport->unwrapPayload(std::vector<std::uint8_t>(payload.begin() + 2, payload.end()), message)) return;
  m_bridge.handlePeripheralMessage(static_cast<std::uint8_t>(payload[0] >> 4), std::move(message));
}

bool Feature0003iVortelPPBridge::sendFragment(std::uint8_t peripheral, const std::vector<std::uint8_t>& message,
                                              Command::AbandonCheck abandoned) {
  if (!m_transport) {
    vpp_log_error("[Feature0003iVortelPPBridge::sendFragment] Without initialization\n");
    return false;
  }
  std::vector<std::uint8_t> wrapped;
  if (!m_transport->wrapPayload(message, wrapped)) {
    vpp_log_error("[Feature0003iVortelPPBridge::sendFragment] Payload size exceeds the limit\n");
    return false;
  }
  const std::size_t size = wrapped.size();
  std::vector<std::uint8_t> params;
  params.reserve(size + 2);
  params.push_back(static_cast<std::uint8_t>((peripheral << 4) | ((size >> 8) & 0x0F)));
  params.push_back(static_cast<std::uint8_t>(size & 0xFF));
  params.insert(params.end(), wrapped.begin(), wrapped.end());
  std::vector<std::uint8_t> answer;
  CommandError error = CommandError::NoError;
  return sendRequestSync(1, params, answer, error, bridge_timeout, peripheral, std::move(abandoned));
}

}  // namespace vortelpp
