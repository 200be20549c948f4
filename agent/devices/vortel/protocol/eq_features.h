// Equaliser settings of a headset: one preset with five band gains (0x0201) and the list of
// parametric equalisers with the selection active on each (0x020D).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

struct EQSetData {
  std::uint8_t presetId = 0;
  std::int8_t gains[5] = {0, 0, 0, 0, 0};
};

struct EQInfo {
  std::uint8_t id = 0;
  std::uint8_t flags = 0;  // 0x01 the microphone equaliser, 0x20 the immersive-call setting
};

class Feature0201iEQSet final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0201;
  using Feature::Feature;

  // Fields beyond a short answer keep what the caller gave.
  bool getEQSet(EQSetData& setting);
  bool setEQSet(EQSetData setting);
  bool getEQSetList(std::vector<std::uint8_t>& list);
  void subscribe(std::function<void(const EQSetData&)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<const EQSetData&> m_callback;
};

class Feature020DiAdvancedParaEQ final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x020D;
  using Feature::Feature;

  // Appends one entry per equaliser of the device.
  bool getEQInfo(std::vector<EQInfo>& list);
  bool getActiveEq(std::uint8_t position, std::uint8_t& selection);
  bool setActiveEq(std::uint8_t position, std::uint8_t selection);
  // Called with an equaliser's position and its new selection.
  void subscribe(std::function<void(std::uint8_t, std::uint8_t)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<std::uint8_t, std::uint8_t> m_callback;
};

}  // namespace vortelpp
