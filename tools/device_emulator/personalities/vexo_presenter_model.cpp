// The presenter control feature of the emulated Vexo device.
#include "personalities/vexo_presenter_model.hpp"

#include <stdexcept>

#include "personalities/entry_values.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using bytes = vexo_presenter_model::bytes;

constexpr std::uint16_t presenter_id = 0x1A00;
constexpr int invalid_argument = 2;

int get16(const bytes& in, std::size_t at) { return in[at] << 8 | in[at + 1]; }
vexo_presenter_model::reply ok(bytes payload = {}) { return {std::move(payload), std::nullopt}; }
vexo_presenter_model::reply error(int code) { return {std::nullopt, code}; }

}  // namespace

vexo_presenter_model::vexo_presenter_model(const json& spec) {
  const json presenter = spec.value("presenter", json::object());
  m_capabilities = presenter.value("capabilities", m_capabilities);
  if (auto s = presenter.find("settings"); s != presenter.end()) {
    m_settings = entry_values::hex_of(*s, "settings");
    if (m_settings.size() != 12) throw std::runtime_error("presenter \"settings\" must be 12 bytes");
  }
}

std::optional<vexo_presenter_model::reply> vexo_presenter_model::handle(std::uint16_t feature, int function,
                                                                        const bytes& p) {
  if (feature != presenter_id) return std::nullopt;
  switch (function) {
    case 0:
      return ok({static_cast<std::uint8_t>(m_capabilities >> 8), static_cast<std::uint8_t>(m_capabilities & 0xFF)});
    case 1:
      if (p.size() < 3) return error(invalid_argument);
      m_vibrations.push_back({{"duration", get16(p, 0)}, {"intensity", p[2]}});
      return ok();
    case 2: {
      if (p.size() < 13) return error(invalid_argument);
      // The write's bytes 1 to 12 are the read's 0 to 11; the mask picks the groups taken.
      const std::uint8_t mask = p[0];
      auto take = [&](std::size_t at) { m_settings[at] = p[at + 1]; };
      if (mask & 0x01) m_settings[0] = static_cast<std::uint8_t>((m_settings[0] & ~0x01) | (p[1] & 0x01));
      if (mask & 0x02)
        for (std::size_t at : {1, 2, 3, 4, 5, 6}) take(at);
      if (mask & 0x04) take(7);
      if (mask & 0x08) m_settings[8] = static_cast<std::uint8_t>((m_settings[8] & ~0x07) | (p[9] & 0x07));
      if (mask & 0x10) m_settings[0] = static_cast<std::uint8_t>((m_settings[0] & ~0x02) | (p[1] & 0x02));
      return ok();
    }
    case 3:
      return ok(m_settings);
    default:
      return std::nullopt;
  }
}

json vexo_presenter_model::state() const {
  const bytes& s = m_settings;
  return {{"keep_alive_activated", (s[0] & 0x01) != 0},
          {"laser_activated", (s[0] & 0x02) != 0},
          {"keep_alive_period", get16(s, 1)},
          {"keep_alive_action_id", s[3]},
          {"keep_alive_hid_value", get16(s, 4)},
          {"keep_alive_modifier_mask", s[6]},
          {"vibration_intensity", s[7]},
          {"vibration_enabled", (s[8] & 0x01) != 0},
          {"connection_alert_enabled", (s[8] & 0x02) != 0},
          {"low_battery_alert_enabled", (s[8] & 0x04) != 0},
          {"vibrations", m_vibrations}};
}

}  // namespace hvx::emulator
