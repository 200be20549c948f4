// Lights on Vexo devices: LED control (0x1300: the device's LEDs, their kinds and states, and
// whether software drives them), the keyboard backlight (0x1982: on/off, options, level,
// the dimming durations and level events) and the stand-alone illumination light (0x1990:
// power, brightness and colour temperature with their ranges, a dynamic brightness maximum
// and an event for each).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

// Gives callers typed access to three kinds of light through Feature subclasses whose request
// methods return a bool and hand results back through reference parameters. The LED class adds no
// data of its own and overrides the handler for external responses, not the one for events. The
// backlight and illumination classes override both, and keep their subscribers' callbacks next to
// a mutex. LED and illumination requests take a timeout from the caller, while the backlight
// requests have no such parameter and their class carries a constant.
class Feature1300LEDControl : public Feature, public ExternalChangeCallback {
 public:
  static constexpr std::uint16_t featureId = 0x1300;
  using Flags = std::array<bool, 8>;
  using Feature::Feature;

  bool getLEDCount(std::uint8_t& count, int timeout_ms);
  bool getLEDInfo(std::uint8_t led, std::uint8_t& type, Flags& flags, int timeout_ms);
  bool getSWControl(bool& on, int timeout_ms);
  // 1: software drives the LEDs, 0: the device.
  bool setSWControl(std::uint8_t on, int timeout_ms);
  bool getLEDState(std::uint8_t led, std::uint8_t& state, int timeout_ms);
  bool setLEDState(std::uint8_t led, std::uint8_t state, int timeout_ms);

  void onExternalResponse(std::uint8_t function) override;
};

struct BacklightInfo {
  std::uint8_t levelCount = 0;
  std::uint8_t currentLevel = 0;
  std::uint8_t lowBatteryStatus = 0;
  std::uint8_t info3 = 0;
};

// Leaves out the effect: setBacklightConfig takes it as a separate argument and getBacklightConfig
// has no output for it, so a caller that reads the configuration, changes it and writes it back
// must supply the effect itself.
struct BacklightConfig {
  bool enabled = false;
  bool option0 = false;
  bool option1 = false;
  bool powerSave = false;
  std::uint8_t brightnessMode = 0;  // 2 bits
};

class Feature1982Backlight : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1982;
  static constexpr int timeout_ms = 5000;
  using InfoCallback = std::function<void(BacklightInfo)>;
  using ExternalCallback = std::function<void()>;
  using Durations = std::array<std::uint16_t, 4>;  // little-endian on the wire
  using Feature::Feature;

  bool getBacklightConfig(BacklightConfig& config, std::array<bool, 8>& supported_options, std::array<bool, 7>& byte3_flags,
                          Durations& durations, std::uint8_t& level);
  bool setBacklightConfig(const BacklightConfig& config, std::uint8_t effect, const Durations& durations,
                          std::uint8_t level);
  bool getBacklightInfo(BacklightInfo& info, std::array<std::uint16_t, 4>& values);
  bool setBacklightEffect(std::uint8_t effect);
  // The last two parameters share one type, so swapping them still compiles. Neither passes a
  // value, so a subscriber that needs the new settings has to read them.
  void subscribe(InfoCallback on_backlight_change, ExternalCallback on_config_external_change,
                 ExternalCallback on_effect_external_change);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  // A std::mutex can be neither copied nor moved, so neither can an object of this class.
  std::mutex m_mutex;
  // Empty until a callback is assigned. Calling an empty std::function throws
  // std::bad_function_call, so test it first.
  InfoCallback m_on_backlight_change;
  ExternalCallback m_on_config_external_change;
  ExternalCallback m_on_effect_external_change;
};

struct BrightnessClampedEvent {
  std::uint8_t source = 0;
  std::uint16_t brightness = 0;
};

// The control information of brightness and of colour temperature.
struct IlluminationControlInfo {
  // Zero is also the value before anything was decoded, so judge validity by the bool result of
  // the call that fills the structure, not by its fields.
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  std::uint16_t res = 0;
  std::uint16_t maxLevels = 0;
  bool hasEvents = false;
  bool hasLinearLevels = false;
  bool hasNonLinearLevels = false;
  bool hasDynamicMaximum = false;
};

class Feature1990IlluminationLight : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1990;
  // The three callbacks ending in _external carry no value: a subscriber learns that something
  // changed and needs the matching getter for the new state. The other five deliver the value
  // itself.
  struct Callbacks {
    std::function<void(bool)> illumination;
    std::function<void(std::uint16_t)> brightness;
    std::function<void(std::uint16_t)> color_temperature;
    std::function<void(std::uint16_t)> brightness_effective_max;
    std::function<void(BrightnessClampedEvent)> brightness_clamped;
    std::function<void()> illumination_external;
    std::function<void()> brightness_external;
    std::function<void()> color_temperature_external;
  };
  using Feature::Feature;

  bool getIllumination(bool& on, int timeout_ms);
  bool setIllumination(std::uint8_t on, int timeout_ms);
  bool getBrightnessInfo(IlluminationControlInfo& info, int timeout_ms);
  bool getBrightness(std::uint16_t& value, int timeout_ms);
  bool setBrightness(std::uint16_t value, int timeout_ms);
  bool resetBrightnessLevels(int timeout_ms);
  bool getColorTemperatureInfo(IlluminationControlInfo& info, int timeout_ms);
  bool getColorTemperature(std::uint16_t& value, int timeout_ms);
  bool setColorTemperature(std::uint16_t value, int timeout_ms);
  bool resetColorTemperatureLevels(int timeout_ms);
  bool getBrightnessEffectiveMax(std::uint16_t& value, int timeout_ms);
  // The eight callbacks in the order of Callbacks.
  void subscribe(Callbacks callbacks);
  void unsubscribe();

  // Static, so an answer can be decoded from its bytes alone, without a device or a feature
  // object.
  static bool decodeControlInfo(const std::vector<std::uint8_t>& answer, IlluminationControlInfo& info);

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  std::mutex m_mutex;
  Callbacks m_callbacks;
};

}  // namespace vexo
