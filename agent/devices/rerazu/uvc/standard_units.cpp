// Get and set operations of the camera terminal and the processing unit, with the
// automatic-mode partner of each value.
#include "uvc/standard_units.h"

#include "uvc/logging.h"

namespace hvx::devices::uvc {
namespace {

using mode = raw_auto_exposure_mode;

bool has_bit(std::uint32_t bits, int bit) { return (bits & (std::uint32_t{1} << bit)) != 0; }

// Only ever turns a control off. A set bit leaves the control as it is and does not enable it
// again.
void disable_unless(raw_control& c, std::uint32_t bits, int bit) {
  if (!has_bit(bits, bit)) c.disable();
}

// An automatic partner counts only when its unit is bound and the camera offers it.
bool partner_usable(control& partner) { return partner.owner().present && partner.capability().info != 0; }

// The value's capability copy, with modes 3 when the automatic partner exists too.
capability_info const& cached_with_partner(capability_info& copy, control& value_control, control& partner,
                                           bool partner_modes_ok) {
  // The copy is filled until its queried flag is set; after that, later calls return it without
  // asking either control again.
  if (!copy.queried) {
    copy = value_control.capability();
    // The copy's modes change only if both controls report some capability and the caller's
    // condition holds; otherwise they stay as the value control gave them. Changing the copy keeps
    // the value control's own capability as it was.
    if (partner.capability().info != 0 && copy.info != 0 && partner_modes_ok) {
      copy.modes = mode_bits::manual | mode_bits::automatic;
    }
  }
  return copy;
}

// Shared by the controls without an automatic mode. On a failed read the output is left untouched.
template <typename Control>
bool read_plain(Control& c, int& out) {
  if (!c.query_value()) return false;
  out = static_cast<int>(c.value);
  return true;
}

template <typename Control>
bool write_plain(Control& c, int in) {
  // The cast narrows to the control's own type and no range is checked here, so callers should
  // pass values within the control's capability range.
  c.value = static_cast<decltype(c.value)>(in);
  return c.commit_value();
}

// Reads the value once its mode is known: a manual value must be read, an automatic one that
// cannot be read reports the control's default.
template <typename Control, typename Out>
bool value_or_default(Control& value_control, bool manual, Out& value) {
  if (value_control.query_value()) {
    value = static_cast<Out>(value_control.value);
  } else if (manual) {
    return false;
  } else {
    // While the camera runs a value automatically, an unreadable value is no failure: the caller
    // still gets true, with manual set to false and the default in its place.
    value = static_cast<Out>(value_control.capability().default_value);
  }
  return true;
}

// Focus and white balance: the automatic switch is read first.
template <typename Value, typename Auto>
bool get_with_auto_switch(Value& value_control, Auto& auto_control, int& value, bool& manual) {
  // Without a usable switch there is no automatic mode to report, so the value counts as manual
  // and must then be readable.
  manual = true;
  if (partner_usable(auto_control)) {
    if (!auto_control.query_value()) return false;
    // The switch says automatic while callers ask about manual, hence the inversion here and in
    // the setters.
    manual = !auto_control.value;
  }
  return value_or_default(value_control, manual, value);
}

// Turns the automatic switch to the wanted state first and sends the value only when it is manual
// and the switch succeeded. The value is written second so that it reaches the control after
// automatic mode has been turned off.
template <typename Value, typename Auto>
bool set_with_auto_switch(Value& value_control, Auto& auto_control, int value, bool manual) {
  // An automatic request ignores the value argument and leaves the stored one alone.
  if (manual) value_control.value = static_cast<decltype(value_control.value)>(value);
  if (partner_usable(auto_control)) {
    auto_control.value = !manual;
    bool const switched = auto_control.commit_value();
    if (switched && manual) return value_control.commit_value();
    return switched;
  }
  // With no usable switch a manual value is sent directly, while an automatic request sends
  // nothing and returns true.
  return manual ? value_control.commit_value() : true;
}

// Contrast and hue: the value is read first and must be readable.
template <typename Value, typename Auto>
bool get_value_then_auto(Value& value_control, Auto& auto_control, int& value, bool& manual) {
  // Unlike the focus and white balance path, there is no fallback to the default here: an
  // unreadable value fails the call even in automatic mode.
  if (!value_control.query_value()) return false;
  value = static_cast<int>(value_control.value);
  manual = true;
  if (partner_usable(auto_control)) {
    // A failure here returns false after value has been written and manual set to true, so callers
    // must not use either output without checking the result.
    if (!auto_control.query_value()) return false;
    manual = !auto_control.value;
  }
  return true;
}

// Sends in the same order as set_with_auto_switch, switch before value, but stores the value only
// once the switch has succeeded. A failed switch therefore leaves the control's stored value
// unchanged.
template <typename Value, typename Auto>
bool set_auto_then_value(Value& value_control, Auto& auto_control, int value, bool manual) {
  if (partner_usable(auto_control)) {
    auto_control.value = !manual;
    if (!auto_control.commit_value()) return false;
  }
  if (manual) {
    value_control.value = static_cast<decltype(value_control.value)>(value);
    if (!value_control.commit_value()) return false;
  }
  return true;
}

}  // namespace

// ---- camera terminal ----

raw_camera_terminal::raw_camera_terminal(platform_impl& platform)
    : ae_mode(platform, *this),
      ae_priority(platform, *this),
      exposure_time(platform, *this),
      focus(platform, *this),
      focus_auto(platform, *this),
      iris(platform, *this),
      zoom(platform, *this),
      pan_tilt(platform, *this),
      roll(platform, *this) {
  name = "Camera Terminal";
  // The same GUID is what uvcvideo_bridge compares against to send this unit's requests to its
  // terminal table.
  guid = util::guid(units::camera_terminal_guid);
  query_length = false;
}

bool raw_camera_terminal::mode_usable(std::uint8_t first_mode, std::uint8_t second_mode) {
  // The capability is asked for before mode_supported reads the per-mode flags of ae_mode. An
  // absent unit returns before any request is made.
  if (!present || ae_mode.capability().info == 0) return false;
  return mode_supported(first_mode) || mode_supported(second_mode);
}

// Expects a single mode; a combination of modes matches no case and counts as unsupported.
bool raw_camera_terminal::mode_supported(std::uint8_t m) const {
  switch (m) {
    case mode::mode_manual: return ae_mode.manual_supported;
    case mode::mode_auto: return ae_mode.auto_supported;
    case mode::mode_shutter_priority: return ae_mode.shutter_priority_supported;
    case mode::mode_aperture_priority: return ae_mode.aperture_priority_supported;
  }
  return false;
}

// Reports manual as true when no mode control is usable, and also leaves it true when the mode
// read fails.
bool raw_camera_terminal::read_manual(bool usable, std::uint8_t other_auto_mode, bool& manual) {
  manual = true;
  if (!usable) return true;
  if (!ae_mode.query_value()) return false;
  // Each value is automatic in full auto and in one priority mode. Exposure passes aperture
  // priority, so that mode gives false and shutter priority gives true; iris passes shutter
  // priority and gets the opposite.
  manual = ae_mode.value != mode::mode_auto && ae_mode.value != other_auto_mode;
  return true;
}

bool raw_camera_terminal::write_moded(raw_control& value_control, bool usable, bool manual, std::uint8_t manual_mode,
                                      bool manual_mode_supported, std::uint8_t auto_mode, bool auto_mode_supported) {
  if (usable) {
    // The current mode must be read first, because the next mode depends on it: exposure time and
    // iris share this one control, and changing one should not alter who drives the other.
    if (!ae_mode.query_value()) return false;
    std::uint8_t const m = ae_mode.value;
    std::uint8_t wanted = 0;
    if (manual) {
      // For exposure, full auto moves to shutter priority, if supported, so the iris stays
      // automatic. From aperture priority the iris is already manual, so the result is full
      // manual.
      wanted = (m == manual_mode || m == mode::mode_auto) && manual_mode_supported ? manual_mode : mode::mode_manual;
    } else {
      // The mirror case for exposure: full manual moves to aperture priority, if supported, so the
      // iris stays manual, while shutter priority moves to full auto.
      wanted = (m == auto_mode || m == mode::mode_manual) && auto_mode_supported ? auto_mode : mode::mode_auto;
    }
    // No mode request is sent when the mode already fits; a manual value then goes out through the
    // last line of the method.
    if (wanted != m) {
      ae_mode.value = wanted;
      bool const switched = ae_mode.commit_value();
      // The value follows only after a successful mode change; a failed change returns false
      // without sending it.
      if (switched && manual) return value_control.commit_value();
      return switched;
    }
  }
  return manual ? value_control.commit_value() : true;
}

// Support means the control can be set; one that can only be read returns false.
bool raw_camera_terminal::get_exposure_priority_support() {
  return (ae_priority.capability().info & info_bits::set_supported) != 0;
}

bool raw_camera_terminal::get_exposure_priority(priority_t& out) {
  if (!ae_priority.query_value()) return false;
  out = static_cast<priority_t>(ae_priority.value);
  return true;
}

bool raw_camera_terminal::set_exposure_priority(priority_t in) {
  ae_priority.value = static_cast<std::uint8_t>(in);
  return ae_priority.commit_value();
}

capability_info const& raw_camera_terminal::get_exposure_capabilities() {
  // The result is dropped on purpose. The supported flags below are evaluated as arguments, before
  // cached_with_partner makes its own capability call on ae_mode, so the query has to happen here.
  ae_mode.capability();
  return cached_with_partner(exposure_caps_, exposure_time, ae_mode,
                             ae_mode.auto_supported || ae_mode.aperture_priority_supported);
}

bool raw_camera_terminal::get_exposure(std::int64_t& value, bool& manual) {
  // These are the two modes in which the camera picks the exposure time itself. If it offers
  // neither, the time is treated as manual and the mode is not read.
  bool const usable = mode_usable(mode::mode_auto, mode::mode_aperture_priority);
  if (!read_manual(usable, mode::mode_aperture_priority, manual)) return false;
  return value_or_default(exposure_time, manual, value);
}

bool raw_camera_terminal::set_exposure(std::int64_t value, bool manual) {
  // Stored before write_moded runs, because that method sends whatever value_control already
  // holds. The cast keeps the low 32 bits of the 64-bit argument.
  if (manual) exposure_time.value = static_cast<std::uint32_t>(value);
  bool const usable = mode_usable(mode::mode_auto, mode::mode_aperture_priority);
  return write_moded(exposure_time, usable, manual, mode::mode_shutter_priority, ae_mode.shutter_priority_supported,
                     mode::mode_aperture_priority, ae_mode.aperture_priority_supported);
}

// No extra condition is needed here: the focus switch is a plain on or off, whereas the exposure
// mode control may exist without a suitable automatic mode.
capability_info const& raw_camera_terminal::get_focus_capabilities() {
  return cached_with_partner(focus_caps_, focus, focus_auto, true);
}

bool raw_camera_terminal::get_focus(int& value, bool& manual) {
  return get_with_auto_switch(focus, focus_auto, value, manual);
}

bool raw_camera_terminal::set_focus(int value, bool manual) {
  return set_with_auto_switch(focus, focus_auto, value, manual);
}

capability_info const& raw_camera_terminal::get_iris_capabilities() {
  ae_mode.capability();
  // The iris is automatic in full auto and in shutter priority, so either one is enough to offer
  // an automatic mode. Exposure time tests aperture priority instead.
  return cached_with_partner(iris_caps_, iris, ae_mode,
                             ae_mode.auto_supported || ae_mode.shutter_priority_supported);
}

bool raw_camera_terminal::get_iris(int& value, bool& manual) {
  bool const usable = mode_usable(mode::mode_auto, mode::mode_shutter_priority);
  if (!read_manual(usable, mode::mode_shutter_priority, manual)) return false;
  return value_or_default(iris, manual, value);
}

bool raw_camera_terminal::set_iris(int value, bool manual) {
  if (manual) iris.value = static_cast<std::uint16_t>(value);
  bool const usable = mode_usable(mode::mode_auto, mode::mode_aperture_priority);
  return write_moded(iris, usable, manual, mode::mode_aperture_priority, ae_mode.aperture_priority_supported,
                     mode::mode_shutter_priority, ae_mode.shutter_priority_supported);
}

capability_info const& raw_camera_terminal::get_zoom_capabilities() { return zoom.capability(); }
bool raw_camera_terminal::get_zoom(int& value) { return read_plain(zoom, value); }
bool raw_camera_terminal::set_zoom(int value) { return write_plain(zoom, value); }

capability_info const& raw_camera_terminal::get_pan_capabilities() { return pan_tilt.capability(); }

bool raw_camera_terminal::get_pan(int& value) {
  if (!pan_tilt.query_value()) return false;
  value = pan_tilt.pan;
  return true;
}

// Both axes travel in one control, so the pair is read, one half replaced and the whole written
// back. With pan 3600 and tilt 0, setting tilt to 7200 sends 3600 and 7200.
bool raw_camera_terminal::set_pan_tilt(bool pan_changes, int value) {
  // Without a fresh read the other axis would be sent from an old stored value and could move the
  // camera, so a failed read ends the call.
  if (!pan_tilt.query_value()) return false;
  (pan_changes ? pan_tilt.pan : pan_tilt.tilt) = value;
  return pan_tilt.commit_value();
}

bool raw_camera_terminal::set_pan(int value) { return set_pan_tilt(true, value); }

capability_info const& raw_camera_terminal::get_tilt_capabilities() {
  // One query serves both axes; it is made first so that tilt_capability is read only after it.
  pan_tilt.capability();
  return pan_tilt.tilt_capability;
}

bool raw_camera_terminal::get_tilt(int& value) {
  if (!pan_tilt.query_value()) return false;
  value = pan_tilt.tilt;
  return true;
}

bool raw_camera_terminal::set_tilt(int value) { return set_pan_tilt(false, value); }

capability_info const& raw_camera_terminal::get_roll_capabilities() { return roll.capability(); }
bool raw_camera_terminal::get_roll(int& value) { return read_plain(roll, value); }
bool raw_camera_terminal::set_roll(int value) { return write_plain(roll, value); }

// Each number is the control's bit in the unit's control bitmap, not its selector. With bits
// 0x20A, bits 1, 3 and 9 are set, so exposure mode, exposure time and zoom stay and the other six
// are disabled. Bit 11 covers pan and tilt together.
void raw_camera_terminal::parse_caps(std::uint32_t bits) {
  disable_unless(ae_mode, bits, 1);
  disable_unless(ae_priority, bits, 2);
  disable_unless(exposure_time, bits, 3);
  disable_unless(focus, bits, 5);
  disable_unless(iris, bits, 7);
  disable_unless(zoom, bits, 9);
  disable_unless(pan_tilt, bits, 11);
  disable_unless(roll, bits, 13);
  disable_unless(focus_auto, bits, 17);
}

// ---- processing unit ----

raw_processing_unit::raw_processing_unit(platform_impl& platform)
    : backlight_compensation(platform, *this),
      brightness(platform, *this),
      contrast(platform, *this),
      gain(platform, *this),
      powerline_frequency(platform, *this),
      hue(platform, *this),
      saturation(platform, *this),
      sharpness(platform, *this),
      gamma(platform, *this),
      hue_auto(platform, *this),
      white_balance(platform, *this),
      white_balance_auto(platform, *this),
      contrast_auto(platform, *this) {
  name = "Processing Unit";
  guid = util::guid(units::processing_unit_guid);
  query_length = false;
}

bool raw_processing_unit::get_backlight_compensation_support() {
  capability_info const& caps = backlight_compensation.capability();
  // The control is offered as an on/off switch, so its maximum must be exactly 1; a camera with a
  // range of 0 to 4 reports no support.
  return caps.info != 0 && caps.maximum == 1;
}

bool raw_processing_unit::get_backlight_compensation(bool& on) {
  if (!backlight_compensation.query_value()) return false;
  // Only 1 reads as on; any other value the camera returns reads as off.
  on = backlight_compensation.value == 1;
  return true;
}

bool raw_processing_unit::set_backlight_compensation(bool on) { return write_plain(backlight_compensation, on ? 1 : 0); }

capability_info const& raw_processing_unit::get_brightness_capabilities() { return brightness.capability(); }
bool raw_processing_unit::get_brightness(int& value) { return read_plain(brightness, value); }
bool raw_processing_unit::set_brightness(int value) { return write_plain(brightness, value); }

capability_info const& raw_processing_unit::get_contrast_capabilities() {
  return cached_with_partner(contrast_caps_, contrast, contrast_auto, true);
}
bool raw_processing_unit::get_contrast(int& value, bool& manual) {
  return get_value_then_auto(contrast, contrast_auto, value, manual);
}
bool raw_processing_unit::set_contrast(int value, bool manual) {
  return set_auto_then_value(contrast, contrast_auto, value, manual);
}

capability_info const& raw_processing_unit::get_gain_capabilities() { return gain.capability(); }
bool raw_processing_unit::get_gain(int& value) { return read_plain(gain, value); }
bool raw_processing_unit::set_gain(int value) { return write_plain(gain, value); }

// Builds the choices from the control's range and puts the default first. A range of 0 to 2 with
// default 2 gives 2, 0, 1.
std::vector<frequency_t> raw_processing_unit::get_powerline_frequency_capabilities() {
  capability_info const& caps = powerline_frequency.capability();
  std::vector<frequency_t> list;
  // An unavailable control or an inverted range gives an empty list.
  if (caps.info == 0 || caps.maximum < caps.minimum) return list;
  for (std::int64_t f = caps.minimum; f <= caps.maximum; ++f) {
    if (f < 0 || f > 3) {
      UVC_LOG_WARNING("hvx.uvc.processing_unit.raw", "Invalid powerline frequency: %llu",
                      static_cast<unsigned long long>(f));
      // One code outside 0 to 3 discards the entire list, including the entries already gathered:
      // a range of 0 to 4 ends up empty.
      return {};
    }
    if (f == caps.default_value) {
      list.insert(list.begin(), static_cast<frequency_t>(f));
    } else {
      list.push_back(static_cast<frequency_t>(f));
    }
  }
  return list;
}

bool raw_processing_unit::get_powerline_frequency(frequency_t& out) {
  if (!powerline_frequency.query_value()) return false;
  // The cast does not check the code, so a value above 3 would come out as a frequency_t without a
  // named enumerator.
  out = static_cast<frequency_t>(powerline_frequency.value);
  return true;
}

bool raw_processing_unit::set_powerline_frequency(frequency_t in) {
  powerline_frequency.value = static_cast<std::uint8_t>(in);
  return powerline_frequency.commit_value();
}

capability_info const& raw_processing_unit::get_hue_capabilities() {
  return cached_with_partner(hue_caps_, hue, hue_auto, true);
}
bool raw_processing_unit::get_hue(int& value, bool& manual) { return get_value_then_auto(hue, hue_auto, value, manual); }
bool raw_processing_unit::set_hue(int value, bool manual) { return set_auto_then_value(hue, hue_auto, value, manual); }

capability_info const& raw_processing_unit::get_saturation_capabilities() { return saturation.capability(); }
bool raw_processing_unit::get_saturation(int& value) { return read_plain(saturation, value); }
bool raw_processing_unit::set_saturation(int value) { return write_plain(saturation, value); }

capability_info const& raw_processing_unit::get_sharpness_capabilities() { return sharpness.capability(); }
bool raw_processing_unit::get_sharpness(int& value) { return read_plain(sharpness, value); }
bool raw_processing_unit::set_sharpness(int value) { return write_plain(sharpness, value); }

capability_info const& raw_processing_unit::get_gamma_capabilities() { return gamma.capability(); }
bool raw_processing_unit::get_gamma(int& value) { return read_plain(gamma, value); }
bool raw_processing_unit::set_gamma(int value) { return write_plain(gamma, value); }

capability_info const& raw_processing_unit::get_white_balance_capabilities() {
  return cached_with_partner(white_balance_caps_, white_balance, white_balance_auto, true);
}
// Takes the path that reads the switch first, so an unreadable temperature is no error while white
// balance is automatic.
bool raw_processing_unit::get_white_balance(int& value, bool& manual) {
  return get_with_auto_switch(white_balance, white_balance_auto, value, manual);
}
bool raw_processing_unit::set_white_balance(int value, bool manual) {
  return set_with_auto_switch(white_balance, white_balance_auto, value, manual);
}

// Works like the terminal's version with this unit's own bit numbers. With bits 0x1041, bits 0, 6
// and 12 are set, so brightness, white balance and its automatic switch stay and the rest are
// disabled. Bits and selectors differ: brightness is bit 0 here but selector 2.
void raw_processing_unit::parse_caps(std::uint32_t bits) {
  disable_unless(brightness, bits, 0);
  disable_unless(contrast, bits, 1);
  disable_unless(hue, bits, 2);
  disable_unless(saturation, bits, 3);
  disable_unless(sharpness, bits, 4);
  disable_unless(gamma, bits, 5);
  disable_unless(white_balance, bits, 6);
  disable_unless(backlight_compensation, bits, 8);
  disable_unless(gain, bits, 9);
  disable_unless(powerline_frequency, bits, 10);
  disable_unless(hue_auto, bits, 11);
  disable_unless(white_balance_auto, bits, 12);
  disable_unless(contrast_auto, bits, 18);
}

}  // namespace hvx::devices::uvc
