// The bridge's side of bridging (feature 0x0003): which peripherals are connected, and their
// messages in both directions, wrapped by the bridge transport the bridge asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/devices/vortel/protocol/bridge_transport.h"
#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

class Feature0003iVortelPPBridge final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0003;
  // A bridge of this model id speaks the plain transport whatever it answers.
  static constexpr std::uint8_t plain_bridge_model_id = 16;

  Feature0003iVortelPPBridge(IVppDevice& device, int index) : Feature(device, index), m_bridge(device) {}

  // Reads the connection information, makes the transport and adds the connected peripherals.
  void init() override;
  bool getConnectionInfo(std::uint16_t& mtu, std::uint16_t& peripheralMask, std::uint8_t& transportType);
  // With the mutex held.
  void announcePeripheralChange(std::uint16_t newMask);
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;
  void onConnectionEvent(const std::vector<std::uint8_t>& payload);
  void onMessage(const std::vector<std::uint8_t>& payload);
  // One message of a peripheral, as a function 1 request with the peripheral as target; given up
  // once `abandoned` holds while it is on its way (the peripheral's write is given up).
  bool sendFragment(std::uint8_t peripheral, const std::vector<std::uint8_t>& message,
                    Command::AbandonCheck abandoned = nullptr);

 private:
  IVppDevice& m_bridge;
  std::uint16_t m_mask = 0;
  std::unique_ptr<IBridgeTransport> m_transport;
  std::mutex m_mutex;
  std::uint16_t m_pending_mask = 0;
  bool m_pending = false;
};

}  // namespace vortelpp
