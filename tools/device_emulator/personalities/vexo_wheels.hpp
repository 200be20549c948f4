// The wheels of the emulated Vexo mouse, written from the protocol's function tables: the
// motorised ratchet (0x2110, and 0x2111 with its torque), the high-resolution scroll wheel
// (0x2121), the plain ratchet wheel (0x2130) and the thumb wheel (0x2150). A setter changes
// what the getter answers; movements go out as the features' events at a scripted rate.
//
// Scenario members of "vexo" (each used only when the feature is in "features"):
//   "veltrim": {"mode": 2, "threshold": 30, "default": 30}          mode 1 free spin, 2
//              engaged; a write's 0 leaves a value                                  0x2110
//   "veltrim_torque": {"tunable": true, "mode": 2, "threshold": 30, "default": 30,
//                      "torque": 50, "default_torque": 60, "max_force": 80}         0x2111
//   "hires_wheel": {"multiplier": 8, "ratchet_switch": true, "inversion": true,
//                   "mode": 0, "switch": true}        capability flags byte 1 bits 2 and 3;
//                   mode bits 0 target, 1 resolution, 2 invert, 3 reserved          0x2121
//   "ratchet_wheel": {"reporting": false}                                            0x2130
//   "thumb_wheel": {"info": "hex 8", "reporting": false, "inversion": false}
//                   info: getThumbWheelInfo's answer; byte 5 bit 1 the switching actions 0x2150
// Control (personality actions):
//   "wheel": {"feature": "2121" | "2130" | "2150", "delta": d, "count": 1 (2121: periods),
//             "high_resolution": true (2121), "hold": false (2150), "repeat": 1,
//             "rate": 125}  sends repeat movement events, rate per second apart;
//   "ratchet_switch": {"engaged": true}   the 2121 wheel's switch moves, with its event.
// "state" adds "veltrim", "veltrim_torque", "hires_wheel", "ratchet_wheel", "thumb_wheel" and
// "wheel_events" (the movement events sent so far) with "wheel_sent_us" (the monotonic clock
// in microseconds as each went out, the latest 20000).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "personalities/vexo_features.hpp"

namespace hvx::emulator {

class vexo_wheel_models {
 public:
  using bytes = vexo_feature_models::bytes;
  using port = vexo_feature_models::port;
  using reply = vexo_feature_models::reply;

  explicit vexo_wheel_models(const nlohmann::json& spec);

  std::optional<reply> handle(port& device, std::uint16_t feature, int function, const bytes& params);
  std::optional<nlohmann::json> command(port& device, const std::string& action, const nlohmann::json& command);
  void add_state(nlohmann::json& state) const;

 private:
  void event(port& device, std::uint16_t feature, int number, bytes data);

  // 0x2110
  int m_mode = 2, m_threshold = 30, m_default = 30;
  // 0x2111
  bool m_tunable = true;
  int m_torque_mode = 2, m_torque_threshold = 30, m_torque_default = 30, m_torque = 50, m_default_torque = 60,
      m_max_force = 80;
  // 0x2121
  int m_multiplier = 8;
  bool m_has_switch = true, m_hw_inversion = true;
  int m_hires_mode = 0;
  bool m_switch = true;
  // 0x2130
  bool m_ratchet_reporting = false;
  // 0x2150
  bytes m_thumb_info;
  bool m_thumb_reporting = false, m_thumb_inversion = false;
  int m_sent = 0;
  std::vector<long long> m_sent_us;  // the monotonic clock at each, the latest 20000
};

}  // namespace hvx::emulator
