// A camera's settings in the per-device settings store: the keys it is stored under, whether
// the suite manages it and stores it per serial number, the delayed restore after an arrival
// and the auto-framing settings applied at an arrival.
#pragma once

#include <string>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/rerazu/camera/camera_host.h"
#include "agent/devices/rerazu/camera/camera_settings_records.h"

namespace hvx::devices {

// The auto-framing settings of a camera that has never stored any.
hvx::protocol::devices::Rerazu::KeenframeSettings default_keenframe_settings();

class camera_persistence {
 public:
  using Rerazu = hvx::protocol::devices::Rerazu;

  explicit camera_persistence(camera_host& host) : host_(host) {}

  // Kind and codename of the camera's row; the serial only with_serial.
  device_key settings_key(bool with_serial) const;
  // Where the camera's own values live: under its serial number, or its model's entry.
  device_key camera_key() const { return settings_key(individual_persistence_); }
  // The suite keeps every setting, not only the exposure of a camera that keeps its own.
  bool full_persistence() const;

  // At a camera arrival: per serial number when the camera keeps its own settings, then what
  // the user chose for this camera.
  void load_common_settings();
  // Some time after an arrival: re-applies the stored camera, video and audio settings.
  void restore_settings();
  // At an arrival and when another application loses the arbitration: writes the stored (or
  // default) auto-framing settings, unless the camera holds a record of higher priority,
  // and returns what the camera keeps now.
  Rerazu::KeenframeSettings apply_keenframe_settings();

  template <typename Record>
  bool read(const device_key& key, Record& out) const {
    return device_settings::get_message(key, settings_record<Record>::name, out);
  }

  bool individual_persistence() const { return individual_persistence_; }
  bool cadro_managed() const { return cadro_managed_; }
  bool keenframe_stored() const { return keenframe_stored_; }
  void set_individual_persistence(bool on) { individual_persistence_ = on; }
  void set_cadro_managed(bool on) { cadro_managed_ = on; }
  void set_keenframe_stored(bool on) { keenframe_stored_ = on; }

 private:
  template <typename Record>
  void restore(uvc_device_impl_base& impl);

  camera_host& host_;
  bool individual_persistence_ = false;
  bool cadro_managed_ = true;
  bool keenframe_stored_ = false;
};

}  // namespace hvx::devices
