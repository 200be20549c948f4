// The pointer features of the emulated Vexo device.
#include "personalities/vexo_pointer_models.hpp"

#include <stdexcept>

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using bytes = vexo_pointer_models::bytes;

constexpr std::uint16_t led_id = 0x1300;
constexpr std::uint16_t dpi_id = 0x2201;
constexpr std::uint16_t scaling_id = 0x2205;
constexpr std::uint16_t axes_id = 0x2006;
constexpr int invalid_argument = 2;
constexpr int range_marker = 0xE0;

void put16(bytes& out, int value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}
int get16(const bytes& in, std::size_t at) { return in[at] << 8 | in[at + 1]; }
vexo_pointer_models::reply ok(bytes payload = {}) { return {std::move(payload), std::nullopt}; }
vexo_pointer_models::reply error(int code) { return {std::nullopt, code}; }

}  // namespace

vexo_pointer_models::vexo_pointer_models(const json& spec) {
  const json pointer = spec.value("pointer", json::object());
  m_dpi = pointer.value("dpi", m_dpi);
  m_default_dpi = pointer.value("default_dpi", m_default_dpi);
  m_dpi_list = pointer.value("dpi_list", m_dpi_list);
  m_dpi_range = pointer.value("dpi_range", m_dpi_range);
  if (m_dpi_range && m_dpi_list.size() != 3) throw std::runtime_error("a DPI range is [minimum, step, maximum]");
  m_scaling = pointer.value("scaling", m_scaling);
  m_angle = pointer.value("angle", m_angle);
  m_leds = pointer.value("leds", m_leds);
  for (const auto& led : m_leds) {
    if (led.size() != 2) throw std::runtime_error("an LED is [type, capability byte]");
  }
  m_led_states.assign(m_leds.size(), 0);
}

std::optional<vexo_pointer_models::reply> vexo_pointer_models::handle(std::uint16_t feature, int function,
                                                                      const bytes& p) {
  switch (feature) {
    case dpi_id:
      if (function == 0) return ok({1});
      if (function == 1 && !p.empty()) {
        if (p[0] != 0) return error(invalid_argument);
        bytes out{0};
        for (std::size_t i = 0; i < m_dpi_list.size(); ++i) {
          if (m_dpi_range && i == 1) {
            out.push_back(range_marker);
            out.push_back(static_cast<std::uint8_t>(m_dpi_list[i]));
          } else {
            put16(out, m_dpi_list[i]);
          }
        }
        put16(out, 0);
        return ok(out);
      }
      if (function == 2 && !p.empty()) {
        if (p[0] != 0) return error(invalid_argument);
        bytes out{0};
        put16(out, m_dpi);
        put16(out, m_default_dpi);
        return ok(out);
      }
      if (function == 3 && p.size() >= 3) {
        if (p[0] != 0) return error(invalid_argument);
        m_dpi = get16(p, 1);
        return ok({p[0], p[1], p[2]});
      }
      return std::nullopt;
    case scaling_id:
    case axes_id: {
      int& value = feature == scaling_id ? m_scaling : m_angle;
      if (function == 0) {
        bytes out;
        put16(out, value);
        return ok(out);
      }
      if (function == 1 && p.size() >= 2) {
        if (feature == axes_id && get16(p, 0) > 360) return error(invalid_argument);
        value = get16(p, 0);
        return ok({p[0], p[1]});
      }
      return std::nullopt;
    }
    case led_id:
      if (function == 0) return ok({static_cast<std::uint8_t>(m_leds.size())});
      if (function == 1 && !p.empty()) {
        if (p[0] >= m_leds.size()) return error(invalid_argument);
        const auto& led = m_leds[p[0]];
        return ok({p[0], static_cast<std::uint8_t>(led[0]), 0, 0, static_cast<std::uint8_t>(led[1])});
      }
      if (function == 2) return ok({static_cast<std::uint8_t>(m_sw_control)});
      if (function == 3 && !p.empty()) {
        m_sw_control = p[0];
        return ok({p[0]});
      }
      if (function == 4 && !p.empty()) {
        if (p[0] >= m_leds.size()) return error(invalid_argument);
        return ok({p[0], static_cast<std::uint8_t>(m_led_states[p[0]])});
      }
      if (function == 5 && p.size() >= 2) {
        if (p[0] >= m_leds.size()) return error(invalid_argument);
        m_led_states[p[0]] = p[1];
        return ok({p[0], p[1]});
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

json vexo_pointer_models::state() const {
  return {{"dpi", m_dpi}, {"scaling", m_scaling}, {"angle", m_angle}, {"sw_control", m_sw_control},
          {"led_states", m_led_states}};
}

}  // namespace hvx::emulator
