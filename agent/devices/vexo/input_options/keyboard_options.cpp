// The keyboard options responder.
#include "agent/devices/vexo/input_options/keyboard_options.h"

#include "agent/devices/vexo/input_options/option_responders.h"

#include <limits>

#include "agent/actions/action_engine.h"
#include "agent/actions/foreground/foreground_app_watcher.h"
#include "common/ipc/router.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::BackendAction;
using hvx::protocol::devices::KeyboardControlInfo;
using hvx::protocol::devices::KeyboardOptions;
using hvx::protocol::devices::ProfileKeyboardOptions;
using hvx::protocol::devices::SystemPreferencesControl;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;
namespace proto = hvx::protocol::devices;
namespace paths = keyboard_options_paths;

namespace {

const char* on_off(bool on) { return on ? "ON" : "OFF"; }
// The actions a key may be given, by the executors the action engine has.
void add_key_actions(KeyboardControlInfo& info) {
  info.add_actions(proto::ACTION_DEFAULT);
  info.add_actions(proto::ACTION_DO_NOTHING);
  for (const auto type : executor_types()) {
    auto added = shared_executor_actions(type);
    if (type == 8) {
      added = {proto::ACTION_SLEEP,    proto::ACTION_SHUT_DOWN,     proto::ACTION_MINIMIZE_WINDOW,
               proto::ACTION_MAXIMIZE_WINDOW, proto::ACTION_DICTATION, proto::ACTION_DO_NOT_DISTURB,
               proto::ACTION_INPUT_LANGUAGE};
    }
    for (const auto action : added) info.add_actions(action);
  }
}

// A value the record's field cannot hold would be stored and written as its low bits.
bool fits_fields(const KeyboardOptions& message) {
  return (!message.has_manual_brightness() || message.manual_brightness() <= std::numeric_limits<std::uint8_t>::max()) &&
         (!message.has_backlighting_duration() ||
          message.backlighting_duration() <= std::numeric_limits<std::uint16_t>::max());
}

}  // namespace

vexo_keyboard_options::vexo_keyboard_options(std::shared_ptr<vexo::IHidDevice> device, device_key key,
                                             const hvx::router::protobuf_responder& parent, action_fifo& worker)
    : vexo_responder(parent, worker),
      key_(key),
      profile_settings_(key, parent.id()),
      provider_(parent.id()),
      follower_("[vexo_keyboard_options]", "\n", parent.id()),
      preferences_(parent.id(), this, worker) {
  log_info("[vexo_keyboard_options] Init Keyboard Options manager [%s]\n", log_id());
  add_get(path(paths::control_info), bind(&vexo_keyboard_options::keyboard_control_info_handle), nullptr);
  add_get_set_remove_broadcast(path(paths::options), bind(&vexo_keyboard_options::keyboard_options_handle),
                               std::make_shared<KeyboardOptions>());
  add_get_set_broadcast(path(paths::system_preferences), bind(&vexo_keyboard_options::system_preferences_control_handle),
                        std::make_shared<SystemPreferencesControl>());
  add_get(path(paths::profiles), bind(&vexo_keyboard_options::profiles_handle), nullptr);

  actions_ = actions_controller::create(device, actions_controller::callbacks{}, parent.id(), worker);
  backlight_ = make_backlight_controller(
      *device, [this](std::uint8_t level) { backlight_level_change_event(level); },
      [this](bool on) { backlight_low_battery_change_event(on); }, parent.id(), worker);
  fn_inversion_ = make_fn_inversion_controller(
      *device, [this](bool on) { function_keys_change_event(on); }, parent.id(), worker);
  layout_ = make_layout_controller(*device, parent.id(), worker);

  if (actions_) actions_->apply_authorization(system_preferences::is_process_trusted());

  keyboard_settings defaults;
  if (read_device_settings(defaults)) {
    if (layout_ && defaults.layout) defaults.layout = keyboard_settings::automatic;
    profile_settings_.set_default_settings(defaults);
  } else {
    log_error("[vexo_keyboard_options] Failed to read current settings from the device! [%s]\n", log_id());
  }

  keyboard_settings record;
  std::vector<std::string> none;
  if (!profile_settings_.get_settings(record, none)) {
    // Only the global entry is written anew: the application profiles stay.
    if (profile_settings_.reset_global_settings()) {
      log_info("[vexo_keyboard_options] Init persistent settings for the device [%s]\n", log_id());
    } else {
      log_error("[vexo_keyboard_options] Failed to init persistent settings for the device! [%s]\n", log_id());
    }
  }
  if (layout_ && !record.layout) record.layout = keyboard_settings::automatic;
  if (!apply_settings(record)) {
    log_error("[vexo_keyboard_options] Failed to apply persistent settings to the device! [%s]\n", log_id());
  }

  if (auto* watcher = hvx::input_tracker::foreground_app_watcher::instance()) {
    watcher->subscribe(this, [this](const hvx::util::platform::application& app) { foreground_app_change(app); });
    watching_ = true;
  }
  update_provider_state();
  log_info("[vexo_keyboard_options] Init Keyboard Options manager finished [%s]\n", log_id());
}

vexo_keyboard_options::~vexo_keyboard_options() {
  if (watching_) {
    if (auto* watcher = hvx::input_tracker::foreground_app_watcher::instance()) watcher->unsubscribe(this);
  }
  layout_.reset();
  fn_inversion_.reset();
  backlight_.reset();
  actions_.reset();
  worker().drop_tasks(this);
}

void vexo_keyboard_options::detach_notifications() {
  if (actions_ && !actions_->detach_all()) {
    log_warn("[vexo_keyboard_options] Failed to detach actions notifications for the device [%s]\n", log_id());
  }
  actions_.reset();
  log_info("[vexo_keyboard_options] Detached Keyboard Options notifications [%s]\n", log_id());
}

bool vexo_keyboard_options::read_device_settings(keyboard_settings& record) {
  bool ok = true;
  auto failed = [&](const char* what) {
    log_error("[vexo_keyboard_options] %s [%s]\n", what, log_id());
    ok = false;
  };
  if (layout_) {
    std::uint32_t layout = 0;
    if (layout_->get_layout(layout)) {
      record.layout = layout >= keyboard_settings::automatic && layout <= keyboard_settings::mac
                          ? static_cast<keyboard_settings::layout_value>(layout)
                          : keyboard_settings::disabled;
    } else {
      failed("Failed to get Keyboard Layout state");
    }
  }
  if (fn_inversion_) {
    bool on = false;
    if (fn_inversion_->get_state(on)) {
      record.fn_state = on;
    } else {
      failed("Failed to get Function Keys state");
    }
  }
  if (backlight_) {
    bool on = false;
    if (backlight_->get_state(on)) {
      record.backlight_on = on;
    } else {
      failed("Failed to get Backlight state");
    }
    if (backlight_->is_power_save_supported()) {
      if (backlight_->get_power_save(on)) {
        record.power_save = on;
      } else {
        failed("Failed to get Backlight power save mode");
      }
      if (backlight_->get_low_battery_status(on)) {
        record.low_battery = on;
      } else {
        failed("Failed to get Backlight low battery status");
      }
    }
    if (backlight_->is_duration_supported()) {
      std::uint16_t seconds = 0;
      if (backlight_->get_duration(seconds)) {
        record.duration = seconds;
      } else {
        failed("Failed to get Backlight backlighting duration");
      }
    }
    if (backlight_->is_automatic_brightness_supported()) {
      if (backlight_->get_automatic_brightness(on)) {
        record.automatic_brightness = on;
      } else {
        failed("Failed to get Backlight automatic brightness");
      }
    }
    if (backlight_->is_brightness_level_supported()) {
      std::uint8_t level = 0;
      if (backlight_->get_brightness_level(level)) {
        record.brightness_level = level;
      } else {
        failed("Failed to get Backlight brightness level");
      }
    }
  }
  if (actions_) {
    for (const auto id : actions_->get_control_ids()) {
      common_options::action_state state;
      if (actions_->get_action(id, state)) {
        record.key_actions[id] = state;
      } else {
        log_error("[vexo_keyboard_options] Failed to get action state for Control ID: %d [%s]\n", id, log_id());
        ok = false;
      }
    }
  }
  return ok;
}

bool vexo_keyboard_options::apply_settings(keyboard_settings& rec) {
  bool ok = true;
  auto failed = [&](const char* what) {
    log_error("[vexo_keyboard_options] %s [%s]\n", what, log_id());
    ok = false;
  };
  if (rec.fn_state && !(fn_inversion_ && fn_inversion_->set_state(*rec.fn_state))) {
    rec.fn_state.reset();
    failed("Failed to set Function Keys state");
  }
  if (!rec.key_actions.empty()) {
    if (!actions_) {
      log_error("[vexo_keyboard_options] Device doesn't have Actions control to set key actions [%s]\n", log_id());
      return false;
    }
    if (!apply_control_actions(*actions_, rec.key_actions, "[vexo_keyboard_options]", "Keyboard Key", log_id())) {
      ok = false;
    }
  }
  if (rec.layout) {
    const keyboard_settings::layout_value layout =
        *rec.layout >= keyboard_settings::automatic && *rec.layout <= keyboard_settings::mac ? *rec.layout
                                                                                             : keyboard_settings::disabled;
    if (!(layout_ && layout_->set_layout(layout))) {
      rec.layout.reset();
      failed("Failed to set Keyboard Layout state");
    }
  }
  if (rec.backlight_on && !(backlight_ && backlight_->set_state(*rec.backlight_on))) {
    rec.backlight_on.reset();
    failed("Failed to set Backlight state");
  }
  if (rec.power_save && !(backlight_ && backlight_->set_power_save(*rec.power_save))) {
    rec.power_save.reset();
    failed("Failed to set Backlight power save mode");
  }
  if (rec.duration && !(backlight_ && backlight_->set_duration(*rec.duration))) {
    rec.duration.reset();
    failed("Failed to set Backlight duration");
  }
  if (rec.brightness_level && !(backlight_ && backlight_->set_brightness_level(*rec.brightness_level))) {
    rec.brightness_level.reset();
    failed("Failed to set Backlight brightness level");
  }
  if (rec.automatic_brightness && !(backlight_ && backlight_->set_automatic_brightness(*rec.automatic_brightness))) {
    rec.automatic_brightness.reset();
    failed("Failed to set Backlight automatic brightness");
  }
  return ok;
}

void vexo_keyboard_options::broadcast(const keyboard_settings& record) {
  KeyboardOptions message;
  keyboard_profile_settings::to_proto(record, message);
  hvx::router::broadcast(path(paths::options), message);
}

request_status vexo_keyboard_options::keyboard_control_info_handle(request_ptr request) {
  KeyboardControlInfo info;
  if (backlight_) {
    if (backlight_->is_duration_supported()) {
      std::uint16_t min = 0, max = 0, step = 0, def = 0;
      if (!backlight_->get_duration_range(min, max, step, def)) {
        log_error("[vexo_keyboard_options] Failed to get Backlight duration range [%s]\n", log_id());
        return request->complete(Result::FAULTED, "Failed to get Backlight duration range");
      }
      auto* range = info.mutable_backlighting_duration_info();
      range->set_min(min);
      range->set_max(max);
      range->set_res(step);
    }
    if (backlight_->is_brightness_level_supported()) {
      std::uint8_t min = 0, max = 0, step = 0, def = 0;
      if (!backlight_->get_brightness_range(min, max, step, def)) {
        log_error("[vexo_keyboard_options] Failed to get Backlight brightness level range [%s]\n", log_id());
        return request->complete(Result::FAULTED, "Failed to get Backlight brightness level range");
      }
      auto* range = info.mutable_manual_brightness_info();
      range->set_min(min);
      range->set_max(max);
      range->set_res(step);
    }
  }
  if (actions_) {
    for (const auto id : actions_->get_control_ids()) {
      auto* key = info.add_key_info();
      key->set_id(id);
      key->set_horizontal_scrolling(actions_->supports_horizontal_scrolling(id));
      key->set_gesture(false);
    }
    if (info.key_info_size() > 0) add_key_actions(info);
  }
  return request->complete_success(info);
}

request_status vexo_keyboard_options::keyboard_options_handle(request_ptr request) {
  if (request->is_get()) {
    keyboard_settings record;
    if (!read_device_settings(record)) {
      log_error("[vexo_keyboard_options] Failed to read the settings from the device! [%s]\n", log_id());
      return request->complete(Result::FAULTED, "Failed to read the settings from the device");
    }
    record.profile_name = current_profile_;
    KeyboardOptions reply;
    keyboard_profile_settings::to_proto(record, reply);
    return request->complete_success(reply);
  }
  KeyboardOptions message;
  if (!request->get_payload(message) || !fits_fields(message)) {
    return request->complete(Result::INVALID_ARG, "Wrong format of keyboard settings request");
  }
  if (request->is_remove()) {
    if (!profile_settings_.remove_settings(message)) return request->complete(Result::FAULTED, "Cannot delete settings");
    if (message.profile_name() == current_profile_) switch_profile(true);
    update_provider_state();
    return request->complete_success();
  }
  keyboard_settings record;
  keyboard_profile_settings::from_proto(message, record);
  if (!profile_settings_.update_settings(record, message.profile_name())) {
    log_error("[vexo_keyboard_options] Failed to update persistent settings for profile: %s [%s]\n",
              message.profile_name().c_str(), log_id());
    return request->complete(Result::FAULTED, "Failed to update persistent settings for the device");
  }
  if (message.profile_name() == current_profile_ && !apply_settings(record)) {
    log_error("[vexo_keyboard_options] Failed to apply the settings to the device! [%s]\n", log_id());
    return request->complete(Result::FAULTED, "Failed to apply the settings to the device");
  }
  update_provider_state();
  return request->complete_success();
}

request_status vexo_keyboard_options::system_preferences_control_handle(request_ptr request) {
  if (request->is_get()) {
    const bool trusted = system_preferences::is_process_trusted();
    log_info("[vexo_keyboard_options] Apply settings for authorization granted: %s [%s]\n", yes_no(trusted), log_id());
    if (actions_) actions_->apply_authorization(trusted);
    SystemPreferencesControl reply;
    reply.set_authorization(trusted);
    return request->complete_success(reply);
  }
  SystemPreferencesControl message;
  if (!request->get_payload(message)) {
    return request->complete(Result::INVALID_ARG, "Wrong format of system preferences control request");
  }
  if (message.has_notifications()) {
    log_warn("[vexo_keyboard_options] Notifications not supported [%s]\n", log_id());
  }
  handle_authorization_request(message, preferences_, "[vexo_keyboard_options]", log_id(),
                               [this](bool granted) { authorization_granted(granted); });
  return request->complete_success();
}

void vexo_keyboard_options::authorization_granted(bool granted) {
  report_authorization(granted, "[vexo_keyboard_options]", log_id(), path(paths::system_preferences));
  log_info("[vexo_keyboard_options] Apply settings for authorization granted: %s [%s]\n", yes_no(granted), log_id());
  if (actions_) actions_->apply_authorization(granted);
}

request_status vexo_keyboard_options::profiles_handle(request_ptr request) {
  ProfileKeyboardOptions all;
  profile_settings_.get_all_settings(all);
  return request->complete_success(all);
}

void vexo_keyboard_options::foreground_app_change(const hvx::util::platform::application& app) {
  follower_.hand_over(app);
  post([this] { switch_profile(false); });
}

void vexo_keyboard_options::switch_profile(bool flush) {
  follower_.switch_profile(
      flush, current_profile_, selected_,
      [this](keyboard_settings& record, std::vector<std::string>& names) {
        return profile_settings_.get_settings(record, names);
      },
      [this] {
        if (!apply_settings(selected_)) {
          log_error("[vexo_keyboard_options] Failed to apply settings for profile: %s [%s]\n", current_profile_.c_str(),
                    log_id());
        }
        selected_.profile_name = current_profile_;
        broadcast(selected_);
      });
}

void vexo_keyboard_options::store_in_current_profile(const keyboard_settings& record, const char* what) {
  if (!profile_settings_.update_settings(record, current_profile_)) {
    log_warn("[vexo_keyboard_options] Failed to save %s for profile: %s [%s]\n", what, current_profile_.c_str(),
             log_id());
  }
}

void vexo_keyboard_options::backlight_level_change_event(std::uint8_t level) {
  log_info("[vexo_keyboard_options] Backlight changed brightness level: %d [%s]\n", level, log_id());
  keyboard_settings record;
  record.profile_name = current_profile_;
  record.automatic_brightness = false;
  record.brightness_level = level;
  store_in_current_profile(record, "Backlight brightness level");
  broadcast(record);
}

void vexo_keyboard_options::backlight_low_battery_change_event(bool on) {
  log_info("[vexo_keyboard_options] Backlight changed low battery status: %s [%s]\n", on_off(on), log_id());
  keyboard_settings record;
  record.profile_name = current_profile_;
  record.low_battery = on;
  broadcast(record);
}

void vexo_keyboard_options::function_keys_change_event(bool on) {
  log_info("[vexo_keyboard_options] Function Keys state manually changed to: %s for the device [%s]\n", on_off(on),
           log_id());
  post([this, on] {
    keyboard_settings record;
    record.profile_name = current_profile_;
    record.fn_state = on;
    store_in_current_profile(record, "Function Keys state");
    broadcast(record);
  });
}

void vexo_keyboard_options::update_provider_state() {
  ProfileKeyboardOptions all;
  profile_settings_.get_all_settings(all);
  std::vector<profile_actions> sets;
  for (const auto& entry : all.profile_keyboard_options()) {
    keyboard_settings record;
    keyboard_profile_settings::from_proto(entry, record);
    sets.push_back({std::move(record.key_actions), std::nullopt, false});
  }
  keep_provider_state(provider_, sets);
}

bool vexo_keyboard_options::factory_reset() {
  log_info("[vexo_keyboard_options] Run factory reset for Keyboard Options manager [%s]\n", log_id());
  bool ok = true;
  auto failed = [&](const char* what) {
    log_error("[vexo_keyboard_options] %s [%s]\n", what, log_id());
    ok = false;
  };
  keyboard_settings record;
  if (backlight_) {
    if (!backlight_->reset()) {
      failed("Failed to reset Backlight Configuration for factory reset!");
    } else {
      bool on = false;
      if (backlight_->get_state(on)) {
        record.backlight_on = on;
      } else {
        failed("Failed to get Backlight state for factory reset!");
      }
      if (backlight_->is_power_save_supported()) {
        if (backlight_->get_power_save(on)) {
          record.power_save = on;
        } else {
          failed("Failed to get Backlight power save mode for factory reset!");
        }
      }
      if (backlight_->is_duration_supported()) {
        std::uint16_t seconds = 0;
        if (backlight_->get_duration(seconds)) {
          record.duration = seconds;
        } else {
          failed("Failed to get Backlight duration for factory reset!");
        }
      }
      if (backlight_->is_automatic_brightness_supported()) {
        if (backlight_->get_automatic_brightness(on)) {
          record.automatic_brightness = on;
        } else {
          failed("Failed to get Backlight automatic brightness for factory reset!");
        }
      }
      if (backlight_->is_brightness_level_supported()) {
        std::uint8_t level = 0;
        if (backlight_->get_brightness_level(level)) {
          record.brightness_level = level;
        } else {
          failed("Failed to get Backlight brightness level for factory reset!");
        }
      }
    }
  }
  if (fn_inversion_) {
    bool on = false;
    if (!fn_inversion_->reset()) {
      failed("Failed to reset Function Keys state for factory reset!");
    } else if (fn_inversion_->get_state(on)) {
      record.fn_state = on;
    } else {
      failed("Failed to get Function Keys state for factory reset!");
    }
  }
  if (layout_) {
    if (layout_->set_layout(keyboard_settings::automatic)) {
      record.layout = keyboard_settings::automatic;
    } else {
      failed("Failed to set Keyboard Layout state for factory reset!");
    }
  }
  if (actions_) {
    if (!actions_->reset_cid_settings()) {
      log_warn("[vexo_keyboard_options] Failed to reset Cid Report Settings for factory reset! [%s]\n", log_id());
    }
    for (const auto id : actions_->get_control_ids()) {
      const common_options::action_state action;
      if (actions_->set_action(id, action)) {
        record.key_actions[id] = action;
      } else {
        log_error("[vexo_keyboard_options] Failed to reset Key Actions with Control ID: %d for factory reset! [%s]\n", id,
                  log_id());
        ok = false;
      }
    }
  }
  if (!profile_settings_.delete_settings()) failed("Failed to delete persistent settings for factory reset!");
  if (!profile_settings_.set_default_settings(record)) failed("Failed to set default settings for factory reset!");
  current_profile_.clear();
  broadcast(record);
  provider_.set_enabled(false);
  return ok;
}

}  // namespace hvx::devices
