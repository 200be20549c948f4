// The wheels the software can take over: the high-resolution scroll wheel (0x2121: capability,
// mode, ratchet switch, movement and switch events), the plain ratchet wheel (0x2130) and the
// thumb wheel (0x2150: capabilities, reporting, inversion and its movement event).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"
#include "agent/devices/vexo/protocol/special_keys_feature.h"

namespace vexo {

using HiResWheelMovement = RawWheelMovement;

// Declares the wheel features and the plain structs in which they hand decoded settings and
// movements to their callers. Each feature pairs blocking requests, which take a timeout and
// return false on failure, with callbacks for device events and for setting changes made
// elsewhere. A caller subscribes, switches reporting on through the matching setter and then
// receives movements through onEvent. The callbacks are shared state and are guarded by a mutex in
// each class.
struct RatchetWheelMovement {
  std::int8_t delta = 0;
  std::uint8_t extra = 0;
};

// Filled field by field from a six-byte event. Rotation is signed; auxWord and auxByte are passed
// on as received.
struct ThumbWheelMovement {
  bool active = false;
  bool auxFlagA = false;
  bool auxFlagB = false;
  std::int16_t rotation = 0;
  std::uint16_t auxWord = 0;
  std::uint8_t auxByte = 0;
};

// The field order matches bits 0 to 3 of the mode byte, and the getter initialises the struct by
// position. Reordering the fields would silently swap the flags.
struct HiResWheelMode {
  bool reporting = false;
  bool highResolution = false;
  bool inversion = false;
  bool auxFlag = false;
};

// Initialised by position too: reporting comes from the first reply byte and the other three from
// bits 0 to 2 of the second.
struct ThumbWheelStatus {
  bool reporting = false;
  bool inversion = false;
  bool auxFlagA = false;
  bool auxFlagB = false;
};

class Feature2121HiResWheel : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x2121;
  using MovementCallback = std::function<void(HiResWheelMovement)>;
  using SwitchCallback = std::function<void(bool)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  // The outputs are written only when the call returns true, so they must not be read after a
  // failure unless the caller initialised them.
  bool getHiResWheelCapability(std::uint8_t& multiplier, std::uint8_t& byte2, std::uint8_t& byte3, bool& has_ratchet_switch,
                               bool& inversion_supported, bool& third_flag, int timeout_ms);
  bool getHiResWheelMode(HiResWheelMode& mode, int timeout_ms);
  bool setHiResWheelMode(const HiResWheelMode& mode, int timeout_ms);
  bool getRatchetSwitchState(bool& state, int timeout_ms);
  bool getAnalyticsData(std::vector<std::uint8_t>& data, int timeout_ms);
  // There is room for one subscriber; a second call replaces the callbacks of the first.
  void subscribe(MovementCallback on_movement, SwitchCallback on_ratchet_switch, ExternalCallback on_external_change);
  void unsubscribe();

  // Runs the callback on the calling thread, so a slow one holds up the delivery of events.
  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  // Guards the three callbacks below and is held while they run; the request methods do not take
  // it.
  std::mutex m_mutex;
  MovementCallback m_on_movement;
  SwitchCallback m_on_ratchet_switch;
  ExternalCallback m_on_external_change;
};

class Feature2130RatchetWheel : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x2130;
  using MovementCallback = std::function<void(RatchetWheelMovement)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  bool getRatchetWheelMode(bool& reporting, int timeout_ms);
  bool setRatchetWheelMode(std::uint8_t reporting, int timeout_ms);
  void subscribe(MovementCallback on_movement, ExternalCallback on_external_change);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  // Guards both callbacks, under the same rule: they must not subscribe or unsubscribe from
  // within.
  std::mutex m_mutex;
  MovementCallback m_on_movement;
  ExternalCallback m_on_external_change;
};

class Feature2150ThumbWheel : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x2150;
  using MovementCallback = std::function<void(ThumbWheelMovement)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  // The values of bytes 0-1, 2-3 and 6-7; the flags byte 4 bit 0 and byte 5 bits 0 to 3.
  bool getThumbWheelInfo(std::array<std::uint16_t, 3>& values, std::array<bool, 5>& flags, int timeout_ms);
  bool getThumbWheelStatus(ThumbWheelStatus& status, int timeout_ms);
  // Takes raw bytes rather than flags and sends both unchanged.
  bool setThumbWheelReporting(std::uint8_t reporting, std::uint8_t inversion, int timeout_ms);
  void subscribe(MovementCallback on_movement, ExternalCallback on_external_change);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  // Held by onEvent, onExternalResponse, subscribe and unsubscribe, so once unsubscribe has
  // returned no callback is still running.
  std::mutex m_mutex;
  MovementCallback m_on_movement;
  ExternalCallback m_on_external_change;
};

}  // namespace vexo
