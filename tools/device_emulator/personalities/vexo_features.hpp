// The stateful features of the emulated Vexo device: what a mouse, keyboard or light keeps
// and answers beyond its identity, written from the protocol's function tables. A setter
// changes what the matching getter answers; a device-side change (a clamped brightness, a
// measured light level) goes out as the feature's event.
//
// Scenario members of "vexo" (each used only when the feature is in "features"):
//   "friendly_name": {"name": "text", "max_length": 32}                          0x0007
//   "cookies": {"1": "hex"}                          persistent cookies by slot,  0x0020
//   "battery": {"level": 55, "next": 0, "status": 3}                              0x1000
//   "unified_battery": {"charge": 60, "flags": 4, "charging": 1, "external": 0, "fast": false}  0x1004
//   "hosts": {"current": 0, "cookies": "000000", "change_events": true,
//             "capabilities": "1100", "hosts": [{"paired": true, "name": "studio",
//             "os": [6, 14, 2, 1]}]}                 one cookie per host,  0x1814, 0x1815
//   "haptic": {"power_saving": true, "levels": 0, "default": 50, "waveforms": "0000ffff",
//              "feedback": true, "intensity": 60, "status": 0}                     0x19B0
//   "backlight": {"config": "hex 14", "info": "hex 12"}   getBacklightConfig's and
//                getBacklightInfo's answers; a setBacklightConfig [on][options][effect]
//                [level][4 x 16-bit durations] writes bytes 0, 1, 5 and 6-13 of the
//                configuration and keeps the effect byte                               0x1982
//   "fn_inversion": {"inverted": [false], "default": [false]}   per host            0x40A3
//   "multi_platform": {"flags": 3, "current": 0, "descriptors": [[0, 1, 0]],
//                      "hosts": [0], "sources": [0]}   flags bit 0 OS detection, bit 1
//                setHostPlatform; a descriptor is [platform index, OS mask byte 2, byte 3];
//                per host its platform index and the raw source of its last change  0x4531
//   "lux": {"report": 300}   answers a measurement request with this level later  0x4303
//   "brightness": {"on": true, "level": 100, "min": 5, "max": 100, "res": 10}     0x8040
//   "illumination": {"on": false, "brightness": 20, "temperature": 4000,
//                    "brightness_info": "hex 8", "temperature_info": "hex 8",
//                    "effective_max": 400, "refuse_above": 400}                   0x1990
//                    a brightness above refuse_above is refused with error 2 after a
//                    clamp event of source 1 at refuse_above
//   "rgb": {"clusters": [[1, 10, 21, 22, 24]], "zones": [1, 2, 3]}               0x8071, 0x8081
//   "activity": {"value": 1, "monitoring": false}     0 the user is active       0x1701
// Control: "state" answers every feature's state; "activity" {"value": n} sets the activity
// and sends its event; "platform" {"host": h, "index": p, "source": raw} moves a host to
// another platform as the keyboard itself would, with the change event.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvx::emulator {

class vexo_feature_models {
 public:
  using bytes = std::vector<std::uint8_t>;
  // What the device around the models does for them.
  struct port {
    std::function<std::optional<std::uint8_t>(std::uint16_t feature)> index_of;
    // A message of the device (framed as its answers are).
    std::function<void(bytes message)> send;
    std::function<void(int ms, std::function<void()>)> after;
  };
  struct reply {
    std::optional<bytes> payload;
    std::optional<int> error;
  };

  explicit vexo_feature_models(const nlohmann::json& spec);

  // None when no model answers that function.
  std::optional<reply> handle(port& device, std::uint16_t feature, int function, const bytes& params);
  // Null when the action is not the models'.
  std::optional<nlohmann::json> command(port& device, const std::string& action, const nlohmann::json& command);

 private:
  struct host {
    bool paired = false;
    std::string name;
    std::vector<int> os;  // type, version, revision, build
  };
  void event(port& device, std::uint16_t feature, int number, bytes data);
  nlohmann::json state() const;

  std::string m_friendly_name, m_default_name;
  int m_name_max = 32;
  std::map<int, bytes> m_cookies;
  nlohmann::json m_battery, m_unified;
  int m_current_host = 0;
  bytes m_host_cookies;
  bool m_change_events = true;
  bytes m_host_capabilities{0x11, 0x00};
  std::vector<host> m_hosts;
  bool m_haptic_power_saving_supported = true;
  int m_haptic_levels = 0, m_haptic_default = 50;
  std::uint32_t m_haptic_waveforms = 0xFFFF;
  bool m_feedback = true, m_power_saving = false;
  int m_intensity = 60, m_haptic_status = 0;
  std::vector<int> m_played;
  bytes m_backlight_config, m_backlight_info;
  int m_backlight_effect = -1;
  std::vector<bool> m_fn_inverted, m_fn_default;
  int m_platform_flags = 3, m_platform_current = 0;
  std::vector<std::vector<int>> m_descriptors;
  std::vector<int> m_host_platforms, m_platform_sources;
  int m_lux = -1;
  bool m_rgb_on = true;
  int m_rgb_level = 100, m_rgb_min = 5, m_rgb_max = 100, m_rgb_res = 10;
  bool m_light_on = false;
  int m_light_brightness = 20, m_light_temperature = 4000, m_effective_max = 400, m_refuse_above = 0xFFFF;
  bytes m_brightness_info, m_temperature_info;
  std::vector<std::vector<int>> m_clusters;
  std::map<std::pair<int, int>, bytes> m_effect_params;  // written by the host, per cluster and effect
  std::vector<int> m_zones;
  std::map<int, bytes> m_zone_colors;
  int m_sw_control = 0, m_sw_reports = 0, m_power_mode = 0;
  std::vector<int> m_corrections;
  int m_activity = 1;
  bool m_monitoring = false;
  int m_idle_threshold = 0;
};

}  // namespace hvx::emulator
