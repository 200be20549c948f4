// The newer button configuration of a headset (0x063D): a full action code per press kind of
// each button, the allowed codes as counted lists, and the press and change events.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

struct ButtonCustomization {
  std::uint8_t singlePress = 0;
  std::uint8_t longPress = 0;
  std::uint8_t doublePress = 0;
  std::uint8_t triplePress = 0;
};

class Feature063DiHeadsetButtonConfig final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x063D;
  using Feature::Feature;

  bool getSettings(std::vector<ButtonCustomization>& buttons);
  // Appends to the four lists in wire order; lists filled before a short answer keep their codes.
  bool getButtonCapability(std::uint8_t button, std::vector<std::uint8_t>& single, std::vector<std::uint8_t>& longPress,
                           std::vector<std::uint8_t>& doublePress, std::vector<std::uint8_t>& triplePress);
  bool setSettings(std::uint8_t button, ButtonCustomization customization);
  void subscribe(std::function<void(std::uint8_t)> buttonPress,
                 std::function<void(std::uint8_t, const ButtonCustomization&)> settingsChanged) {
    m_callbacks.subscribe(std::move(buttonPress), std::move(settingsChanged));
  }
  void unsubscribe() { m_callbacks.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  // A button pressed, a button's configuration changed.
  GuardedCallbacks<std::function<void(std::uint8_t)>, std::function<void(std::uint8_t, const ButtonCustomization&)>> m_callbacks;
};

}  // namespace vortelpp
