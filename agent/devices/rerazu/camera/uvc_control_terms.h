// How the camera implementation reads a control's capability (readable, writable, answers,
// its mode and range) and the fixed tables between the camera's codes and the protocol.
#pragma once

#include <cstdint>
#include <optional>

#include "proto/hvx/protocol/devices.pb.h"
#include "uvc/control.h"

namespace hvx::devices::uvc_terms {

using Rerazu = hvx::protocol::devices::Rerazu;

// GET supported, whatever the SET bit.
bool readable(const uvc::capability_info& info);
bool writable(const uvc::capability_info& info);
bool readable(uvc::control& c);
bool writable(uvc::control& c);
bool readable_and_writable(uvc::control& c);
// The unit is bound and the camera offers the control at all.
bool answers(uvc::control& c);

Rerazu::Mode mode_of(std::uint8_t modes);
Rerazu::Capability capability_record(const uvc::capability_info& info);
Rerazu::Setting manual_setting(std::int64_t value);
Rerazu::Setting setting_with_flag(std::int64_t value, bool manual);
// A setting applies as manual unless its mode says AUTO.
bool is_manual(const Rerazu::Setting& setting);

// The field-of-view control's index and the degrees the protocol carries.
std::optional<std::uint32_t> fov_degrees(std::int64_t index);
std::optional<std::uint8_t> fov_index(std::uint32_t degrees);
inline constexpr std::int64_t fov_index_count = 3;

// Button action codes of the camera: nothing for a code outside the table.
std::optional<Rerazu::DeviceAction> action_of_code(std::uint8_t code);
std::optional<std::uint8_t> code_of_action(int action);

}  // namespace hvx::devices::uvc_terms
