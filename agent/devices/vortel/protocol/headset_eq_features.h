// A headset's user equaliser: one parametric record of five bands (0x0504) and the selection of
// the active equaliser (0x0514).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

// Models the parametric equaliser as one whole record, and the active equaliser as a single byte.
// The record is read and written in full, so changing one band means calling getUserEQ, editing
// the setting and passing it to setUserEQ. Each class holds one listener slot, which its onEvent
// calls for event 0.
class Feature0504iHeadsetParaEQ final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0504;

  struct EQBand {
    std::uint16_t frequency = 0;  // little-endian on the wire, unlike other numbers
    std::uint8_t qualityFactor = 0;
    std::int8_t gain = 0;
  };
  struct EQSetting {
    std::uint8_t mode = 0;
    // The parser loops over this array's size, so another band count would also need a new
    // setting_bytes.
    std::array<EQBand, 5> bands{};
    // Empty when the device sent no byte for it, which differs from a gain of 0.
    std::optional<std::int8_t> masterGain;
  };

  using Feature::Feature;

  bool getUserEQ(EQSetting& setting);
  bool setUserEQ(const EQSetting& setting);
  void subscribe(std::function<void(const EQSetting&)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<const EQSetting&> m_callback;
};

class Feature0514iHeadsetActiveEQ final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0514;
  using Feature::Feature;

  bool getActiveEQ(std::uint8_t& active) { return getByte(0, active); }
  bool setActiveEQ(std::uint8_t active) { return setByte(1, active); }
  void subscribe(std::function<void(std::uint8_t)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<std::uint8_t> m_callback;
};

}  // namespace vortelpp
