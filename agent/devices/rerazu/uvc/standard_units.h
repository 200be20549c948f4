// The camera terminal and processing unit: standard UVC controls, each value paired
// with its automatic-mode partner.
#pragma once

#include <cstdint>
#include <vector>

#include "uvc/families.h"

namespace hvx::devices::uvc {

// 0: the frame rate stays constant, 1: the camera may vary it.
enum class priority_t : std::uint8_t { constant_frame_rate = 0, variable_frame_rate = 1 };
// UVC power-line frequency codes.
enum class frequency_t : std::uint8_t { disabled = 0, hz_50 = 1, hz_60 = 2, automatic = 3 };

namespace units {

// This and the next GUID differ in a single digit, 70 against 60 at the end of the first group.
// uvcvideo_bridge tells standard units from extension units by comparing with them, so a changed
// digit would send requests down the extension-unit path.
inline constexpr char camera_terminal_guid[] = "C6E13370-30AC-11D0-A18C-00A0C9118956";
inline constexpr char processing_unit_guid[] = "C6E13360-30AC-11D0-A18C-00A0C9118956";

// The abstract face of the terminal. The bool getters and setters return false when a request
// fails, and outputs are meaningful only after true. Where a method takes a manual flag, false
// means the camera chooses the value itself.
class camera_terminal : public unit {
 public:
  virtual bool get_exposure_priority_support() = 0;
  virtual bool get_exposure_priority(priority_t& out) = 0;
  virtual bool set_exposure_priority(priority_t in) = 0;
  // Capability getters return a reference to an object held by the implementation, so it must not
  // be used after the unit is destroyed.
  virtual capability_info const& get_exposure_capabilities() = 0;
  virtual bool get_exposure(std::int64_t& value, bool& manual) = 0;
  // With manual false the value argument is ignored and only the mode is changed.
  virtual bool set_exposure(std::int64_t value, bool manual) = 0;
  virtual capability_info const& get_focus_capabilities() = 0;
  virtual bool get_focus(int& value, bool& manual) = 0;
  virtual bool set_focus(int value, bool manual) = 0;
  virtual capability_info const& get_iris_capabilities() = 0;
  virtual bool get_iris(int& value, bool& manual) = 0;
  virtual bool set_iris(int value, bool manual) = 0;
  virtual capability_info const& get_zoom_capabilities() = 0;
  virtual bool get_zoom(int& value) = 0;
  virtual bool set_zoom(int value) = 0;
  virtual capability_info const& get_pan_capabilities() = 0;
  virtual bool get_pan(int& value) = 0;
  // Pan and tilt look independent here, but the implementation sends both in one control, so
  // setting one also reads and resends the other.
  virtual bool set_pan(int value) = 0;
  virtual capability_info const& get_tilt_capabilities() = 0;
  virtual bool get_tilt(int& value) = 0;
  virtual bool set_tilt(int value) = 0;
  virtual capability_info const& get_roll_capabilities() = 0;
  virtual bool get_roll(int& value) = 0;
  virtual bool set_roll(int value) = 0;
  // Takes the unit's control bitmap and disables the controls whose bits are clear.
  virtual void parse_caps(std::uint32_t bits) = 0;
  virtual ~camera_terminal() = default;
};

// The processing unit's counterpart of camera_terminal, with the same rules for results and the
// manual flag. Contrast, hue and white balance have an automatic partner; the other controls are
// plain values.
class processing : public unit {
 public:
  virtual bool get_backlight_compensation_support() = 0;
  virtual bool get_backlight_compensation(bool& on) = 0;
  virtual bool set_backlight_compensation(bool on) = 0;
  virtual capability_info const& get_brightness_capabilities() = 0;
  virtual bool get_brightness(int& value) = 0;
  virtual bool set_brightness(int value) = 0;
  virtual capability_info const& get_contrast_capabilities() = 0;
  virtual bool get_contrast(int& value, bool& manual) = 0;
  virtual bool set_contrast(int value, bool manual) = 0;
  virtual capability_info const& get_gain_capabilities() = 0;
  virtual bool get_gain(int& value) = 0;
  virtual bool set_gain(int value) = 0;
  // Returns a list by value instead of a capability range, with the camera's default as the first
  // entry when it lies in the range. An empty list means there is nothing to choose.
  virtual std::vector<frequency_t> get_powerline_frequency_capabilities() = 0;
  virtual bool get_powerline_frequency(frequency_t& out) = 0;
  virtual bool set_powerline_frequency(frequency_t in) = 0;
  virtual capability_info const& get_hue_capabilities() = 0;
  virtual bool get_hue(int& value, bool& manual) = 0;
  virtual bool set_hue(int value, bool manual) = 0;
  virtual capability_info const& get_saturation_capabilities() = 0;
  virtual bool get_saturation(int& value) = 0;
  virtual bool set_saturation(int value) = 0;
  virtual capability_info const& get_sharpness_capabilities() = 0;
  virtual bool get_sharpness(int& value) = 0;
  virtual bool set_sharpness(int value) = 0;
  virtual capability_info const& get_gamma_capabilities() = 0;
  virtual bool get_gamma(int& value) = 0;
  virtual bool set_gamma(int value) = 0;
  virtual capability_info const& get_white_balance_capabilities() = 0;
  virtual bool get_white_balance(int& value, bool& manual) = 0;
  virtual bool set_white_balance(int value, bool manual) = 0;
  virtual void parse_caps(std::uint32_t bits) = 0;
  virtual ~processing() = default;
};

}  // namespace units

// Holds the terminal's controls and builds the interface methods from them. Most methods touch one
// control; exposure and iris also go through ae_mode, focus through focus_auto. Nothing here takes
// a lock around these multi-request sequences.
class raw_camera_terminal : public units::camera_terminal {
 public:
  explicit raw_camera_terminal(platform_impl& platform);
  // The controls are constructed with a reference to this object, and the partner check reaches it
  // through owner(). A copied unit would hold controls tied to the first one, so copying is ruled
  // out.
  raw_camera_terminal(raw_camera_terminal const&) = delete;

  bool get_exposure_priority_support() override;
  bool get_exposure_priority(priority_t& out) override;
  bool set_exposure_priority(priority_t in) override;
  capability_info const& get_exposure_capabilities() override;
  bool get_exposure(std::int64_t& value, bool& manual) override;
  bool set_exposure(std::int64_t value, bool manual) override;
  capability_info const& get_focus_capabilities() override;
  bool get_focus(int& value, bool& manual) override;
  bool set_focus(int value, bool manual) override;
  capability_info const& get_iris_capabilities() override;
  bool get_iris(int& value, bool& manual) override;
  bool set_iris(int value, bool manual) override;
  capability_info const& get_zoom_capabilities() override;
  bool get_zoom(int& value) override;
  bool set_zoom(int value) override;
  capability_info const& get_pan_capabilities() override;
  bool get_pan(int& value) override;
  bool set_pan(int value) override;
  capability_info const& get_tilt_capabilities() override;
  bool get_tilt(int& value) override;
  bool set_tilt(int value) override;
  capability_info const& get_roll_capabilities() override;
  bool get_roll(int& value) override;
  bool set_roll(int value) override;
  void parse_caps(std::uint32_t bits) override;

  // Shared by exposure time and iris: a change made for one can change who drives the other, which
  // is why writes go through write_moded.
  raw_auto_exposure_mode ae_mode;
  raw_auto_exposure_priority ae_priority;
  // The first template argument is the UVC selector that the bridge looks up, here 4 for exposure
  // time; the second is the type of the value.
  simple_raw_control<4, std::uint32_t> exposure_time;
  simple_raw_control<6, std::uint16_t> focus;
  bool_raw_control<8> focus_auto;
  simple_raw_control<9, std::uint16_t> iris;
  simple_raw_control<11, std::uint16_t> zoom;
  // One control for two axes, with separate pan and tilt values and a second capability for tilt.
  raw_pan_tilt pan_tilt;
  simple_raw_control<15, std::int16_t, -1> roll;

 private:
  // The exposure-mode control can serve an operation that needs one of two modes.
  bool mode_usable(std::uint8_t first_mode, std::uint8_t second_mode);
  // Reads flags only and sends no request, so ae_mode's capability must have been asked for
  // beforehand, as mode_usable does.
  bool mode_supported(std::uint8_t m) const;
  // manual = the mode is neither auto nor other_auto_mode; true without a usable mode.
  bool read_manual(bool usable, std::uint8_t other_auto_mode, bool& manual);
  // Switches the exposure mode as a manual or automatic value needs, then writes the
  // value (already stored in value_control) when it is manual.
  bool write_moded(raw_control& value_control, bool usable, bool manual, std::uint8_t manual_mode,
                   bool manual_mode_supported, std::uint8_t auto_mode, bool auto_mode_supported);
  // The flag chooses the axis that receives the value: true for pan, false for tilt.
  bool set_pan_tilt(bool pan_changes, int value);

  // Copies with the automatic mode added where a partner exists. Controls without a partner need
  // none and return their own capability directly.
  capability_info exposure_caps_;
  capability_info focus_caps_;
  capability_info iris_caps_;
};

// Holds the processing unit's controls. Brightness, gain and the other plain ones pass straight to
// a single control, while contrast, hue and white balance combine a value with an on/off switch.
// No state is shared between different values, unlike exposure and iris in the terminal.
class raw_processing_unit : public units::processing {
 public:
  explicit raw_processing_unit(platform_impl& platform);
  raw_processing_unit(raw_processing_unit const&) = delete;

  bool get_backlight_compensation_support() override;
  bool get_backlight_compensation(bool& on) override;
  bool set_backlight_compensation(bool on) override;
  capability_info const& get_brightness_capabilities() override;
  bool get_brightness(int& value) override;
  bool set_brightness(int value) override;
  capability_info const& get_contrast_capabilities() override;
  bool get_contrast(int& value, bool& manual) override;
  bool set_contrast(int value, bool manual) override;
  capability_info const& get_gain_capabilities() override;
  bool get_gain(int& value) override;
  bool set_gain(int value) override;
  std::vector<frequency_t> get_powerline_frequency_capabilities() override;
  bool get_powerline_frequency(frequency_t& out) override;
  bool set_powerline_frequency(frequency_t in) override;
  capability_info const& get_hue_capabilities() override;
  bool get_hue(int& value, bool& manual) override;
  bool set_hue(int value, bool manual) override;
  capability_info const& get_saturation_capabilities() override;
  bool get_saturation(int& value) override;
  bool set_saturation(int value) override;
  capability_info const& get_sharpness_capabilities() override;
  bool get_sharpness(int& value) override;
  bool set_sharpness(int value) override;
  capability_info const& get_gamma_capabilities() override;
  bool get_gamma(int& value) override;
  bool set_gamma(int value) override;
  capability_info const& get_white_balance_capabilities() override;
  bool get_white_balance(int& value, bool& manual) override;
  bool set_white_balance(int value, bool manual) override;
  void parse_caps(std::uint32_t bits) override;

  simple_raw_control<1, std::uint16_t> backlight_compensation;
  simple_raw_control<2, std::int16_t> brightness;
  simple_raw_control<3, std::uint16_t> contrast;
  simple_raw_control<4, std::uint16_t> gain;
  raw_powerline_frequency powerline_frequency;
  simple_raw_control<6, std::int16_t, -1> hue;
  simple_raw_control<7, std::uint16_t> saturation;
  simple_raw_control<8, std::uint16_t> sharpness;
  simple_raw_control<9, std::uint16_t> gamma;
  // The switch for hue: true means automatic, the reverse of the manual flag in get_hue and
  // set_hue.
  bool_raw_control<16> hue_auto;
  simple_raw_control<10, std::uint16_t> white_balance;
  bool_raw_control<11> white_balance_auto;
  // Selector 19 has no row in the bridge's processing table, so requests for it are answered there
  // with ENOTSUP.
  bool_raw_control<19> contrast_auto;

 private:
  // One cached copy for each value with an automatic partner, filled by the matching capability
  // getter on its first use.
  capability_info contrast_caps_;
  capability_info hue_caps_;
  capability_info white_balance_caps_;
};

}  // namespace hvx::devices::uvc
