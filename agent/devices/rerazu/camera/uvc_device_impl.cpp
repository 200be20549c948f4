// A camera in normal operation: its firmware versions and capabilities, read once when the
// camera is opened.
#include "agent/devices/rerazu/camera/uvc_device_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "agent/devices/rerazu/camera/uvc_control_terms.h"
#include "common/util/log.h"
#include "common/util/strings.h"
#include "uvc/capability_adjustments.h"

namespace hvx::devices {
namespace {

using namespace uvc_terms;
using hardware_device::Component;
using hardware_device::FirmwareVersion;

// A camera of another firm that needs a moment after its versions are read before it
// answers the capability queries.
constexpr std::uint16_t slow_camera_vendor_id = 0x0FD9;
constexpr std::uint16_t slow_camera_product_id = 0x0078;
constexpr std::chrono::milliseconds slow_camera_pause{100};
// Only that firm's cameras carry a version text in their own unit.
constexpr std::uint16_t elgato_vendor_id = 0x0FD9;
constexpr std::uint16_t zoom_range_start_in_percent = 100;

// Every number the unit gave: the vendor units' answers carry a build and a revision.
FirmwareVersion main_version(const uvc::version& v) {
  return FirmwareVersion(v.major, v.minor, v.build, v.revision, Component::MAIN);
}

}  // namespace

uvc_device_impl::uvc_device_impl(std::unique_ptr<uvc::camera>&& camera, const camera_nameplate& row,
                                 const std::string& release_text)
    : uvc_device_impl_base(row), camera_(std::move(camera)) {
  read_versions(release_text);
  if (nameplate_.vendor_id == slow_camera_vendor_id && nameplate_.product_id == slow_camera_product_id) {
    std::this_thread::sleep_for(slow_camera_pause);
  }
  build_capabilities();
  if (camera_->peripheral.present) {
    auto* audio = capabilities_.mutable_audio();
    audio->set_stereo(nameplate_.stereo_audio && writable(camera_->peripheral.audio_lib));
    audio->set_noise_suppression_level(writable(camera_->peripheral.noise_suppression));
  }
}

uvc_device_impl::~uvc_device_impl() = default;

void uvc_device_impl::read_versions(const std::string& release_text) {
  auto& info = camera_->device_information;
  if (info.present) {
    uvc::version v;
    if (answers(info.firmware_version) && info.firmware_version.get_value(v)) versions_.add(main_version(v));
    if (answers(info.info_word) && info.info_word.query_value()) {
      hardware_revision_ = hvx::util::format("%04X", static_cast<unsigned>(info.info_word.value));
    }
    if (answers(info.eeprom_version) && info.eeprom_version.get_value(v)) {
      versions_.add(FirmwareVersion(v.major, v.minor, std::nullopt, std::nullopt, Component::EEPROM));
    }
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    if (answers(info.sensor_information) && info.sensor_information.get_value(a, b)) {
      versions_.add(FirmwareVersion(a, b, std::nullopt, std::nullopt, Component::SENSOR));
    }
    if (nameplate_.color_code && answers(info.color_code) && info.color_code.query_value()) {
      device_color_code_ = info.color_code.value;
    }
  }
  if (!versions_.contains(Component::MAIN)) read_main_version_fallbacks(release_text);
}

// The units of other firms' chips, in the order that finds their version most reliably,
// and last the USB release number.
bool uvc_device_impl::read_main_version_fallbacks(const std::string& release_text) {
  uvc::version v;
  auto& tevrin = camera_->tevrin_camera;
  if (tevrin.present && answers(tevrin.firmware_version) && tevrin.firmware_version.get_value(v)) {
    versions_.add(main_version(v));
    return true;
  }
  if (camera_->ait_custom.present &&
      camera_->ait_custom.get_firmware_version(v, nameplate_.vendor_id, nameplate_.product_id)) {
    versions_.add(main_version(v));
    return true;
  }
  auto& lenovo = camera_->lenovo_smart;
  if (lenovo.present && answers(lenovo.firmware_version) && lenovo.firmware_version.get_value(v)) {
    versions_.add(main_version(v));
    return true;
  }
  if (nameplate_.vendor_id == elgato_vendor_id && camera_->elgato.present && camera_->elgato.get_firmware_version(v)) {
    versions_.add(main_version(v));
    return true;
  }
  unsigned char major = 0;
  unsigned char minor = 0;
  if (!release_text.empty() && std::sscanf(release_text.c_str(), "%hhu.%hhu", &major, &minor) == 2) {
    versions_.add(FirmwareVersion(major, minor, std::nullopt, std::nullopt, Component::MAIN));
    return true;
  }
  return false;
}

std::optional<std::uint32_t> uvc_device_impl::anti_flicker_of_code(std::uint8_t code) const {
  switch (static_cast<uvc::frequency_t>(code)) {
    case uvc::frequency_t::hz_50: return 50;
    case uvc::frequency_t::hz_60: return 60;
    case uvc::frequency_t::disabled:
    case uvc::frequency_t::automatic:
      if (nameplate_.anti_flicker_quirk) {
        if (hvx::util::log_debug_enabled()) {
          hvx::util::log_debug("[%04x_%04x] Anti-flicker quirk: power-line code %d left out\n", nameplate_.vendor_id,
                               nameplate_.product_id, code);
        }
        return std::nullopt;
      }
      return code == static_cast<std::uint8_t>(uvc::frequency_t::disabled) ? 0 : 1;
  }
  return std::nullopt;
}

void uvc_device_impl::build_capabilities() {
  capabilities_.Clear();
  auto* camera_part = capabilities_.mutable_camera();
  auto* video = capabilities_.mutable_video();

  if (camera_->processing_unit().present) {
    build_processing_capabilities(*video);
  } else {
    hvx::util::log_warn("[%04x_%04x] Processing unit not supported\n", nameplate_.vendor_id, nameplate_.product_id);
  }
  if (camera_->camera_terminal().present) {
    build_terminal_capabilities(*camera_part);
  } else {
    hvx::util::log_warn("[%04x_%04x] Camera terminal not supported\n", nameplate_.vendor_id, nameplate_.product_id);
  }
  if (camera_->videopipe.present) build_videopipe_capabilities(*camera_part, *video);

  bool auto_framing_writable = false;
  auto& peripheral = camera_->peripheral;
  if (peripheral.present) {
    auto_framing_writable = nameplate_.keenframe_hw_settings && writable(peripheral.auto_framing);
    if (writable(peripheral.short_press)) camera_part->add_triggers(Rerazu::SHORT_PRESS);
    if (writable(peripheral.long_press)) camera_part->add_triggers(Rerazu::LONG_PRESS);
  }
  camera_part->set_hdr(nameplate_.hdr_control && camera_->processing_unit().get_backlight_compensation_support());
  camera_part->set_hw_settings(persistence_mode() == 1);

  bool const keenframe_available = nameplate_.keenframe_hw_settings
                                       ? peripheral.present && auto_framing_writable
                                       : answers(camera_->app_settings.settings);
  auto* keenframe = camera_part->mutable_keenframe();
  keenframe->set_processing_control(keenframe_available && nameplate_.keenframe_processing_control);
  keenframe->set_framing_size(keenframe_available && nameplate_.keenframe_framing_size);
  keenframe->set_framing_sensitivity(keenframe_available && nameplate_.keenframe_framing_sensitivity);

  camera_part->set_pan_and_tilt_on_min_zoom(nameplate_.pan_tilt_on_min_zoom);
  camera_part->set_supports_4k(nameplate_.supports_4k);
  video->mutable_color_enabled()->set_mode(Rerazu::INVALID);
  if (camera_->tevrin_camera.present) {
    *camera_part->mutable_optical_zoom() = capability_record(camera_->tevrin_camera.optical_zoom.capability());
  }
  video->set_filter_support(nameplate_.filter_support);
  uvc::apply_capability_adjustments(nameplate_.vendor_id, nameplate_.product_id, *camera_part);
}

void uvc_device_impl::build_processing_capabilities(Rerazu::VideoCapability& video) {
  auto& pu = camera_->processing_unit();
  *video.mutable_brightness() = capability_record(pu.get_brightness_capabilities());
  *video.mutable_contrast() = capability_record(pu.get_contrast_capabilities());
  *video.mutable_hue() = capability_record(pu.get_hue_capabilities());
  *video.mutable_saturation() = capability_record(pu.get_saturation_capabilities());
  *video.mutable_sharpness() = capability_record(pu.get_sharpness_capabilities());
  *video.mutable_gamma() = capability_record(pu.get_gamma_capabilities());
  *video.mutable_white_balance() = capability_record(pu.get_white_balance_capabilities());
  *video.mutable_gain() = capability_record(pu.get_gain_capabilities());
  for (uvc::frequency_t code : pu.get_powerline_frequency_capabilities()) {
    if (auto value = anti_flicker_of_code(static_cast<std::uint8_t>(code))) video.add_anti_flicker_values(*value);
  }
}

void uvc_device_impl::build_terminal_capabilities(Rerazu::CameraCapability& camera_part) {
  auto& ct = camera_->camera_terminal();
  *camera_part.mutable_pan() = capability_record(ct.get_pan_capabilities());
  *camera_part.mutable_tilt() = capability_record(ct.get_tilt_capabilities());
  *camera_part.mutable_roll() = capability_record(ct.get_roll_capabilities());
  const uvc::capability_info& zoom = ct.get_zoom_capabilities();
  *camera_part.mutable_zoom() = capability_record(zoom);
  Rerazu::Mode const zoom_mode = camera_part.zoom().mode();
  if (zoom_mode == Rerazu::MANUAL || zoom_mode == Rerazu::BOTH) {
    if (zoom.minimum == zoom_range_start_in_percent) {
      camera_part.set_zoom_factor(static_cast<std::uint32_t>(zoom.maximum));
    } else {
      camera_part.set_zoom_factor(nameplate_.zoom_factor.value_or(default_zoom_factor));
    }
  }
  *camera_part.mutable_exposure() = capability_record(ct.get_exposure_capabilities());
  camera_part.set_auto_exposure_priority(ct.get_exposure_priority_support());
  *camera_part.mutable_iris() = capability_record(ct.get_iris_capabilities());
  *camera_part.mutable_focus() = capability_record(ct.get_focus_capabilities());
}

void uvc_device_impl::build_videopipe_capabilities(Rerazu::CameraCapability& camera_part,
                                                   Rerazu::VideoCapability& video) {
  auto& vp = camera_->videopipe;
  if (nameplate_.fov_control) {
    const uvc::capability_info& fov = vp.field_of_view.capability();
    if (fov.minimum >= 0 && fov.maximum >= 0 && fov.default_value >= 0) {
      std::int64_t const last = std::min<std::int64_t>(fov.maximum, fov_index_count - 1);
      for (std::int64_t index = fov.minimum; index <= last; ++index) camera_part.add_fov(*fov_degrees(index));
      if (auto degrees = fov_degrees(fov.default_value)) camera_part.set_default_fov(*degrees);
    }
  }
  camera_part.set_document_mode(nameplate_.document_mode && answers(vp.document_mode));
  if (writable(vp.white_balance_offset)) {
    *video.mutable_white_balance_offset() = capability_record(vp.white_balance_offset.capability());
  }
  if (writable(vp.tint)) *video.mutable_tint() = capability_record(vp.tint.capability());
  if (writable(vp.vibrance)) *video.mutable_vibrance() = capability_record(vp.vibrance.capability());
  if (writable(vp.exposure_compensation)) {
    *video.mutable_exposure_compensation() = capability_record(vp.exposure_compensation.capability());
  }
  camera_part.set_auto_rotation_control(nameplate_.auto_rotation && writable(vp.auto_rotation));
  camera_part.set_eis(nameplate_.eis && writable(vp.eis));
  video.set_pause_capture(writable(vp.pause_capture));
}

auto uvc_device_impl::get_usb_speed() const -> UsbSpeed {
  int const speed = static_cast<int>(camera_->platform->get_speed());
  if (speed >= 0 && speed < static_cast<int>(uvc::usb_speed::unknown)) return static_cast<UsbSpeed>(speed + 1);
  return hvx::protocol::devices::INVALID_SPEED;
}

}  // namespace hvx::devices
