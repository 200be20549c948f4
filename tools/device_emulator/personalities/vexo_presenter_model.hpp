// The presenter control feature (0x1A00) of the emulated Vexo device, from the protocol's
// function tables: the capability word, a single vibration, and the settings record that a
// write takes over group by group as its mask byte names them.
//
// Scenario member "presenter" of "vexo" (used only when 0x1A00 is in "features"):
//   {"capabilities": 7, "settings": "00001e010073000000000000"}
// "settings" is the 12-byte answer to a read (flags, keep-alive period, action id, HID value,
// modifier mask, intensity, alert flags, byte 9, last value). The device state shows the
// fields under "presenter", with the vibrations it was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "personalities/vexo_features.hpp"

namespace hvx::emulator {

class vexo_presenter_model {
 public:
  using bytes = vexo_feature_models::bytes;
  using reply = vexo_feature_models::reply;

  explicit vexo_presenter_model(const nlohmann::json& spec);

  // None when the function is not the presenter feature's.
  std::optional<reply> handle(std::uint16_t feature, int function, const bytes& params);
  nlohmann::json state() const;

 private:
  int m_capabilities = 7;
  bytes m_settings = bytes(12, 0);
  nlohmann::json m_vibrations = nlohmann::json::array();
};

}  // namespace hvx::emulator
