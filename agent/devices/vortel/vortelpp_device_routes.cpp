// The Vortel device's routes and the broadcasts of what its features report: state, serial
// number, factory reset and pairing information; software settings, meeting alert and the
// one-touch button; switches and name; sleep timer, HDMI mode and receiver power; role switches
// and Bluetooth connection events.
#include <cstdio>

#include "agent/devices/vortel/vortelpp_device.h"
#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::devices {

namespace {

namespace pd = hvx::protocol::devices;
using hvx::protocol::Result;

template <class M>
std::shared_ptr<google::protobuf::Message> payload() {
  return std::make_shared<M>();
}

// A value of a route's 32-bit field that the device's byte (or 16-bit) field cannot carry.
bool fits(std::uint32_t value, std::uint32_t limit) { return value <= limit; }

}  // namespace

void vortelpp_device::register_routes() {
  using self = vortelpp_device;
  auto bind = [this](status (self::*handler)(request_ptr)) {
    return [this, handler](request_ptr r) { return (this->*handler)(std::move(r)); };
  };
  const auto& p = nameplate_;
  const auto& f = features_;
  add_get(format_route(vortelpp_paths::state), bind(&self::device_state_handler), nullptr);
  add_get(format_route(vortelpp_paths::serial_number), bind(&self::serial_number_handler), nullptr);
  add_set(format_route(vortelpp_paths::factory_reset), bind(&self::factory_reset_handler), nullptr);
  add_get_set(format_route(vortelpp_paths::sw_settings), bind(&self::sw_settings_handler),
              payload<pd::VortelPPSWSetting>());
  if (p.device_rename) {
    add_get_set(format_route(vortelpp_paths::name), bind(&self::name_handler), payload<pd::Name>());
    add_get(format_route(vortelpp_paths::name_maxlen), bind(&self::name_maxlen_handler), nullptr);
  }
  if (p.busy_light) {
    add_get_set(format_route(vortelpp_paths::do_not_disturb), bind(&self::do_not_disturb_handler),
                payload<pd::HeadsetMisc>());
  }
  if (p.two_state_voice_prompt || p.three_state_voice_prompt) {
    add_get_set_broadcast(format_route(vortelpp_paths::voice_notification), bind(&self::voice_notification_handler),
                          payload<pd::HeadsetMisc>());
  }
  if (p.rotate_to_mute) {
    add_get_set_broadcast(format_route(vortelpp_paths::rotate_to_mute), bind(&self::rotate_to_mute_handler),
                          payload<pd::HeadsetMisc>());
  }
  if (p.sleep_timer || p.deep_sleep_timer) {
    add_get_set_broadcast(format_route(vortelpp_paths::sleep_timer), bind(&self::sleep_timer_handler),
                          payload<pd::SleepTimer>());
  }
  if (p.meeting_alert) {
    add_subscribe(vortelpp_paths::start_meeting_alert, bind(&self::start_meeting_alert_handler),
                  payload<pd::VortelPPLedAction>());
    add_subscribe(vortelpp_paths::stop_meeting_alert, bind(&self::stop_meeting_alert_handler), nullptr);
  }
  if (p.kind == kinds::vortel_dock) {
    add_get_set(format_route(vortelpp_paths::hdmi_mode), bind(&self::hdmi_mode_handler),
                payload<pd::VortelPPHDMIMode>());
    add_get_set(format_route(vortelpp_paths::receiver_power), bind(&self::receiver_power_handler),
                payload<pd::VortelPPReceiverPower>());
    add_set(format_route(vortelpp_paths::headset_pair_info), bind(&self::headset_pair_info_handler), nullptr);
  }
  if (f.dongle_priority) {
    add_get_set_broadcast(format_route(vortelpp_paths::dongle_connection_priority),
                          bind(&self::dongle_connection_priority_handler), payload<pd::GenericMode>());
  }
  if (f.touch_sensor) {
    add_get_set_broadcast(format_route(vortelpp_paths::touch_sensor), bind(&self::touch_sensor_handler),
                          payload<pd::GenericMode>());
  }
  if (f.one_touch_join) add_broadcast(vortelpp_paths::onetouch_event);
}

void vortelpp_device::unregister_routes() {
  remove_all();
  using k = vortel_endpoint_kind;
  for (k kind : {k::buttons_customization, k::connection_history, k::voice_prompt, k::audio_status, k::speakerphone}) {
    if (auto* e = endpoint(kind)) e->unregister_routes();
  }
}

void vortelpp_device::attach_to_vpp_device() {
  auto& f = features_;
  auto post = [this](std::function<void()> task) { fifo_.post_task(std::move(task), this); };
  if (f.headset_misc) {
    f.headset_misc->subscribe(
        [this, post](std::uint8_t v) {
          post([this, v] {
            pd::HeadsetMisc m;
            m.set_voice_notification(v);
            hvx::router::broadcast(format_route(vortelpp_paths::voice_notification), m);
          });
        },
        [this, post](std::uint8_t v) {
          post([this, v] {
            pd::HeadsetMisc m;
            m.set_rotate_to_mute(v != 0);
            hvx::router::broadcast(format_route(vortelpp_paths::rotate_to_mute), m);
          });
        });
  }
  if (f.auto_sleep) {
    f.auto_sleep->subscribe(
        [this, post](std::uint16_t first, std::optional<std::uint16_t>, std::optional<std::uint16_t> third) {
          post([this, first, third] {
            hvx::router::broadcast(format_route(vortelpp_paths::sleep_timer), sleep_timer_message(first, third));
          });
        },
        nameplate_.long_sleep);
  }
  if (f.one_touch_join) {
    f.one_touch_join->subscribe([this, post](std::uint8_t target) {
      post([this, target] {
        pd::VortelPPButtonEvent event;
        event.set_target(target);
        hvx::util::log_info("[vortelpp_device::onetouch_button_event %s] Will broadcast event %s, Value:%d\n",
                            device_label().c_str(), vortelpp_paths::onetouch_event, target);
        hvx::router::broadcast(vortelpp_paths::onetouch_event, event);
      });
    });
  }
  auto* history = endpoint(vortel_endpoint_kind::connection_history);
  auto* audio_status = endpoint(vortel_endpoint_kind::audio_status);
  if (f.bt_connection && history && audio_status) {
    f.bt_connection->subscribe(
        [this, history](hardware_device::BluetoothAddress address, bool connected) {
          fifo_.post_task([history, address, connected] { history->on_connection_event(address, connected); }, history);
        },
        [this, audio_status](hardware_device::BluetoothAddress address, std::uint8_t value) {
          fifo_.post_task([audio_status, address, value] { audio_status->on_audio_change(address, value); },
                          audio_status);
        });
  }
  if (f.role_switching) {
    f.role_switching->subscribe([this, post](const vortelpp::TwsInfo& info) {
      post([this, info] {
        if (!boxed_) return;
        hvx::packager::true_wireless_update update;
        auto earbud = [](const vortelpp::DeviceInfo& d) {
          hvx::packager::earbud_update e;
          e.extended_model = d.hardwareInfo.modelId;
          e.hardware_revision = d.hardwareInfo.secondByte;
          e.color_code = d.hardwareInfo.word;
          e.orientation = d.hardwareInfo.rightPrimary ? 1 : 0;
          e.serial_number = d.serialNumber;
          e.components = hardware_device::ComponentsVersion(d.firmwareVersions);
          return e;
        };
        update.primary = earbud(info.primary);
        if (info.secondary) update.secondary = earbud(*info.secondary);
        packager_.update_true_wireless_items(box_id_, update);
      });
    });
  }
  auto uint8_changed = [this, post](const char* path_template) {
    const std::string path = format_route(path_template);
    return [post, path](std::uint8_t v) {
      post([path, v] {
        pd::GenericMode m;
        m.set_mode(v);
        hvx::router::broadcast(path, m);
      });
    };
  };
  if (f.dongle_priority) f.dongle_priority->subscribe(uint8_changed(vortelpp_paths::dongle_connection_priority));
  if (f.touch_sensor) f.touch_sensor->subscribe(uint8_changed(vortelpp_paths::touch_sensor));
  if (f.device_name) {
    f.device_name->subscribe([this, post](const std::string& name) { post([this, name] { set_user_defined_name(name); }); });
    std::string name;
    std::uint8_t max_length = 0;
    if (f.device_name->getName(name, max_length)) {
      set_user_defined_name(name);
    } else {
      hvx::util::log_error("Failed to get user-defined name [%s]", id().c_str());
    }
  }
}

void vortelpp_device::detach_from_vpp_device() {
  auto& f = features_;
  if (f.headset_misc) f.headset_misc->unsubscribe();
  if (f.auto_sleep) f.auto_sleep->unsubscribe();
  if (f.bt_connection) f.bt_connection->unsubscribe();
  if (f.one_touch_join) f.one_touch_join->unsubscribe();
  if (f.role_switching) f.role_switching->unsubscribe();
  if (f.dongle_priority) f.dongle_priority->unsubscribe();
  if (f.touch_sensor) f.touch_sensor->unsubscribe();
  if (f.device_name) f.device_name->unsubscribe();
}

void vortelpp_device::set_user_defined_name(const std::string& name) {
  if (name == user_defined_name_) return;
  user_defined_name_ = name;
  refresh_item();
}

vortelpp_device::status vortelpp_device::device_state_handler(request_ptr r) {
  pd::Device device;
  if (!packager_.describe(box_id_, nameplate_.kind, device)) return r->complete(Result::INVALID_ARG, "Device Not Found");
  return r->complete_success(device);
}

vortelpp_device::status vortelpp_device::serial_number_handler(request_ptr r) {
  if (!features_.device_info) return r->complete(Result::NOT_READY, component_not_initialized_text);
  std::string serial;
  if (!features_.device_info->getSerialNumber(serial, 2000)) {
    return r->complete(Result::INVALID_ARG, "Get serial number failed");
  }
  pd::SerialNumber message;
  message.set_serial_number(serial);
  return r->complete_success(message);
}

vortelpp_device::status vortelpp_device::factory_reset_handler(request_ptr r) {
  bool reset = false;
  if (nameplate_.kind == kinds::vortel_dock) {
    if (!features_.device_info) return r->complete(Result::NOT_READY, component_not_initialized_text);
    for (const auto& chip : aux_chips_) {
      if (chip.name.empty()) continue;
      char path[256];
      std::snprintf(path, sizeof path, vortelpp_paths::factory_reset, chip.name.c_str());
      if (auto sent = hvx::router::set(path)) sent->wait();
    }
    reset = features_.device_info->factoryReset(device_->serialNumber(), 2000);
  } else {
    if (!features_.headset_misc) return r->complete(Result::NOT_READY, component_not_initialized_text);
    reset = features_.headset_misc->factoryReset();
  }
  if (!reset) return r->complete(Result::INVALID_ARG, "Factory reset failed.");
  if (nameplate_.kind == kinds::vortel_headset && equalizer_component_) equalizer_component_->apply_default_preset();
  device_settings::erase(key());
  if (presets_ != nullptr) presets_->forget_product(nameplate_.codename);
  return r->complete_success();
}

vortelpp_device::status vortelpp_device::headset_pair_info_handler(request_ptr r) {
  if (boxed_) packager_.update_vortelpp_item(box_id_, make_item_entry());
  return r->complete_success();
}

vortelpp_device::status vortelpp_device::sw_settings_handler(request_ptr r) {
  const auto k = key();
  if (r->is_get()) {
    pd::VortelPPSWSetting setting;
    if (nameplate_.meeting_alert && !device_settings::get_message(k, vortel_sw_setting, setting)) {
      setting.set_meeting_alert(true);
      device_settings::set_message(k, vortel_sw_setting, setting);
    }
    if (!nameplate_.meeting_alert) setting.set_meeting_alert(false);
    return r->complete_success(setting);
  }
  if (!nameplate_.meeting_alert) return r->complete_success();
  pd::VortelPPSWSetting setting;
  if (!r->get_payload(setting)) return r->complete(Result::INVALID_ARG, "wrong format of vpp sw request");
  device_settings::set_message(k, vortel_sw_setting, setting);
  return r->complete_success();
}

vortelpp_device::status vortelpp_device::start_meeting_alert_handler(request_ptr r) {
  auto& led = features_.ambient_led;
  auto& join = features_.one_touch_join;
  if (!led || !join) return r->complete(Result::NOT_READY, component_not_initialized_text);
  led->setMode(255);
  join->setMeetingAlert(0, 0);
  const auto label = device_label();
  pd::VortelPPSWSetting setting;
  if (!device_settings::get_message(key(), vortel_sw_setting, setting) || !setting.meeting_alert()) {
    hvx::util::log_info("[vortelpp_device::start_meeting_alert_handler_%s] Meeting alert is false\n", label.c_str());
    return r->complete_success();
  }
  pd::VortelPPLedAction action;
  if (!r->get_payload(action)) return r->complete(Result::INVALID_ARG, "wrong format of led request");
  hvx::util::log_info("[vortelpp_device::start_meeting_alert_handler_%s] Action:%d rgb:{%d,%d,%d} Duration:%d Period:%d\n",
                      label.c_str(), static_cast<int>(action.action()), action.red(), action.green(), action.blue(),
                      action.duration(), action.period());
  std::uint8_t ignored = 0;
  if (!led->setLedAction(static_cast<std::uint8_t>(action.action()), static_cast<std::uint8_t>(action.red()),
                         static_cast<std::uint8_t>(action.green()), static_cast<std::uint8_t>(action.blue()),
                         action.duration(), static_cast<std::uint16_t>(action.period()), ignored, true)) {
    return r->complete(Result::INVALID_ARG, "Setting LED action failed");
  }
  if (!join->setMeetingAlert(1, action.duration())) return r->complete(Result::INVALID_ARG, "Setting LED state failed");
  return r->complete_success();
}

vortelpp_device::status vortelpp_device::stop_meeting_alert_handler(request_ptr r) {
  if (!features_.ambient_led || !features_.one_touch_join) {
    return r->complete(Result::NOT_READY, component_not_initialized_text);
  }
  features_.ambient_led->setMode(255);
  features_.one_touch_join->setMeetingAlert(0, 0);
  return r->complete_success();
}

vortelpp_device::status vortelpp_device::name_handler(request_ptr r) {
  auto& feature = features_.device_name;
  if (!feature) return r->complete(Result::NOT_READY, component_not_initialized_text);
  if (r->is_get()) {
    std::string name;
    std::uint8_t max_length = 0;
    if (!feature->getName(name, max_length)) return r->complete(Result::INVALID_ARG, "Get device name failed");
    pd::Name message;
    message.set_name(name);
    message.set_max_len(max_length);
    set_user_defined_name(name);
    return r->complete_success(message);
  }
  pd::Name message;
  if (!r->get_payload(message)) return r->complete(Result::INVALID_ARG, "wrong format of name request");
  // A name longer than the headset takes is refused before anything is sent: its length byte
  // would wrap and the headset would take a different text, or none.
  int max_length = vortelpp::Feature0101iDeviceName::max_name_length;
  if (!feature->getMaxNameLength(max_length)) max_length = vortelpp::Feature0101iDeviceName::max_name_length;
  if (message.name().size() > static_cast<std::size_t>(max_length)) {
    hvx::util::log_error("device name of %zu bytes refused: the headset takes %d at most [%s]\n", message.name().size(),
                         max_length, id().c_str());
    return r->complete(Result::INVALID_ARG, "Setting device name failed.");
  }
  if (!feature->setName(message.name())) return r->complete(Result::INVALID_ARG, "Setting device name failed.");
  set_user_defined_name(message.name());
  // The answer says what the headset now holds, with the maximum as a GET gives it, rather than
  // the request back, whose maximum a client leaves at 0.
  pd::Name answer;
  answer.set_name(message.name());
  answer.set_max_len(static_cast<std::uint32_t>(max_length));
  return r->complete_success(answer);
}

vortelpp_device::status vortelpp_device::name_maxlen_handler(request_ptr r) {
  if (!features_.device_name) return r->complete(Result::NOT_READY, component_not_initialized_text);
  int length = 0;
  if (!features_.device_name->getMaxNameLength(length)) return r->complete(Result::INVALID_ARG, "Get device name failed");
  pd::Name message;
  message.set_max_len(length);
  return r->complete_success(message);
}

namespace {

// The texts of one switch route.
struct switch_texts {
  const char* read_failed;
  const char* write_failed;
  const char* wrong_format;
};

// A route that reads and writes one byte of a feature through a message field. A value the
// byte cannot carry is refused: cut to the byte it would set another setting.
template <class Message, class Feature, class Value>
hvx::router::request::status byte_switch(const std::shared_ptr<hvx::router::request>& r, Feature* feature,
                                         const switch_texts& texts, bool (Feature::*get)(Value&),
                                         bool (Feature::*set)(Value), void (Message::*put)(std::uint32_t),
                                         std::uint32_t (Message::*take)() const) {
  if (feature == nullptr) return r->complete(Result::NOT_READY, component_not_initialized_text);
  if (r->is_get()) {
    Value value{};
    if (!(feature->*get)(value)) return r->complete(Result::INVALID_ARG, texts.read_failed);
    Message message;
    (message.*put)(value);
    return r->complete_success(message);
  }
  Message message;
  if (!r->get_payload(message)) return r->complete(Result::INVALID_ARG, texts.wrong_format);
  const std::uint32_t value = (message.*take)();
  if (!fits(value, 0xFF) || !(feature->*set)(static_cast<Value>(value))) {
    return r->complete(Result::INVALID_ARG, texts.write_failed);
  }
  return r->complete_success();
}

constexpr const char* misc_format_text = "wrong format of headset misc request";

}  // namespace

vortelpp_device::status vortelpp_device::do_not_disturb_handler(request_ptr r) {
  return byte_switch(r, features_.headset_misc.get(),
                     {"Get Do Not Disturb Mode failed", "Setting Do Not Disturb Mode failed.", misc_format_text},
                     &vortelpp::Feature0502iHeadsetMisc::getDoNotDisturb,
                     &vortelpp::Feature0502iHeadsetMisc::setDoNotDisturb, &pd::HeadsetMisc::set_do_not_disturb_mode,
                     &pd::HeadsetMisc::do_not_disturb_mode);
}

vortelpp_device::status vortelpp_device::voice_notification_handler(request_ptr r) {
  return byte_switch(r, features_.headset_misc.get(),
                     {"Get Voice notification failed", "Setting Voice notification failed.", misc_format_text},
                     &vortelpp::Feature0502iHeadsetMisc::getVoiceNotification,
                     &vortelpp::Feature0502iHeadsetMisc::setVoiceNotification, &pd::HeadsetMisc::set_voice_notification,
                     &pd::HeadsetMisc::voice_notification);
}

vortelpp_device::status vortelpp_device::dongle_connection_priority_handler(request_ptr r) {
  return byte_switch(r, features_.dongle_priority.get(),
                     {"Get dongle priority failed", "Setting dongle priority failed.",
                      "wrong format of dongle priority request"},
                     &vortelpp::Feature0505iHeadsetConnDonglePriority::getPriority,
                     &vortelpp::Feature0505iHeadsetConnDonglePriority::setPriority, &pd::GenericMode::set_mode,
                     &pd::GenericMode::mode);
}

vortelpp_device::status vortelpp_device::touch_sensor_handler(request_ptr r) {
  return byte_switch(r, features_.touch_sensor.get(),
                     {"Get touch sensor failed", "Setting touch sensor failed", "Wrong format of touch sensor req"},
                     &vortelpp::Feature0111iTouchSensor::getState, &vortelpp::Feature0111iTouchSensor::setState,
                     &pd::GenericMode::set_mode, &pd::GenericMode::mode);
}

vortelpp_device::status vortelpp_device::rotate_to_mute_handler(request_ptr r) {
  auto& feature = features_.headset_misc;
  if (!feature) return r->complete(Result::NOT_READY, component_not_initialized_text);
  if (r->is_get()) {
    bool on = false;
    if (!feature->getRotateToMute(on)) return r->complete(Result::INVALID_ARG, "Get Rotate to mute failed");
    pd::HeadsetMisc message;
    message.set_rotate_to_mute(on);
    return r->complete_success(message);
  }
  pd::HeadsetMisc message;
  if (!r->get_payload(message)) return r->complete(Result::INVALID_ARG, misc_format_text);
  if (!feature->setRotateToMute(message.rotate_to_mute())) {
    return r->complete(Result::INVALID_ARG, "Setting Rotate to mute failed.");
  }
  return r->complete_success();
}

pd::SleepTimer vortelpp_device::sleep_timer_message(std::uint16_t first, std::optional<std::uint16_t> third) const {
  pd::SleepTimer timer;
  if (nameplate_.sleep_timer) timer.set_shutdown(first);
  if (nameplate_.deep_sleep_timer && third) timer.set_deep(*third);
  return timer;
}

vortelpp_device::status vortelpp_device::sleep_timer_handler(request_ptr r) {
  auto& feature = features_.auto_sleep;
  if (!feature) return r->complete(Result::NOT_READY, component_not_initialized_text);
  if (r->is_get()) {
    std::uint16_t first = 0;
    std::optional<std::uint16_t> second;
    std::optional<std::uint16_t> third;
    if (!feature->getSleepTimer(first, second, third)) return r->complete(Result::INVALID_ARG, "Get sleep timer failed");
    return r->complete_success(sleep_timer_message(first, third));
  }
  pd::SleepTimer timer;
  if (!r->get_payload(timer)) return r->complete(Result::INVALID_ARG, "wrong format of sleep timer request");
  const bool shutdown = nameplate_.sleep_timer && timer.has_shutdown();
  const bool deep = nameplate_.deep_sleep_timer && timer.has_deep();
  // A timer of more than 16 bits is refused rather than cut to another timer.
  if ((shutdown && !fits(timer.shutdown(), 0xFFFF)) || (deep && !fits(timer.deep(), 0xFFFF))) {
    return r->complete(Result::INVALID_ARG, "Setting sleep timer failed.");
  }
  const std::uint16_t first = shutdown ? static_cast<std::uint16_t>(timer.shutdown()) : 0;
  const std::optional<std::uint16_t> third =
      deep ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(timer.deep())) : std::nullopt;
  if (!feature->setSleepTimer(first, std::nullopt, third)) {
    return r->complete(Result::INVALID_ARG, "Setting sleep timer failed.");
  }
  return r->complete_success();
}

vortelpp_device::status vortelpp_device::hdmi_mode_handler(request_ptr r) {
  auto& feature = features_.usb_hub_control;
  if (!feature) return r->complete(Result::NOT_READY, component_not_initialized_text);
  if (r->is_get()) {
    std::uint8_t mode = 0;
    if (!feature->getHDMIMode(mode) || mode > 1) {
      return r->complete(Result::INVALID_ARG, "Get HDMI mode from device FW failed");
    }
    pd::VortelPPHDMIMode message;
    message.set_mode(mode == 0 ? pd::VortelPPHDMIMode::USB3_4K30P : pd::VortelPPHDMIMode::USB2_4K60P);
    return r->complete_success(message);
  }
  pd::VortelPPHDMIMode message;
  if (!r->get_payload(message)) return r->complete(Result::INVALID_ARG, "wrong format of hdmi mode request");
  const bool known = message.mode() == pd::VortelPPHDMIMode::USB3_4K30P || message.mode() == pd::VortelPPHDMIMode::USB2_4K60P;
  if (!known || !feature->setHDMIMode(message.mode() == pd::VortelPPHDMIMode::USB3_4K30P ? 0 : 1)) {
    return r->complete(Result::INVALID_ARG, "Setting HDMI mode failed.");
  }
  return r->complete_success();
}

vortelpp_device::status vortelpp_device::receiver_power_handler(request_ptr r) {
  auto& feature = features_.usb_hub_control;
  if (!feature) return r->complete(Result::NOT_READY, component_not_initialized_text);
  vortelpp::PortPower power;
  if (!feature->getPortPower(power)) return r->complete(Result::INVALID_ARG, "Get PortPower state from device failed");
  if (r->is_get()) {
    pd::VortelPPReceiverPower message;
    message.set_powered(power.port[0]);
    return r->complete_success(message);
  }
  pd::VortelPPReceiverPower message;
  if (!r->get_payload(message)) return r->complete(Result::INVALID_ARG, "Wrong format of PortPower set request");
  power.port[0] = message.powered();
  if (!feature->setPortPower(power)) return r->complete(Result::INVALID_ARG, "Setting PortPower state failed");
  return r->complete_success();
}

}  // namespace hvx::devices
