// The 30-byte auto-framing record of a camera's App Settings unit, shared by every
// application that drives the camera's auto-framing.
#pragma once

#include <cstdint>
#include <type_traits>

#include "uvc/platform_impl.h"

namespace hvx::devices::uvc::keenframe {

// Numbered as the protocol's KeenframeSettings enumerations.
enum class framing_size : int { size_invalid = 0, size_default = 1, size_small = 2, size_large = 3 };
enum class framing_sensitivity : int {
  sensitivity_invalid = 0,
  sensitivity_default = 1,
  sensitivity_slow = 2,
  sensitivity_quick = 3
};
enum class application : int { app_invalid = 0, app_keenframe = 1, app_cadro = 2, app_flexorplus = 3, app_sylmar = 4 };

struct settings {
  bool enabled = false;
  framing_size size = framing_size::size_invalid;
  framing_sensitivity sensitivity = framing_sensitivity::sensitivity_invalid;
  application app = application::app_invalid;
  bool operator==(settings const&) const = default;
};

inline constexpr std::size_t record_length = 30;
// Priority levels: 0 defaults, 1 stored settings, 2 settings the user just set.
inline constexpr int priority_defaults = 0;
inline constexpr int priority_stored = 1;
inline constexpr int priority_user = 2;

bytes encode_keenframe_record(settings const& in, int priority_level);
// Leaves out untouched when the record is not valid.
void decode_keenframe_record(bytes const& record, settings& out);
// 0 equal priority, 1 the record's is lower (or the record is empty), -1 it is higher.
int compare_keenframe_priority(bytes const& record, int priority_level);
bool is_own_keenframe_record(bytes const& record);

// Conversions to and from the protocol message (Rerazu.KeenframeSettings or any type
// with the same accessors), so the library needs no protocol headers.
template <typename Message>
settings from_message(Message const& m) {
  return settings{static_cast<bool>(m.enabled()), static_cast<framing_size>(m.framing_size()),
                  static_cast<framing_sensitivity>(m.framing_sensitivity()), static_cast<application>(m.application())};
}

template <typename Message>
void to_message(settings const& s, Message& m) {
  m.set_enabled(s.enabled);
  m.set_framing_size(static_cast<std::remove_cvref_t<decltype(m.framing_size())>>(s.size));
  m.set_framing_sensitivity(static_cast<std::remove_cvref_t<decltype(m.framing_sensitivity())>>(s.sensitivity));
  m.set_application(static_cast<std::remove_cvref_t<decltype(m.application())>>(s.app));
}

// Decodes the record into the message; the message keeps its values when the record is not valid.
template <typename Message>
void decode_keenframe_message(bytes const& record, Message& m) {
  settings s = from_message(m);
  decode_keenframe_record(record, s);
  to_message(s, m);
}

}  // namespace hvx::devices::uvc::keenframe
