// The scroll wheel that switches between free spin and ratchet steps: the mode and the
// auto-disengage threshold (0x2110), and the same with the ratchet torque in percent
// (0x2111). In a write, 0 leaves a value as the device has it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

class Feature2110Veltrim : public Feature, public ExternalChangeCallback {
 public:
  static constexpr std::uint16_t featureId = 0x2110;
  using Feature::Feature;

  bool getRatchetControlMode(bool& ratchet_engaged, std::uint8_t& auto_disengage, std::uint8_t& default_auto_disengage,
                             int timeout_ms);
  bool setRatchetMode(bool ratchet_engaged, int timeout_ms);
  bool setRatchetControl(std::uint8_t auto_disengage, int timeout_ms);

  void onExternalResponse(std::uint8_t function) override;
};

class Feature2111VeltrimWithTunableTorque : public Feature, public ExternalChangeCallback {
 public:
  static constexpr std::uint16_t featureId = 0x2111;
  static constexpr std::uint8_t ratchet_mode = 2;
  using Feature::Feature;

  bool getCapabilities(bool& torque_supported, std::uint8_t& default_auto_disengage, std::uint8_t& byte2,
                       std::uint8_t& byte3, int timeout_ms);
  bool getRatchetTorqueControlMode(bool& ratchet_engaged, std::uint8_t& auto_disengage, std::uint8_t& torque,
                                   int timeout_ms);
  bool setRatchetMode(bool ratchet_engaged, int timeout_ms);
  bool setRatchetControl(std::uint8_t auto_disengage, int timeout_ms);
  // In ratchet mode the torque is written a second time together with the mode.
  bool setTunableTorque(std::uint8_t torque, int timeout_ms);

  void onExternalResponse(std::uint8_t function) override;
};

}  // namespace vexo
