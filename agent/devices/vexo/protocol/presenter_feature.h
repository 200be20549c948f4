// The presenter remote's settings (0x1A00): vibration intensity and alerts, the keep-alive
// configuration with its switch, the laser switch, and a single vibration. A write carries a
// mask byte naming the groups of settings the device takes over.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

struct PresenterCapabilities {
  bool keepAliveSupported = false;
  bool vibrationSupported = false;
  bool laserSupported = false;
};

struct PresenterWriteMask {
  bool maskBit2 = false;
  bool maskBit3 = false;
  bool maskBit1 = false;
  bool maskBit0 = false;
  bool maskBit4 = false;
};

struct PresenterSettings {
  std::uint8_t vibrationIntensity = 0;
  bool vibrationEnabled = false;
  bool connectionAlertEnabled = false;
  bool lowBatteryAlertEnabled = false;
  std::uint16_t keepAlivePeriod = 0;
  std::uint8_t keepAliveActionId = 0;
  std::uint16_t keepAliveHidValue = 0;
  std::uint8_t keepAliveModifierMask = 0;
  bool keepAliveActivated = false;
  bool laserActivated = false;
};

class Feature1A00PresenterControl : public Feature, public ExternalChangeCallback {
 public:
  static constexpr std::uint16_t featureId = 0x1A00;
  using Feature::Feature;

  bool getFeatureInfo(std::uint16_t& value, int timeout_ms);
  bool getFeatureInfo(PresenterCapabilities& capabilities, int timeout_ms);
  bool vibrate(std::uint16_t duration_ms, std::uint8_t intensity, int timeout_ms);
  bool setPresenterSettings(std::uint8_t mask, std::uint8_t flags, std::uint16_t keep_alive_period, std::uint8_t action_id,
                            std::uint16_t hid_value, std::uint8_t modifier_mask, std::uint8_t vibration_intensity,
                            std::uint8_t alert_flags, std::uint8_t byte10, std::uint16_t last_value, int timeout_ms);
  bool setPresenterSettings(const PresenterWriteMask& mask, const PresenterSettings& settings, int timeout_ms);
  // Bytes past an answer's end leave their outs unchanged.
  bool getPresenterSettings(std::uint8_t& flags, std::uint16_t& keep_alive_period, std::uint8_t& action_id,
                            std::uint16_t& hid_value, std::uint8_t& modifier_mask, std::uint8_t& vibration_intensity,
                            std::uint8_t& alert_flags, std::uint8_t& byte9, std::uint16_t& last_value, int timeout_ms);
  bool getPresenterSettings(PresenterSettings& settings, int timeout_ms);

  void onExternalResponse(std::uint8_t function) override;
};

}  // namespace vexo
