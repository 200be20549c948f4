// The haptic motor of a Vexo mouse (0x19B0): capabilities, feedback and power-saving switches,
// intensity, and playing a waveform by id. The codec keeps the device's configuration and
// haptic status, and filters plays by three trigger contexts the host switches on and off,
// so that an unwanted play, or one the device cannot play in its power state, is never sent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

using HapticStatus = std::uint8_t;      // 0 or 1
using HapticWaveformId = std::uint8_t;  // 1 to 31 playable, 0 none

struct HapticCapabilities {
  bool powerSavingSupported = false;
  int supportedLevels = 0;  // 0: intensities 1 to 100; 1: 25 to 100 in steps of 25
  std::uint8_t defaultIntensity = 0;
  std::uint32_t supportedWaveforms = 0;  // bit n-1: waveform n
};

struct HapticConfig {
  bool feedbackEnabled = false;
  bool powerSaving = false;
  std::uint8_t intensity = 0;
  bool operator==(const HapticConfig&) const = default;
};

class Feature19B0Haptic : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x19B0;
  static constexpr int timeout_ms = 5000;
  static constexpr int context_count = 3;
  static constexpr int battery_exhausted_error = 5;
  using StatusCallback = std::function<void(HapticStatus)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  bool GetCapabilities(HapticCapabilities& capabilities);
  // On failure the record is set to all zero.
  bool getConfig(HapticConfig& config);
  // Writes the configuration and takes the device's echo into it and into the cache.
  bool setConfig(HapticConfig& config);
  // True when a changed configuration was written.
  bool updateConfig(std::optional<bool> feedback_enabled, std::optional<bool> power_saving,
                    std::optional<std::uint8_t> intensity, bool& feedback_switched_on, bool& intensity_changed,
                    bool& power_saving_switched_on);
  bool getInfo(HapticStatus& status);
  bool playWaveform(HapticWaveformId waveform);
  // Plays only when feedback is on, the context is enabled and the power state allows it.
  bool playWaveformInContext(HapticWaveformId waveform, int context);
  // The same test without a request.
  bool canPlayInContext(int context) const;
  bool isContextEnabled(int context) const;
  void setContextEnabled(int context, bool on);
  void subscribe(StatusCallback on_status, ExternalCallback on_config_external_change);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  static HapticConfig decodeConfig(const std::vector<std::uint8_t>& reply);
  void onHapticInfoEvent(const std::vector<std::uint8_t>& payload);

  mutable std::shared_mutex m_lock;
  HapticConfig m_config;
  HapticStatus m_status = 0;
  bool m_status_valid = false;
  std::uint8_t m_contexts = 0x07;
  StatusCallback m_on_status;
  ExternalCallback m_on_config_external_change;
};

}  // namespace vexo
