// The pointer features of the emulated Vexo device, from the protocol's function tables: the
// sensor's DPI and its list or range (0x2201), the pointer speed factor (0x2205), the pointer
// axes angle (0x2006) and the LEDs (0x1300). A setter changes what the getter answers.
//
// Scenario member "pointer" of "vexo" (each part used only when its feature is in "features"):
//   {"dpi": 1000, "default_dpi": 1000, "dpi_list": [400, 50, 8000], "dpi_range": true,
//    "scaling": 256, "angle": 0, "leds": [[2, 3]]}
// "dpi_list" is a range [minimum, step, maximum] when "dpi_range" is true, else the values;
// an LED is [type, capability byte]. Their state shows under "pointer" in the device state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "personalities/vexo_features.hpp"

namespace hvx::emulator {

class vexo_pointer_models {
 public:
  using bytes = vexo_feature_models::bytes;
  using reply = vexo_feature_models::reply;

  explicit vexo_pointer_models(const nlohmann::json& spec);

  // None when no pointer model answers that function.
  std::optional<reply> handle(std::uint16_t feature, int function, const bytes& params);
  nlohmann::json state() const;

 private:
  int m_dpi = 1000, m_default_dpi = 1000;
  std::vector<int> m_dpi_list{400, 50, 8000};
  bool m_dpi_range = true;
  int m_scaling = 256;
  int m_angle = 0;
  std::vector<std::vector<int>> m_leds;
  int m_sw_control = 0;
  std::vector<int> m_led_states;
};

}  // namespace hvx::emulator
