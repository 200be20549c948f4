// The capability terms and code tables of the camera implementation.
#include "agent/devices/rerazu/camera/uvc_control_terms.h"

#include <array>

namespace hvx::devices::uvc_terms {
namespace {

constexpr std::array<std::uint32_t, fov_index_count> fov_table{90, 78, 65};

struct action_code {
  Rerazu::DeviceAction action;
  std::uint8_t code;
};
constexpr action_code action_table[] = {
    {Rerazu::DISABLED, 0},
    {Rerazu::TOGGLE_AUTO_FRAMING, 2},
    {Rerazu::CYCLE_FOV, 3},
    {Rerazu::TOGGLE_MIC_MUTE, 4},
};

}  // namespace

bool readable(const uvc::capability_info& info) { return info.info == 1 || info.info == 3; }
bool writable(const uvc::capability_info& info) { return info.info == 2 || info.info == 3; }
bool readable(uvc::control& c) { return readable(c.capability()); }
bool writable(uvc::control& c) { return writable(c.capability()); }
bool readable_and_writable(uvc::control& c) { return c.capability().info == 3; }
bool answers(uvc::control& c) { return c.owner().present && c.capability().info != 0; }

Rerazu::Mode mode_of(std::uint8_t modes) {
  switch (modes) {
    case 1: return Rerazu::MANUAL;
    case 2: return Rerazu::AUTO;
    case 3: return Rerazu::BOTH;
  }
  return Rerazu::INVALID;
}

Rerazu::Capability capability_record(const uvc::capability_info& info) {
  Rerazu::Capability record;
  Rerazu::Mode const mode = mode_of(info.modes);
  auto* range = record.mutable_range();
  range->set_minimum(static_cast<std::int32_t>(info.minimum));
  range->set_maximum(static_cast<std::int32_t>(info.maximum));
  std::int64_t step = info.resolution;
  if (step == 0 && (mode == Rerazu::MANUAL || mode == Rerazu::BOTH)) step = 1;
  range->set_step(static_cast<std::int32_t>(step));
  record.set_default_(static_cast<std::int32_t>(info.default_value));
  record.set_mode(mode);
  return record;
}

Rerazu::Setting manual_setting(std::int64_t value) { return setting_with_flag(value, true); }

Rerazu::Setting setting_with_flag(std::int64_t value, bool manual) {
  Rerazu::Setting setting;
  setting.set_value(static_cast<std::int32_t>(value));
  setting.set_mode(manual ? Rerazu::MANUAL : Rerazu::AUTO);
  return setting;
}

bool is_manual(const Rerazu::Setting& setting) { return setting.mode() != Rerazu::AUTO; }

std::optional<std::uint32_t> fov_degrees(std::int64_t index) {
  if (index < 0 || index >= fov_index_count) return std::nullopt;
  return fov_table[static_cast<std::size_t>(index)];
}

std::optional<std::uint8_t> fov_index(std::uint32_t degrees) {
  for (std::size_t i = 0; i < fov_table.size(); ++i) {
    if (fov_table[i] == degrees) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

std::optional<Rerazu::DeviceAction> action_of_code(std::uint8_t code) {
  for (const action_code& entry : action_table) {
    if (entry.code == code) return entry.action;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> code_of_action(int action) {
  for (const action_code& entry : action_table) {
    if (entry.action == action) return entry.code;
  }
  return std::nullopt;
}

}  // namespace hvx::devices::uvc_terms
