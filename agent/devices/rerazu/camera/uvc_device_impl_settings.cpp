// A camera in normal operation: reading its current settings and applying settings, control
// by control, each only where the catalog row and the camera's answers allow it.
#include "agent/devices/rerazu/camera/uvc_control_terms.h"
#include "agent/devices/rerazu/camera/uvc_device_impl.h"
#include "common/util/log.h"
#include "uvc/keenframe_record.h"

namespace hvx::devices {
namespace {

using namespace uvc_terms;
using KeenframeSettings = hvx::protocol::devices::Rerazu::KeenframeSettings;
using AudioSettings = hvx::protocol::devices::Rerazu::AudioSettings;

// Reads a standard unit's value that has a manual flag, into a setting of that flag.
template <typename Message, typename Read>
void read_flagged(const uvc::capability_info& caps, Read read, Rerazu::Setting* (Message::*field)(), Message& out) {
  int value = 0;
  bool manual = true;
  if (readable(caps) && read(value, manual)) *(out.*field)() = setting_with_flag(value, manual);
}

// A standard unit's value without a manual flag, as a manual setting.
template <typename Message, typename Read>
void read_manual(const uvc::capability_info& caps, Read read, Rerazu::Setting* (Message::*field)(), Message& out) {
  int value = 0;
  if (readable(caps) && read(value)) *(out.*field)() = manual_setting(value);
}

// One-byte value of an extension unit as a manual setting.
template <typename Control, typename Message>
void read_xu_manual(Control& c, Rerazu::Setting* (Message::*field)(), Message& out) {
  if (readable(c) && c.query_value()) *(out.*field)() = manual_setting(c.value);
}

template <typename Control>
bool read_bool(Control& c, bool condition, bool& out) {
  if (!condition || !c.query_value()) return false;
  out = c.value;
  return true;
}

// Writes a one-byte flag when the condition holds; true when it was written.
template <typename Control>
bool write_bool(Control& c, bool condition, bool value, bool& result) {
  if (!condition) return false;
  c.value = value;
  if (c.commit_value()) return true;
  result = false;
  return false;
}

// A write that failed fails the setter; returns whether it was written.
bool count(bool written, bool& result) {
  if (!written) result = false;
  return written;
}

KeenframeSettings::FramingSize size_of_code(std::uint8_t code) {
  switch (code) {
    case 1: return KeenframeSettings::SIZE_SMALL;
    case 2: return KeenframeSettings::SIZE_LARGE;
  }
  return KeenframeSettings::SIZE_DEFAULT;
}

KeenframeSettings::FramingSensitivity sensitivity_of_code(std::uint8_t code) {
  switch (code) {
    case 1: return KeenframeSettings::SENSITIVITY_SLOW;
    case 2: return KeenframeSettings::SENSITIVITY_QUICK;
  }
  return KeenframeSettings::SENSITIVITY_DEFAULT;
}

std::uint8_t code_of_size(int size) {
  switch (size) {
    case KeenframeSettings::SIZE_SMALL: return 1;
    case KeenframeSettings::SIZE_LARGE: return 2;
  }
  return 0;
}

std::uint8_t code_of_sensitivity(int sensitivity) {
  switch (sensitivity) {
    case KeenframeSettings::SENSITIVITY_SLOW: return 1;
    case KeenframeSettings::SENSITIVITY_QUICK: return 2;
  }
  return 0;
}

// Noise-suppression codes 0 to 3 are the levels BYPASS to HIGH.
constexpr std::uint8_t noise_suppression_codes = 4;

}  // namespace

Rerazu::CameraSettings uvc_device_impl::get_camera_settings() {
  Rerazu::CameraSettings out;
  auto& ct = camera_->camera_terminal();
  if (ct.present) {
    uvc::priority_t priority{};
    if (ct.get_exposure_priority_support() && ct.get_exposure_priority(priority) &&
        static_cast<std::uint8_t>(priority) <= 1) {
      out.set_priority(static_cast<Rerazu::CameraSettings::CameraPriority>(priority));
    }
    read_manual(ct.get_pan_capabilities(), [&](int& v) { return ct.get_pan(v); }, &Rerazu::CameraSettings::mutable_pan, out);
    read_manual(ct.get_tilt_capabilities(), [&](int& v) { return ct.get_tilt(v); }, &Rerazu::CameraSettings::mutable_tilt,
                out);
    read_manual(ct.get_roll_capabilities(), [&](int& v) { return ct.get_roll(v); }, &Rerazu::CameraSettings::mutable_roll,
                out);
    read_manual(ct.get_zoom_capabilities(), [&](int& v) { return ct.get_zoom(v); }, &Rerazu::CameraSettings::mutable_zoom,
                out);
    read_flagged(ct.get_iris_capabilities(), [&](int& v, bool& m) { return ct.get_iris(v, m); },
                 &Rerazu::CameraSettings::mutable_iris, out);
    read_flagged(
        ct.get_exposure_capabilities(),
        [&](int& v, bool& m) {
          std::int64_t wide = 0;
          if (!ct.get_exposure(wide, m)) return false;
          v = static_cast<int>(wide);
          return true;
        },
        &Rerazu::CameraSettings::mutable_exposure, out);
    read_flagged(ct.get_focus_capabilities(), [&](int& v, bool& m) { return ct.get_focus(v, m); },
                 &Rerazu::CameraSettings::mutable_focus, out);
  }

  auto& pu = camera_->processing_unit();
  bool hdr = false;
  if (pu.present && nameplate_.hdr_control && pu.get_backlight_compensation_support() &&
      pu.get_backlight_compensation(hdr)) {
    out.set_hdr(hdr);
  }

  auto& tevrin = camera_->tevrin_camera;
  if (tevrin.present) read_xu_manual(tevrin.optical_zoom, &Rerazu::CameraSettings::mutable_optical_zoom, out);

  auto& vp = camera_->videopipe;
  if (vp.present) {
    std::uint8_t index = 0;
    if (nameplate_.fov_control && answers(vp.field_of_view) && vp.field_of_view.get_value(index)) {
      if (auto degrees = fov_degrees(index)) out.set_fov(*degrees);
    }
    bool flag = false;
    if (read_bool(vp.document_mode, nameplate_.document_mode && answers(vp.document_mode), flag)) out.set_document_mode(flag);
    if (read_bool(vp.auto_rotation, nameplate_.auto_rotation && writable(vp.auto_rotation), flag)) out.set_auto_rotation(flag);
    if (read_bool(vp.eis, nameplate_.eis && writable(vp.eis), flag)) out.set_eis(flag);
  }

  auto& peripheral = camera_->peripheral;
  if (peripheral.present) {
    bool mic = false;
    if (read_bool(peripheral.mic_enabled, nameplate_.mic_control && answers(peripheral.mic_enabled), mic)) {
      out.set_mic_enabled(mic);
    }
    auto read_press = [&](uvc::byte_raw_control& press, Rerazu::DeviceTrigger trigger) {
      if (!readable(press) || !press.query_value()) return;
      auto* config = out.add_trigger_configs();
      config->set_trigger(trigger);
      auto action = action_of_code(press.value);
      if (!action) hvx::util::log_warn("Invalid trigger action value: %d\n", press.value);
      config->set_action(action.value_or(Rerazu::DISABLED));
    };
    read_press(peripheral.short_press, Rerazu::SHORT_PRESS);
    read_press(peripheral.long_press, Rerazu::LONG_PRESS);
  }

  auto& info = camera_->device_information;
  bool orientation = false;
  if (info.present && read_bool(info.video_orientation, nameplate_.document_mode && answers(info.video_orientation),
                                orientation)) {
    out.set_video_orientation(orientation);
  }

  auto& statistics = camera_->video_statistics;
  if (statistics.present && answers(statistics.video_status) && statistics.video_status.query_value()) {
    out.set_stream_status(statistics.video_status.streaming);
  }
  return out;
}

Rerazu::VideoSettings uvc_device_impl::get_video_settings() {
  Rerazu::VideoSettings out;
  auto& pu = camera_->processing_unit();
  if (pu.present) {
    uvc::frequency_t frequency{};
    if (!pu.get_powerline_frequency_capabilities().empty() && pu.get_powerline_frequency(frequency)) {
      if (auto value = anti_flicker_of_code(static_cast<std::uint8_t>(frequency))) out.set_anti_flicker(*value);
    }
    using V = Rerazu::VideoSettings;
    read_manual(pu.get_brightness_capabilities(), [&](int& v) { return pu.get_brightness(v); }, &V::mutable_brightness, out);
    read_flagged(pu.get_contrast_capabilities(), [&](int& v, bool& m) { return pu.get_contrast(v, m); },
                 &V::mutable_contrast, out);
    read_flagged(pu.get_hue_capabilities(), [&](int& v, bool& m) { return pu.get_hue(v, m); }, &V::mutable_hue, out);
    read_manual(pu.get_saturation_capabilities(), [&](int& v) { return pu.get_saturation(v); }, &V::mutable_saturation,
                out);
    read_manual(pu.get_sharpness_capabilities(), [&](int& v) { return pu.get_sharpness(v); }, &V::mutable_sharpness, out);
    read_flagged(pu.get_white_balance_capabilities(), [&](int& v, bool& m) { return pu.get_white_balance(v, m); },
                 &V::mutable_white_balance, out);
    read_manual(pu.get_gain_capabilities(), [&](int& v) { return pu.get_gain(v); }, &V::mutable_gain, out);
  }
  auto& vp = camera_->videopipe;
  if (vp.present) {
    read_xu_manual(vp.white_balance_offset, &Rerazu::VideoSettings::mutable_white_balance_offset, out);
    read_xu_manual(vp.tint, &Rerazu::VideoSettings::mutable_tint, out);
    read_xu_manual(vp.vibrance, &Rerazu::VideoSettings::mutable_vibrance, out);
    read_xu_manual(vp.exposure_compensation, &Rerazu::VideoSettings::mutable_exposure_compensation, out);
    bool pause = false;
    if (read_bool(vp.pause_capture, readable(vp.pause_capture), pause)) out.set_pause_capture(pause);
  }
  return out;
}

Rerazu::AudioSettings uvc_device_impl::get_audio_settings() {
  AudioSettings out;
  auto& peripheral = camera_->peripheral;
  if (!peripheral.present) return out;
  uvc::xu::audio_lib::settings record;
  if (nameplate_.stereo_audio && readable(peripheral.audio_lib) && peripheral.audio_lib.get_value(record)) {
    out.set_stereo(record.stereo);
  }
  std::uint8_t code = 0;
  if (readable(peripheral.noise_suppression) && peripheral.noise_suppression.get_value(code)) {
    out.set_noise_suppression_level(code < noise_suppression_codes
                                        ? static_cast<AudioSettings::NoiseSuppressionLevel>(code + 1)
                                        : AudioSettings::INVALID);
  }
  return out;
}

Rerazu::KeenframeSettings uvc_device_impl::get_keenframe_settings() {
  KeenframeSettings out;
  auto& record = camera_->app_settings.settings;
  if (camera_->app_settings.present && has_keenframe(nameplate_) && readable(record) && record.query_value()) {
    uvc::keenframe::decode_keenframe_message(record.data, out);
  }
  return out;
}

Rerazu::KeenframeSettings uvc_device_impl::get_keenframe_hw_settings() {
  KeenframeSettings out;
  auto& peripheral = camera_->peripheral;
  bool on = false;
  std::uint8_t size = 0;
  std::uint8_t sensitivity = 0;
  if (peripheral.present && has_keenframe(nameplate_) && readable(peripheral.auto_framing) &&
      peripheral.auto_framing.get_value(on, size, sensitivity)) {
    out.set_enabled(on);
    out.set_framing_size(size_of_code(size));
    out.set_framing_sensitivity(sensitivity_of_code(sensitivity));
  }
  return out;
}

bool uvc_device_impl::set_camera_settings(const Rerazu::CameraSettings& settings, Rerazu::CameraSettings* applied) {
  applied_fields<Rerazu::CameraSettings> out(settings);
  auto& pu = camera_->processing_unit();
  // HDR follows the camera's own state on some models, so a refused write is not a failure.
  if (pu.present && nameplate_.hdr_control && settings.has_hdr() && pu.get_backlight_compensation_support()) {
    pu.set_backlight_compensation(settings.hdr());
    out.done.set_hdr(settings.hdr());
  }

  auto& tevrin = camera_->tevrin_camera;
  if (tevrin.present && settings.has_optical_zoom() && writable(tevrin.optical_zoom)) {
    tevrin.optical_zoom.value = static_cast<std::uint16_t>(settings.optical_zoom().value());
    out.write(tevrin.optical_zoom.commit_value(), &Rerazu::CameraSettings::mutable_optical_zoom, settings.optical_zoom());
  }

  auto& vp = camera_->videopipe;
  if (vp.present) {
    if (nameplate_.fov_control && settings.has_fov() && answers(vp.field_of_view)) {
      if (auto index = fov_index(settings.fov())) {
        if (out.count(vp.field_of_view.set_value(*index))) out.done.set_fov(settings.fov());
      } else {
        hvx::util::log_warn("[%04x_%04x] Invalid FoV value: %d\n", nameplate_.vendor_id, nameplate_.product_id,
                            static_cast<int>(settings.fov()));
      }
    }
    if (write_bool(vp.document_mode,
                   nameplate_.document_mode && settings.has_document_mode() && answers(vp.document_mode),
                   settings.document_mode(), out.result)) {
      out.done.set_document_mode(settings.document_mode());
    }
    if (write_bool(vp.auto_rotation,
                   nameplate_.auto_rotation && settings.has_auto_rotation() && writable(vp.auto_rotation),
                   settings.auto_rotation(), out.result)) {
      out.done.set_auto_rotation(settings.auto_rotation());
    }
    if (write_bool(vp.eis, nameplate_.eis && settings.has_eis() && writable(vp.eis), settings.eis(), out.result)) {
      out.done.set_eis(settings.eis());
    }
  }

  if (camera_->camera_terminal().present) write_camera_terminal(settings, out);
  if (camera_->peripheral.present) write_peripheral(settings, out);
  return out.finish(applied);
}

void uvc_device_impl::write_camera_terminal(const Rerazu::CameraSettings& settings,
                                            applied_fields<Rerazu::CameraSettings>& out) {
  using C = Rerazu::CameraSettings;
  auto& ct = camera_->camera_terminal();
  if (settings.has_pan() && writable(ct.get_pan_capabilities())) {
    out.write(ct.set_pan(settings.pan().value()), &C::mutable_pan, settings.pan());
  }
  if (settings.has_tilt() && writable(ct.get_tilt_capabilities())) {
    out.write(ct.set_tilt(settings.tilt().value()), &C::mutable_tilt, settings.tilt());
  }
  if (settings.has_roll() && writable(ct.get_roll_capabilities())) {
    out.write(ct.set_roll(settings.roll().value()), &C::mutable_roll, settings.roll());
  }
  if (settings.has_zoom() && writable(ct.get_zoom_capabilities())) {
    out.write(ct.set_zoom(settings.zoom().value()), &C::mutable_zoom, settings.zoom());
  }
  if (settings.has_exposure() && writable(ct.get_exposure_capabilities())) {
    out.write(ct.set_exposure(settings.exposure().value(), is_manual(settings.exposure())), &C::mutable_exposure,
              settings.exposure());
  }
  if (settings.has_iris() && writable(ct.get_iris_capabilities())) {
    out.write(ct.set_iris(settings.iris().value(), is_manual(settings.iris())), &C::mutable_iris, settings.iris());
  }
  if (settings.has_focus() && writable(ct.get_focus_capabilities())) {
    out.write(ct.set_focus(settings.focus().value(), is_manual(settings.focus())), &C::mutable_focus, settings.focus());
  }
  if (settings.has_priority() && ct.get_exposure_priority_support()) {
    std::optional<uvc::priority_t> priority;
    switch (settings.priority()) {
      case Rerazu::CameraSettings::EXPOSURE: priority = uvc::priority_t::variable_frame_rate; break;
      case Rerazu::CameraSettings::FRAME_RATE: priority = uvc::priority_t::constant_frame_rate; break;
      default:
        hvx::util::log_warn("[%04x_%04x] Invalid exposure priority value: %d\n", nameplate_.vendor_id,
                            nameplate_.product_id, static_cast<int>(settings.priority()));
    }
    if (priority && out.count(ct.set_exposure_priority(*priority))) out.done.set_priority(settings.priority());
  }
}

void uvc_device_impl::write_peripheral(const Rerazu::CameraSettings& settings,
                                       applied_fields<Rerazu::CameraSettings>& out) {
  auto& peripheral = camera_->peripheral;
  if (nameplate_.mic_control && settings.has_mic_enabled() && writable(peripheral.mic_enabled)) {
    // The camera's microphone switch also toggles on the camera itself; write only a change.
    if (!peripheral.mic_enabled.query_value()) {
      out.result = false;
    } else if (peripheral.mic_enabled.value == settings.mic_enabled()) {
      out.done.set_mic_enabled(settings.mic_enabled());
    } else {
      peripheral.mic_enabled.value = settings.mic_enabled();
      if (out.count(peripheral.mic_enabled.commit_value())) out.done.set_mic_enabled(settings.mic_enabled());
    }
  }
  for (const auto& config : settings.trigger_configs()) {
    auto code = code_of_action(config.action());
    if (!code) {
      hvx::util::log_warn("Invalid trigger action value: %d\n", static_cast<int>(config.action()));
      code = 0;
    }
    uvc::byte_raw_control* press = nullptr;
    if (config.trigger() == Rerazu::LONG_PRESS) {
      press = &peripheral.long_press;
    } else if (config.trigger() == Rerazu::SHORT_PRESS) {
      press = &peripheral.short_press;
    } else {
      hvx::util::log_warn("[%04x_%04x] Invalid trigger type value: %d\n", nameplate_.vendor_id, nameplate_.product_id,
                          static_cast<int>(config.trigger()));
      continue;
    }
    press->value = *code;
    if (out.count(press->commit_value())) *out.done.add_trigger_configs() = config;
  }
}

// Whether the value was taken: written, or left out on purpose for a quirk camera.
bool uvc_device_impl::write_anti_flicker(std::uint32_t value, bool& result) {
  auto& pu = camera_->processing_unit();
  switch (value) {
    case 50: return count(pu.set_powerline_frequency(uvc::frequency_t::hz_50), result);
    case 60: return count(pu.set_powerline_frequency(uvc::frequency_t::hz_60), result);
    case 0:
    case 1:
      if (nameplate_.anti_flicker_quirk) {
        if (hvx::util::log_debug_enabled()) {
          hvx::util::log_debug("[%04x_%04x] Anti-flicker quirk: value %u not written\n", nameplate_.vendor_id,
                               nameplate_.product_id, value);
        }
        return true;
      }
      return count(pu.set_powerline_frequency(value == 0 ? uvc::frequency_t::disabled : uvc::frequency_t::automatic),
                   result);
  }
  hvx::util::log_warn("[%04x_%04x] Invalid anti flicker value: %d\n", nameplate_.vendor_id, nameplate_.product_id,
                      static_cast<int>(value));
  return false;
}

bool uvc_device_impl::set_video_settings(const Rerazu::VideoSettings& settings, Rerazu::VideoSettings* applied) {
  using V = Rerazu::VideoSettings;
  applied_fields<V> out(settings);
  auto& pu = camera_->processing_unit();
  if (pu.present) {
    if (settings.has_anti_flicker() && !pu.get_powerline_frequency_capabilities().empty() &&
        write_anti_flicker(settings.anti_flicker(), out.result)) {
      out.done.set_anti_flicker(settings.anti_flicker());
    }
    auto plain = [&](bool has, const Rerazu::Setting& s, const uvc::capability_info& caps, auto write,
                     Rerazu::Setting* (V::*field)()) {
      if (has && writable(caps)) out.write(write(s.value()), field, s);
    };
    auto flagged = [&](bool has, const Rerazu::Setting& s, const uvc::capability_info& caps, auto write,
                       Rerazu::Setting* (V::*field)()) {
      if (has && writable(caps)) out.write(write(s.value(), is_manual(s)), field, s);
    };
    plain(settings.has_brightness(), settings.brightness(), pu.get_brightness_capabilities(),
          [&](int v) { return pu.set_brightness(v); }, &V::mutable_brightness);
    flagged(settings.has_contrast(), settings.contrast(), pu.get_contrast_capabilities(),
            [&](int v, bool m) { return pu.set_contrast(v, m); }, &V::mutable_contrast);
    flagged(settings.has_hue(), settings.hue(), pu.get_hue_capabilities(), [&](int v, bool m) { return pu.set_hue(v, m); },
            &V::mutable_hue);
    plain(settings.has_saturation(), settings.saturation(), pu.get_saturation_capabilities(),
          [&](int v) { return pu.set_saturation(v); }, &V::mutable_saturation);
    plain(settings.has_sharpness(), settings.sharpness(), pu.get_sharpness_capabilities(),
          [&](int v) { return pu.set_sharpness(v); }, &V::mutable_sharpness);
    plain(settings.has_gain(), settings.gain(), pu.get_gain_capabilities(), [&](int v) { return pu.set_gain(v); },
          &V::mutable_gain);
    flagged(settings.has_white_balance(), settings.white_balance(), pu.get_white_balance_capabilities(),
            [&](int v, bool m) { return pu.set_white_balance(v, m); }, &V::mutable_white_balance);
  }
  auto& vp = camera_->videopipe;
  if (vp.present) {
    auto xu_byte = [&](auto& control, bool has, const Rerazu::Setting& setting, Rerazu::Setting* (V::*field)()) {
      if (!has || !writable(control)) return;
      control.value = static_cast<std::uint8_t>(setting.value() & 0xFF);
      out.write(control.commit_value(), field, setting);
    };
    xu_byte(vp.white_balance_offset, settings.has_white_balance_offset(), settings.white_balance_offset(),
            &V::mutable_white_balance_offset);
    xu_byte(vp.tint, settings.has_tint(), settings.tint(), &V::mutable_tint);
    xu_byte(vp.vibrance, settings.has_vibrance(), settings.vibrance(), &V::mutable_vibrance);
    xu_byte(vp.exposure_compensation, settings.has_exposure_compensation(), settings.exposure_compensation(),
            &V::mutable_exposure_compensation);
    if (write_bool(vp.pause_capture, settings.has_pause_capture() && writable(vp.pause_capture),
                   settings.pause_capture(), out.result)) {
      out.done.set_pause_capture(settings.pause_capture());
    }
  }
  return out.finish(applied);
}

bool uvc_device_impl::set_audio_settings(const Rerazu::AudioSettings& settings, Rerazu::AudioSettings* applied) {
  applied_fields<AudioSettings> out(settings);
  auto& peripheral = camera_->peripheral;
  if (!peripheral.present) return out.finish(applied);
  if (nameplate_.stereo_audio && settings.has_stereo() && writable(peripheral.audio_lib)) {
    // The stereo flag shares its record with the microphone's other values: rewrite only a change.
    uvc::xu::audio_lib::settings record;
    if (!peripheral.audio_lib.get_value(record)) {
      out.result = false;
    } else if (record.stereo == settings.stereo()) {
      out.done.set_stereo(settings.stereo());
    } else {
      record.stereo = settings.stereo();
      if (out.count(peripheral.audio_lib.set_value(record))) out.done.set_stereo(settings.stereo());
    }
  }
  if (writable(peripheral.noise_suppression) && settings.has_noise_suppression_level()) {
    int const level = settings.noise_suppression_level();
    if (level < AudioSettings::BYPASS || level > AudioSettings::HIGH) {
      hvx::util::log_warn("[%04x_%04x] Invalid noise suppression level value: %d\n", nameplate_.vendor_id,
                          nameplate_.product_id, level);
      out.result = false;
      return out.finish(applied);
    }
    if (out.count(peripheral.noise_suppression.set_value(static_cast<std::uint8_t>(level - AudioSettings::BYPASS)))) {
      out.done.set_noise_suppression_level(settings.noise_suppression_level());
    }
  }
  return out.finish(applied);
}

bool uvc_device_impl::set_keenframe_settings(Rerazu::KeenframeSettings& settings, int priority_level) {
  auto& record = camera_->app_settings.settings;
  if (!camera_->app_settings.present || !has_keenframe(nameplate_) || !readable_and_writable(record)) return false;
  if (priority_level != uvc::keenframe::priority_user) {
    if (!record.query_value()) return false;
    if (uvc::keenframe::compare_keenframe_priority(record.data, priority_level) < 0) {
      uvc::keenframe::decode_keenframe_message(record.data, settings);
      return true;
    }
  }
  record.data = uvc::keenframe::encode_keenframe_record(uvc::keenframe::from_message(settings), priority_level);
  if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Keenframe: Applying settings\n");
  return record.commit_value();
}

bool uvc_device_impl::set_keenframe_hw_settings(const Rerazu::KeenframeSettings& settings) {
  auto& peripheral = camera_->peripheral;
  if (!peripheral.present || !has_keenframe(nameplate_) || !readable_and_writable(peripheral.auto_framing)) return false;
  if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Keenframe: Applying HW settings\n");
  return peripheral.auto_framing.set_value(settings.enabled(), code_of_size(settings.framing_size()),
                                           code_of_sensitivity(settings.framing_sensitivity()));
}

void uvc_device_impl::factory_reset() {
  auto& info = camera_->device_information;
  if (nameplate_.hw_settings && info.present && answers(info.factory_reset)) info.factory_reset.commit_value();
}

}  // namespace hvx::devices
