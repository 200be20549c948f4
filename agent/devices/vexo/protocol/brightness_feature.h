// The brightness of a device's lighting as a whole (0x8040): the range and capability flags,
// the level and the on/off state (illumination), the device's change events and the notice
// that another program set either.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

struct BrightnessControlInfo {
  std::uint16_t minBrightness = 0;
  std::uint16_t maxBrightness = 0;
  std::uint16_t steps = 0;
  std::array<bool, 5> capabilities{};
};

class Feature8040BrightnessControl : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x8040;
  using IlluminationCallback = std::function<void(bool)>;
  using BrightnessCallback = std::function<void(std::uint16_t)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  bool getInfo(BrightnessControlInfo& info, int timeout_ms);
  bool getBrightness(std::uint16_t& level, int timeout_ms);
  bool setBrightness(std::uint16_t level, int timeout_ms);
  // Any non-zero byte is on.
  bool getIllumination(bool& on, int timeout_ms);
  bool setIllumination(bool on, int timeout_ms);
  void subscribe(IlluminationCallback on_illumination, BrightnessCallback on_brightness,
                 ExternalCallback on_external_illumination, ExternalCallback on_external_brightness);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  std::mutex m_mutex;
  IlluminationCallback m_on_illumination;
  BrightnessCallback m_on_brightness;
  ExternalCallback m_on_external_illumination;
  ExternalCallback m_on_external_brightness;
};

}  // namespace vexo
