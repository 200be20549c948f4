// The programmable controls of a Vexo device (0x1B04): mouse buttons and special keys named
// by 16-bit control ids. The host can divert a control's presses to itself, have raw pointer
// or wheel movement reported while it is used, and remap it onto another control; the device
// then reports the diverted controls held down, raw movement, raw wheel movement and
// analytics key events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

struct CidInfo {
  std::uint16_t auxWord = 0;
  std::array<bool, 8> flags{};
  std::uint8_t remapMask = 0;
  std::array<bool, 4> extraFlags{};
  std::uint8_t auxByte5 = 0;
  std::uint8_t auxByte6 = 0;
};

// Values, or the change marks that tell the device which values to apply.
struct CidReportingFlags {
  bool divert = false;
  bool flag1 = false;
  bool rawXY = false;
  bool flag3 = false;
  bool flag4 = false;
  bool rawWheel = false;
};

struct PressedButtons {
  std::array<std::uint16_t, 4> cids{};  // 0 fills empty places
};

struct RawMouseMovement {
  std::int16_t x = 0;
  std::int16_t y = 0;
};

struct AnalyticsKeyEvent {
  struct Entry {
    std::uint16_t cid = 0;
    std::uint8_t value = 0;
  };
  std::array<Entry, 5> entries{};
};

// Also the layout of the high-resolution wheel's movement.
struct RawWheelMovement {
  std::uint8_t highResolution = 0;
  std::uint8_t count = 0;
  std::int16_t delta = 0;
};
RawWheelMovement decodeWheelMovement(const std::vector<std::uint8_t>& payload);

class Feature1B04SpecialKeysMouseButtons : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1B04;
  using PressedCallback = std::function<void(PressedButtons)>;
  using RawMovementCallback = std::function<void(RawMouseMovement)>;
  using AnalyticsCallback = std::function<void(AnalyticsKeyEvent)>;
  using RawWheelCallback = std::function<void(RawWheelMovement)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  bool getCount(std::uint8_t& count, int timeout_ms);
  bool getCidInfo(std::uint8_t index, std::uint16_t& cid, CidInfo& info, int timeout_ms);
  bool getCidReporting(std::uint16_t cid, std::uint16_t& remap_target, CidReportingFlags& values, int timeout_ms);
  // A control that keeps its own function is written with its own id as the target.
  bool setCidReporting(std::uint16_t cid, std::uint16_t remap_target, const CidReportingFlags& values,
                       const CidReportingFlags& changes, int timeout_ms);
  bool getCapabilities(bool& reset_supported, int timeout_ms);
  bool resetAllCidReportSettings(int timeout_ms);
  void subscribe(PressedCallback on_pressed, RawMovementCallback on_raw_movement, AnalyticsCallback on_analytics,
                 RawWheelCallback on_raw_wheel, ExternalCallback on_external_change);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  std::mutex m_mutex;
  PressedCallback m_on_pressed;
  RawMovementCallback m_on_raw_movement;
  AnalyticsCallback m_on_analytics;
  RawWheelCallback m_on_raw_wheel;
  ExternalCallback m_on_external_change;
};

}  // namespace vexo
