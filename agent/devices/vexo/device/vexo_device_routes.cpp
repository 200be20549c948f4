// The device-level routes of a Vexo device: whether the agent manages it, whether it has
// been configured, its description and serial number, the factory reset through all its
// responders, and the warnings other parts raise and clear for it.
#include "agent/devices/vexo/device/vexo_device.h"
#include "agent/devices/vexo/input_options/keyboard_options.h"
#include "agent/devices/vexo/input_options/mouse_options.h"
#include "agent/devices/vexo/input_options/presenter_options.h"

#include "agent/actions/bundle_tracker.h"
#include "agent/devices/vexo/responders/friendly_name.h"
#include "agent/devices/vexo/responders/rgb_brightness.h"
#include "agent/devices/vexo/responders/streaming_light.h"
#include "agent/devices/vexo/responders/veda_revava.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::CommonSettings;
using hvx::protocol::devices::InitializationState;
using request_ptr = std::shared_ptr<hvx::router::request>;

namespace {
constexpr int serial_timeout_ms = 2000;
}  // namespace

void vexo_device::register_routes() {
  const auto path = [this](const char* pattern) { return hvx::util::format(pattern, id_.c_str()); };
  const auto bind = [this](hvx::router::request::status (vexo_device::*handler)(request_ptr)) {
    return [this, handler](request_ptr r) { return (this->*handler)(std::move(r)); };
  };
  add_get_set(path(vexo_device_paths::common_settings), bind(&vexo_device::on_common_settings),
              std::make_shared<CommonSettings>());
  add_get_set_broadcast(path(vexo_device_paths::initialization_state), bind(&vexo_device::on_initialization_state),
                        std::make_shared<InitializationState>());
  add_get(path(vexo_device_paths::state), bind(&vexo_device::on_device_state), nullptr);
  add_get(path(vexo_device_paths::serial_number), bind(&vexo_device::on_serial_number), nullptr);
  add_set(path(vexo_device_paths::factory_reset), bind(&vexo_device::on_factory_reset), nullptr);
  add_subscribe(path(vexo_device_paths::warning), bind(&vexo_device::on_warning), nullptr);
}

hvx::router::request::status vexo_device::on_common_settings(request_ptr request) {
  if (request->is_get()) {
    CommonSettings reply;
    reply.set_cadro_managed(managed_from_settings());
    return request->complete_success(reply);
  }
  CommonSettings wanted;
  if (!request->get_payload(wanted)) return request->complete(Result::INVALID_ARG, "Wrong format of common settings request");
  if (!wanted.has_cadro_managed()) return request->complete_success();
  bool managed = false;
  if (wanted.cadro_managed()) {
    managed = sibling_app_kind(nameplate_.kind) ? !subscribe_bundle_tracker() : true;
  } else {
    unsubscribe_bundle_tracker();
  }
  set_managed(managed);
  CommonSettings stored;
  stored.set_cadro_managed(wanted.cadro_managed());
  if (!device_settings::set_message(key(), vexo_device_paths::common_setting, stored)) {
    hvx::util::log_error("Failed to save common settings [%s]\n", id_.c_str());
    return request->complete(Result::FAULTED, "Failed to save common settings");
  }
  return request->complete_success();
}

hvx::router::request::status vexo_device::on_initialization_state(request_ptr request) {
  if (request->is_get()) {
    InitializationState state;
    if (!device_settings::get_message(key(), vexo_device_paths::initialization_setting, state)) {
      state.Clear();
      hvx::util::log_info("Initialization state not initialised [%s]\n", id_.c_str());
    }
    return request->complete_success(state);
  }
  InitializationState wanted;
  if (!request->get_payload(wanted)) {
    return request->complete(Result::INVALID_ARG, "Wrong format of initialization state request");
  }
  if (!device_settings::set_message(key(), vexo_device_paths::initialization_setting, wanted)) {
    hvx::util::log_error("Failed to save initialization state [%s]\n", id_.c_str());
    return request->complete(Result::FAULTED, "Failed to save initialization state");
  }
  return request->complete_success();
}

hvx::router::request::status vexo_device::on_device_state(request_ptr request) {
  hvx::protocol::devices::Device device;
  if (!services_.packager.describe(id_, nameplate_.kind, device)) {
    return request->complete(Result::INVALID_ARG, "Device Not Found");
  }
  return request->complete_success(device);
}

hvx::router::request::status vexo_device::on_serial_number(request_ptr request) {
  if (!firmware_info_) return request->complete(Result::NOT_READY, "Component not initialized");
  std::string serial;
  if (!firmware_info_->getSerialNumber(serial, serial_timeout_ms)) {
    return request->complete(Result::INVALID_ARG, "Get serial number failed");
  }
  hvx::protocol::devices::SerialNumber reply;
  reply.set_serial_number(serial);
  return request->complete_success(reply);
}

hvx::router::request::status vexo_device::on_factory_reset(request_ptr request) {
  const device_key settings_key = key();
  InitializationState state;
  if (device_settings::get_message(settings_key, vexo_device_paths::initialization_setting, state) && state.configured()) {
    hvx::router::broadcast(hvx::util::format(vexo_device_paths::initialization_state, id_.c_str()), InitializationState());
  }
  device_settings::erase(settings_key);
  struct step {
    std::function<bool()> reset;
    const char* failure;
  };
  const std::vector<step> steps = {
      {friendly_name_ ? std::function<bool()>([this] { return friendly_name_->reset(); }) : nullptr,
       "Reset friendly name feature failed."},
      {streaming_light_ ? std::function<bool()>([this] { return streaming_light_->factory_reset(); }) : nullptr,
       "Reset Illumination feature failed."},
      {rgb_brightness_ ? std::function<bool()>([this] { return rgb_brightness_->factory_reset(); }) : nullptr,
       "Reset RGB brightness feature failed."},
      {rgb_effects_ ? std::function<bool()>([this] { return rgb_effects_->factory_reset(); }) : nullptr,
       "Reset RGB effects feature failed."},
      {keyboard_options_ ? std::function<bool()>([this] { return keyboard_options_->factory_reset(); }) : nullptr,
       "Reset keyboard options feature failed."},
      {mouse_options_ ? std::function<bool()>([this] { return mouse_options_->factory_reset(); }) : nullptr,
       "Reset mouse options feature failed."},
      {presenter_options_ ? std::function<bool()>([this] { return presenter_options_->factory_reset(); }) : nullptr,
       "Reset presenter options feature failed."},
      {veda_revava_ ? std::function<bool()>([this] { return veda_revava_->reset(); }) : nullptr,
       "Reset veda revava feature failed."},
  };
  for (const auto& s : steps) {
    if (s.reset && !s.reset()) return request->complete(Result::FAULTED, s.failure);
  }
  return request->complete_success();
}

hvx::router::request::status vexo_device::on_warning(request_ptr request) {
  hvx::protocol::devices::Warning warning;
  if (!request->get_payload(warning)) return request->complete(Result::INVALID_ARG, "Wrong format of warning");
  const std::size_t before = warnings_.size();
  if (warning.active()) {
    warnings_.insert(warning.type());
  } else {
    warnings_.erase(warning.type());
  }
  if (warnings_.size() != before && hid_ && in_packager_) update_item();
  return request->complete_success();
}

}  // namespace hvx::devices
