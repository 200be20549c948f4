// A mouse's or presenter's pointer settings: the sensors and their DPI (0x2201, a list or a
// range of values), the pointer speed factor (0x2205, 8 fraction bits) and the angle by which
// the device turns its pointer axes (0x2006).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

class Feature2201AdjustableDPI : public Feature, public ExternalChangeCallback {
 public:
  static constexpr std::uint16_t featureId = 0x2201;
  using Feature::Feature;

  bool getSensorCount(std::uint8_t& count, int timeout_ms);
  // Appends to the caller's list; a range reads [minimum, step, maximum].
  bool getSensorDpiList(std::uint8_t sensor, std::vector<std::uint16_t>& values, bool& is_range, int timeout_ms);
  bool getSensorDpi(std::uint8_t sensor, std::uint16_t& current, std::uint16_t& default_dpi, int timeout_ms);
  bool setSensorDpi(std::uint8_t sensor, std::uint16_t dpi, int timeout_ms);

  void onExternalResponse(std::uint8_t function) override;
};

class Feature2205PointerMotionScaling : public Feature, public ExternalChangeCallback {
 public:
  static constexpr std::uint16_t featureId = 0x2205;
  using Feature::Feature;

  bool getPointerScalingValue(std::uint16_t& factor, int timeout_ms);
  bool setPointerScalingValue(std::uint16_t factor, int timeout_ms);

  void onExternalResponse(std::uint8_t function) override;
};

class Feature2006PointerAxesOrientation : public Feature, public ExternalChangeCallback {
 public:
  static constexpr std::uint16_t featureId = 0x2006;
  static constexpr std::uint16_t max_angle = 360;
  using Feature::Feature;

  bool getOrientation(std::uint16_t& angle, int timeout_ms);
  bool setOrientation(std::uint16_t angle, int timeout_ms);

  void onExternalResponse(std::uint8_t function) override;
};

}  // namespace vexo
