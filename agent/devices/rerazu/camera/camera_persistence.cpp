// A camera's settings in the per-device settings store.
#include "agent/devices/rerazu/camera/camera_persistence.h"

#include "common/util/log.h"
#include "uvc/keenframe_record.h"

namespace hvx::devices {

using hvx::protocol::devices::CommonSettings;
using hvx::protocol::devices::Rerazu;

// Builds the store keys for a camera, loads its storage and management choices, and puts stored
// settings back on the device. load_common_settings has to run before the others at an arrival,
// because it sets individual_persistence_, which decides whether they use the camera's own entry
// or its model's. Values go to the device first, and what it accepted is then written to the
// store.
Rerazu::KeenframeSettings default_keenframe_settings() {
  Rerazu::KeenframeSettings settings;
  settings.set_enabled(false);
  settings.set_framing_size(Rerazu::KeenframeSettings::SIZE_DEFAULT);
  settings.set_framing_sensitivity(Rerazu::KeenframeSettings::SENSITIVITY_DEFAULT);
  settings.set_application(Rerazu::KeenframeSettings::APP_INVALID);
  return settings;
}

device_key camera_persistence::settings_key(bool with_serial) const {
  const camera_nameplate& row = host_.camera_row();
  // Without the serial, all cameras of one kind and codename share an entry.
  return device_key{row.kind, row.codename, with_serial ? host_.settings_serial() : std::string()};
}

bool camera_persistence::full_persistence() const {
  uvc_device_impl_base* impl = host_.implementation();
  int const mode = impl ? impl->persistence_mode() : 0;
  // A camera without an implementation counts as mode 0 and so as fully persisted. With a nonzero
  // mode the result is false only while individual_persistence_ is on.
  return mode == 0 || !individual_persistence_;
}

void camera_persistence::load_common_settings() {
  // The row gives the starting value, and a stored choice replaces it only where its field is
  // present. The lookup always uses the serial, since it is what decides between the two keys.
  individual_persistence_ = host_.camera_row().hw_settings;
  CommonSettings common;
  if (!device_settings::get_message(settings_key(true), camera_settings_names::common_settings, common)) return;
  if (common.has_persistence()) individual_persistence_ = common.persistence() == CommonSettings::INDIVIDUAL;
  if (common.has_cadro_managed()) cadro_managed_ = common.cadro_managed();
}

template <typename Record>
void camera_persistence::restore(uvc_device_impl_base& impl) {
  Record record;
  // With individual persistence the camera's own record wins and the model's is the fallback;
  // otherwise only the model's entry is read.
  bool found = individual_persistence_ && read(settings_key(true), record);
  if (!found) found = read(settings_key(false), record);
  if (!found) return;
  // A camera stored per serial number inherits its model's record at its first arrival, but
  // only values the camera accepted are kept.
  Record applied;
  settings_record<Record>::apply(impl, record, &applied);
  // An empty applied means the camera took nothing, and the store is then left alone.
  if (applied.ByteSizeLong() > 0) device_settings::set_message(camera_key(), settings_record<Record>::name, applied);
}

void camera_persistence::restore_settings() {
  uvc_device_impl_base* impl = host_.implementation();
  // The restore runs some time after the arrival, so the camera may be gone by now.
  if (!impl) return;
  restore<Rerazu::CameraSettings>(*impl);
  restore<Rerazu::VideoSettings>(*impl);
  restore<Rerazu::AudioSettings>(*impl);
}

Rerazu::KeenframeSettings camera_persistence::apply_keenframe_settings() {
  Rerazu::KeenframeSettings model;
  bool const model_read =
      device_settings::get_message(settings_key(false), camera_settings_names::keenframe_settings, model);
  Rerazu::KeenframeSettings settings = model;
  bool stored = false;
  Rerazu::KeenframeSettings own;
  if (individual_persistence_ &&
      device_settings::get_message(settings_key(true), camera_settings_names::keenframe_settings, own)) {
    settings = own;
    stored = true;
  } else if (model_read) {
    stored = true;
  } else {
    settings = default_keenframe_settings();
  }
  // Set before the camera is asked, so it tells where the values came from and not whether the
  // write succeeded.
  keenframe_stored_ = stored;
  uvc_device_impl_base* impl = host_.implementation();
  // The level tells the camera whether these are earlier stored values or mere defaults, so that
  // they can be weighed against the record it already holds.
  int const level = stored ? uvc::keenframe::priority_stored : uvc::keenframe::priority_defaults;
  if (!impl || !impl->set_keenframe_settings(settings, level)) {
    hvx::util::log_warn("Setting Keenframe failed\n");
    return settings;
  }
  // Stored only once the camera took it (or kept the record that now stands for it).
  device_settings::set_message(camera_key(), camera_settings_names::keenframe_settings, settings);
  return settings;
}

}  // namespace hvx::devices
