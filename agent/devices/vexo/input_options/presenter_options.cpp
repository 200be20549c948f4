// The presenter options responder.
#include "agent/devices/vexo/input_options/presenter_options.h"
#include "agent/devices/vexo/input_options/option_responders.h"

#include <limits>

#include "agent/actions/action_engine.h"
#include "agent/actions/foreground/foreground_app_watcher.h"
#include "agent/actions/registries/preferences.h"
#include "common/ipc/router.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/presentation.pb.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::BackendAction;
using hvx::protocol::devices::PresenterControlInfo;
using hvx::protocol::devices::PresenterOptions;
using hvx::protocol::devices::PresenterVibrationInfo;
using hvx::protocol::devices::ProfilePresenterOptions;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;
namespace proto = hvx::protocol::devices;
namespace paths = presenter_options_paths;
using namespace hvx::devices::common_options;

namespace {

// Serves a presenter's options to the router and keeps three places in step: the device, reached
// through the actions, pointer and presenter controllers; the stored profiles; and the provider
// state derived from those profiles. A set request is checked, stored, and applied to the device
// only if it concerns the active profile. Changes of the foreground application are posted to the
// worker, where the follower selects a profile, applies it and broadcasts the result. Presentation
// messages drive the timer and decide whether a profile's keep-alive wish takes effect.
// Controllers may be absent, so the handlers test each one before use.
constexpr std::uint16_t keep_alive_period = 30;
constexpr std::uint8_t keep_alive_action_id = 1;
constexpr std::uint16_t keep_alive_hid_value = 115;
constexpr std::uint8_t keep_alive_modifier_mask = 0;
constexpr std::uint16_t alert_duration_ms = 1000;
constexpr std::uint8_t alert_level = 0;

// These two controls belong to the highlight effects. They get their actions from
// default_action_state, and set requests may not reassign them.
bool reserved(std::uint16_t control) {
  return control == vexo_presenter_options::highlight_control ||
         control == vexo_presenter_options::change_effect_control;
}

// A value the record's field cannot hold would be stored and written as its low bits.
bool fits_fields(const PresenterOptions& m) {
  // Fields that are not present pass. An intensity of 256 would end up as 0 in eight bits, and a
  // speed of 65536 as 0 in sixteen, so both are refused. Intensities 9 to 255 do pass and are
  // capped to level 8 by the presenter controller.
  if (m.has_vibration_intensity() && m.vibration_intensity() > std::numeric_limits<std::uint8_t>::max()) return false;
  if (m.has_pointer_speed() && m.pointer_speed() > std::numeric_limits<std::uint16_t>::max()) return false;
  return true;
}

void set_info(PresenterControlInfo::ControlInfo* info, int min, int max, int res, int def) {
  info->set_min(min);
  info->set_max(max);
  info->set_res(res);
  info->set_default_(def);
}

// Builds the settings a highlight button starts with: all three effects selected and the vignette
// current. The helper gives each effect the same cursor and freeze flags, so only size and colours
// differ; the magnifier alone has a secondary colour.
glarion_settings default_highlight() {
  auto effect = [](float size, std::uint32_t color, std::optional<std::uint32_t> secondary) {
    glarion_effect_params p;
    p.size = size;
    p.color = color;
    p.secondary_color = secondary;
    p.cursor_control = true;
    p.freeze = false;
    return p;
  };
  glarion_settings s;
  s.current_effect = glarion_vignette;
  s.selected_effects = std::vector<glarion_effect>{glarion_vignette, glarion_magnifier, glarion_laser};
  s.misc = glarion_settings::misc_features{false};
  s.vignette = effect(40.0f, 0xB2000000u, std::nullopt);
  s.magnifier = effect(40.0f, 0xFFFFFFFFu, 0xFF000000u);
  s.laser = effect(4.0f, 0xFFFF0900u, std::nullopt);
  return s;
}

}  // namespace

// The highlight action needs its effect settings along with the type, because get_glarion_settings
// rejects an action without them. A control that is not reserved gets a default-constructed state.
action_state vexo_presenter_options::default_action_state(std::uint16_t control) {
  action_state state;
  if (control == change_effect_control) {
    state.type = ACTION_GLARION_CHANGE_EFFECT;
  } else if (control == highlight_control) {
    state.type = ACTION_GLARION;
    state.glarion = default_highlight();
  }
  return state;
}

vexo_presenter_options::vexo_presenter_options(std::shared_ptr<vexo::IHidDevice> device, device_key key,
                                               const hvx::router::protobuf_responder& parent, action_fifo& worker)
    : vexo_responder(parent, worker),
      key_(key),
      profile_settings_(key, parent.id()),
      provider_(parent.id()),
      follower_("[vexo_presenter_options]", "\n", parent.id()) {
  log_info("[vexo_presenter_options] Init Presenter Options manager [%s]\n", log_id());
  add_get(path(paths::control_info), bind(&vexo_presenter_options::on_control_info_request), nullptr);
  add_get_set_remove_broadcast(path(paths::options), bind(&vexo_presenter_options::on_options_request),
                               std::make_shared<PresenterOptions>());
  add_set(path(paths::vibrate), bind(&vexo_presenter_options::on_vibrate_request),
          std::make_shared<PresenterVibrationInfo>());
  add_get(path(paths::profiles), bind(&vexo_presenter_options::on_profiles_request), nullptr);
  add_subscribe(paths::presentation_status, bind(&vexo_presenter_options::on_presentation_state),
                std::make_shared<hvx::protocol::presentation::PresentationState>());

  actions_controller::callbacks calls;
  calls.highlight_effect_change = [this](std::uint16_t control, glarion_effect effect) {
    on_glarion_effect_changed(control, effect);
  };
  // Any of the three controllers may come back null when the device lacks the matching features,
  // and the rest of the class treats that as normal. They must exist before the first
  // read_settings and apply_settings below.
  actions_ = actions_controller::create(device, std::move(calls), parent.id(), worker);
  pointer_ = pointer_controller::create(device, nullptr, parent.id(), worker);
  presenter_ = presenter_controller::create(*device, parent.id(), worker);
  if (actions_) actions_->apply_authorization(system_preferences::is_process_trusted());

  presenter_settings defaults;
  // Keep-alive is read from the device here because the stored profiles, the other source, have
  // not been set up yet. Defaults are recorded only if every read succeeded, so a partial record
  // never becomes the default.
  if (read_settings(defaults, true)) {
    for (auto& [control, action] : defaults.button_actions) {
      // For a reserved control the action read from the device is replaced, so that the defaults
      // always hold its highlight or change-effect action.
      if (reserved(control)) action = default_action_state(control);
    }
    profile_settings_.set_defaults(defaults);
  } else {
    log_error("[vexo_presenter_options] Failed to read current settings from the device! [%s]\n", log_id());
  }

  presenter_settings record;
  std::vector<std::string> none;
  // An empty name list asks for the global entry, as select_global does in switch_profile.
  if (!profile_settings_.get_settings(record, none)) {
    // Only the global entry is written anew: the application profiles stay.
    if (profile_settings_.reset_global()) {
      log_info("[vexo_presenter_options] Init persistent settings for the device [%s]\n", log_id());
    } else {
      log_error("[vexo_presenter_options] Failed to init persistent settings for the device! [%s]\n", log_id());
    }
    // What the failed lookup may have left is thrown away. The fresh record names only the
    // reserved buttons, and since apply_settings skips absent values, the device keeps its other
    // settings.
    record = {};
    if (actions_) {
      for (const auto control : actions_->get_control_ids()) {
        if (reserved(control)) record.button_actions[control] = default_action_state(control);
      }
    }
  }
  if (!apply_settings(record)) {
    log_error("[vexo_presenter_options] Failed to apply persistent settings to the device! [%s]\n", log_id());
  }
  // The configuration is the same for every profile, so it is set once here and not in
  // apply_settings. It only says how keep-alive works; whether it is on is a separate switch.
  if (presenter_ && presenter_->supports_keep_alive() &&
      !presenter_->set_keep_alive_configuration(keep_alive_period, keep_alive_action_id, keep_alive_hid_value,
                                                keep_alive_modifier_mask)) {
    log_error("[vexo_presenter_options] Failed to set Presenter keep alive configuration [%s]\n", log_id());
  }
  if (auto* watcher = hvx::input_tracker::foreground_app_watcher::instance()) {
    watcher->subscribe(this,
                       [this](const hvx::util::platform::application& app) { on_foreground_application(app); });
    // Tells the destructor that there is a subscription to remove, since the watcher may not have
    // existed at this point.
    watching_ = true;
  }
  // Comes last because it looks at the controls, the keep-alive support and the stored profiles,
  // which are all settled only now.
  update_provider_state();
  log_info("[vexo_presenter_options] Init Presenter Options manager finished [%s]\n", log_id());
}

vexo_presenter_options::~vexo_presenter_options() {
  // The order matters: the watcher and the timer both post tasks that capture this object, so they
  // are shut off first, then the queued tasks are dropped, and only then do the controllers go.
  // Dropping the tasks earlier would leave room for a new one to be queued behind it.
  if (watching_) {
    if (auto* watcher = hvx::input_tracker::foreground_app_watcher::instance()) watcher->unsubscribe(this);
  }
  timer_.reset();
  worker().drop_tasks(this);
  presenter_.reset();
  pointer_.reset();
  actions_.reset();
}

void vexo_presenter_options::detach() {
  if (actions_) {
    // A failed detach is only logged; the controller is released either way. After this, actions_
    // and pointer_ are null, and requests that still arrive skip their parts.
    if (!actions_->detach_all()) {
      log_warn("[vexo_presenter_options] Failed to detach actions notifications for the device [%s]\n", log_id());
    }
    actions_.reset();
  }
  if (pointer_) {
    if (!pointer_->detach()) {
      log_warn("[vexo_presenter_options] Failed to detach pointer notifications for the device! [%s]\n", log_id());
    }
    pointer_.reset();
  }
  log_info("[vexo_presenter_options] Detached Presenter Options notifications [%s]\n", log_id());
}

// Fills the record from the device, feature by feature. A value stays absent when the feature is
// not supported, which is no error, or when its read fails, which makes the result false. Reading
// goes on after a failure, so the record still receives everything that could be read.
bool vexo_presenter_options::read_settings(presenter_settings& out, bool keep_alive_from_device) {
  bool ok = true;
  auto failed = [&](const char* what) {
    log_error("[vexo_presenter_options] %s [%s]\n", what, log_id());
    ok = false;
  };
  if (presenter_) {
    bool on = false;
    if (presenter_->supports_vibration()) {
      std::uint8_t level = 0;
      if (presenter_->get_vibration_intensity(level)) {
        out.vibration_intensity = level;
      } else {
        failed("Failed to get Presenter vibration intensity level");
      }
      if (presenter_->get_vibration_enabled(on)) {
        out.vibration_on = on;
      } else {
        failed("Failed to get Presenter vibration enabled state");
      }
      if (presenter_->get_connection_alert_enabled(on)) {
        out.connection_alert_on = on;
      } else {
        failed("Failed to get Presenter connection alert enabled state");
      }
      if (presenter_->get_low_battery_alert_enabled(on)) {
        out.low_battery_alert_on = on;
      } else {
        failed("Failed to get Presenter low battery alert enabled state");
      }
    }
    if (presenter_->supports_keep_alive()) {
      // The device's own switch is off outside a presentation even if the profile wants
      // keep-alive, so a client asking for the options gets the profile's wish instead. Only the
      // constructor asks for the device's state.
      if (!keep_alive_from_device) {
        out.keep_alive_activated = keep_alive_activated_for_profile();
      } else if (presenter_->get_keep_alive_activated(on)) {
        out.keep_alive_activated = on;
      } else {
        failed("Failed to get Presenter keep alive activated state");
      }
    }
    if (presenter_->supports_laser()) {
      if (presenter_->get_laser_activated(on)) {
        out.laser_activated = on;
      } else {
        failed("Failed to get Presenter laser activated state");
      }
    }
  }
  if (pointer_ && pointer_->has_pointer_scaling()) {
    std::uint16_t speed = 0;
    if (pointer_->get_presenter_speed(speed)) {
      out.pointer_speed = speed;
    } else {
      failed("Failed to get Presenter speed for the device");
    }
  }
  if (actions_) {
    for (const auto control : actions_->get_control_ids()) {
      action_state state;
      if (actions_->get_action(control, state)) {
        out.button_actions[control] = state;
      } else {
        log_error("[vexo_presenter_options] Failed to get action state for Control ID: %d [%s]\n", control, log_id());
        ok = false;
      }
    }
  }
  return ok;
}

// Applies the values present in the record and strips out those the device did not take, which is
// why the record is passed by reference. Callers that broadcast it afterwards thus report only
// what was applied. One failure does not stop the rest.
bool vexo_presenter_options::apply_settings(presenter_settings& r) {
  bool ok = true;
  // Writes one value through its controller; an absent controller or a failed write leaves
  // the value out of the record.
  auto write = [&](auto& value, bool controller, auto&& set, const std::string& failure) {
    if (!value) return;
    // The controller flag is tested first, so the lambdas below never run on a null controller. A
    // value for a missing controller counts as a failure, whereas an absent value is simply
    // skipped.
    if (controller && set(*value)) return;
    log_error("[vexo_presenter_options] %s [%s]\n", failure.c_str(), log_id());
    value.reset();
    ok = false;
  };
  auto verb = [](const std::optional<bool>& v, const char* yes, const char* no) { return v && *v ? yes : no; };
  const bool presenter = presenter_ != nullptr;
  write(r.vibration_intensity, presenter, [&](std::uint8_t v) { return presenter_->set_vibration_intensity(v); },
        "Failed to set Presenter vibration intensity level");
  write(r.vibration_on, presenter, [&](bool v) { return presenter_->set_vibration_enabled(v); },
        hvx::util::format("Failed to %s Presenter vibration", verb(r.vibration_on, "enable", "disable")));
  write(r.connection_alert_on, presenter, [&](bool v) { return presenter_->set_connection_alert_enabled(v); },
        hvx::util::format("Failed to %s Presenter connection alert",
                          verb(r.connection_alert_on, "enable", "disable")));
  write(r.low_battery_alert_on, presenter, [&](bool v) { return presenter_->set_low_battery_alert_enabled(v); },
        hvx::util::format("Failed to %s Presenter low battery alert",
                          verb(r.low_battery_alert_on, "enable", "disable")));
  // A profile never turns keep-alive on outside a presentation.
  write(r.keep_alive_activated, presenter,
        [&](bool v) { return presenter_->set_keep_alive_activated(v && presentation_running_); },
        hvx::util::format("Failed to %s Presenter keep alive",
                          r.keep_alive_activated && *r.keep_alive_activated && presentation_running_ ? "activate"
                                                                                                    : "deactivate"));
  write(r.laser_activated, presenter, [&](bool v) { return presenter_->set_laser_activated(v); },
        hvx::util::format("Failed to %s Presenter laser", verb(r.laser_activated, "activate", "deactivate")));
  write(r.pointer_speed, pointer_ != nullptr, [&](std::uint16_t v) { return pointer_->set_presenter_speed(v); },
        "Failed to set Presenter speed for the device");
  // This check comes before the one for the controller, so a device without an actions controller
  // fails only if the record really has button actions.
  if (r.button_actions.empty()) return ok;
  if (!actions_) {
    log_error("[vexo_presenter_options] Device doesn't have Actions control to set button actions [%s]\n", log_id());
    return false;
  }
  // The button actions stand on the left of the operator so that they are applied even after an
  // earlier failure; with ok first, a false value would skip them.
  return apply_control_actions(*actions_, r.button_actions, "[vexo_presenter_options]", "Presenter Button", log_id()) &&
         ok;
}

request_status vexo_presenter_options::on_control_info_request(request_ptr request) {
  PresenterControlInfo info;
  if (presenter_) {
    info.set_is_keep_alive_supported(presenter_->supports_keep_alive());
    info.set_is_vibration_supported(presenter_->supports_vibration());
    info.set_is_laser_supported(presenter_->supports_laser());
    // A range is added only when the feature exists and its lookup succeeds. A failed lookup is
    // logged, and the reply still goes out as a success without that range.
    if (presenter_->supports_vibration()) {
      std::uint8_t min = 0, max = 0, res = 0, def = 0;
      if (presenter_->get_vibration_intensity_range(min, max, res, def)) {
        set_info(info.mutable_vibration_intensity_info(), min, max, res, def);
      } else {
        log_error("[vexo_presenter_options] Failed to get Presenter vibration intensity range for the device [%s]\n",
                  log_id());
      }
    }
  }
  if (pointer_ && pointer_->has_pointer_scaling()) {
    std::uint16_t min = 0, max = 0, res = 0, def = 0;
    if (pointer_->get_presenter_speed_range(min, max, res, def)) {
      set_info(info.mutable_pointer_speed_info(), min, max, res, def);
    } else {
      log_error("[vexo_presenter_options] Failed to get Presenter speed range for the device [%s]\n", log_id());
    }
  }
  if (actions_) {
    bool gestures = false;
    for (const auto id : actions_->get_control_ids()) {
      auto* button = info.add_button_info();
      button->set_id(id);
      button->set_horizontal_scrolling(actions_->supports_horizontal_scrolling(id));
      button->set_gesture(actions_->supports_gesture(id));
      // Gathers whether at least one button supports gestures, as the gesture actions further down
      // are offered once for the whole device and not per button.
      gestures = gestures || button->gesture();
    }
    // No actions are listed when there is no button to assign them to.
    if (info.button_info_size() > 0) {
      info.add_actions(proto::ACTION_DEFAULT);
      info.add_actions(proto::ACTION_DO_NOTHING);
      std::vector<std::int32_t> types;
      // Without an action engine the type list stays empty, and only the default, do-nothing and
      // possibly gesture actions are offered.
      if (auto* engine = hvx::action_engine::action_engine::instance()) types = engine->action_types();
      for (const auto type : types) {
        if (type == 0) {
          // The three presentation actions also depend on the pointer effects being enabled; back
          // and forward need only the engine's action type 0.
          if (pointer_effects_enabled()) {
            for (auto a : {proto::ACTION_START_PRESENTATION, proto::ACTION_STOP_PRESENTATION, proto::ACTION_BLANK_SCREEN})
              info.add_actions(a);
          }
          info.add_actions(proto::ACTION_BACK);
          info.add_actions(proto::ACTION_FORWARD);
        } else if (type == 3) {
          info.add_actions(proto::ACTION_KEYSTROKE);
        }
      }
      if (gestures) {
        info.add_actions(proto::ACTION_GESTURE_PAN);
        info.add_actions(proto::ACTION_GESTURE_VOLUME_CONTROL);
      }
    }
  }
  return request->complete_success(info);
}

// Handles get, set and remove for the options path. A get reads the device; the other two change
// the stored profiles first and the device after that, and then bring the timer and the provider
// state up to date.
request_status vexo_presenter_options::on_options_request(request_ptr request) {
  if (request->is_get()) {
    presenter_settings record;
    // A single failed read fails the whole request, so a client never mistakes a missing value for
    // an unsupported one.
    if (!read_settings(record, false)) {
      log_error("[vexo_presenter_options] Failed to read the settings from the device [%s]\n", log_id());
      return request->complete(Result::FAULTED, "Failed to read the settings from the device");
    }
    record.profile_name = profile_name_;
    PresenterOptions reply;
    presenter_profile_settings::to_protocol(record, reply);
    return request->complete_success(reply);
  }
  PresenterOptions message;
  // The range check runs on the message, before from_protocol converts it into the narrower fields
  // of the record. It applies to remove requests as well.
  if (!request->get_payload(message) || !fits_fields(message)) {
    return request->complete(Result::INVALID_ARG, "Wrong format of presenter settings request");
  }
  if (request->is_remove()) {
    if (!profile_settings_.remove(message)) return request->complete(Result::FAULTED, "Cannot delete settings");
    // When the removed settings belong to the active profile, the selection runs again so that the
    // device takes on what is now stored. Removing another profile's settings leaves the device
    // alone.
    if (message.profile_name() == profile_name_) switch_profile(true);
    refresh_presentation_timer();
    update_provider_state();
    return request->complete_success();
  }
  presenter_settings record;
  presenter_profile_settings::from_protocol(message, record);
  // Every button is checked before anything is stored, so a refused message changes nothing. The
  // highlight control may get a new ACTION_GLARION action, which is how its effect settings are
  // edited; the change-effect control is refused whatever the action.
  for (const auto& [control, action] : record.button_actions) {
    if ((control == highlight_control && action.type != ACTION_GLARION) || control == change_effect_control) {
      log_error(
          "[vexo_presenter_options] Reassigning button control IDs that are reserved for Glarion-related actions is "
          "not allowed [%s]\n",
          log_id());
      return request->complete(Result::INVALID_ARG,
                               "Reassigning button control IDs that are reserved for Glarion-related actions is not "
                               "allowed");
    }
  }
  // The store comes before the device. It receives the record as requested, while apply_settings
  // below may drop values from it.
  if (!profile_settings_.update(record, message.profile_name())) {
    log_error("[vexo_presenter_options] Failed to update persistent settings for profile: %s [%s]\n",
              message.profile_name().c_str(), log_id());
    return request->complete(Result::FAULTED, "Failed to update persistent settings for the device");
  }
  // Settings for a profile that is not active are only stored; they reach the device when that
  // profile is selected.
  if (message.profile_name() == profile_name_ && !apply_settings(record)) {
    log_error("[vexo_presenter_options] Failed to apply the settings to the device [%s]\n", log_id());
    return request->complete(Result::FAULTED, "Failed to apply the settings to the device");
  }
  refresh_presentation_timer();
  update_provider_state();
  return request->complete_success();
}

request_status vexo_presenter_options::on_vibrate_request(request_ptr request) {
  if (!presenter_) {
    log_error("[vexo_presenter_options] Component Presenter Control not initialized [%s]\n", log_id());
    return request->complete(Result::NOT_READY, "Component Presenter Control not initialized");
  }
  PresenterVibrationInfo info;
  // A duration or level the request cannot carry to the device is refused, not cut short.
  if (!request->get_payload(info) || info.duration_ms() > std::numeric_limits<std::uint16_t>::max() ||
      info.intensity() > std::numeric_limits<std::uint8_t>::max()) {
    return request->complete(Result::INVALID_ARG, "Wrong format of Presenter Vibration Info request");
  }
  // The casts lose nothing after the check above. A level from 9 to 255 vibrates like level 8, and
  // a device without vibration support ends in the FAULTED reply.
  if (!presenter_->vibrate(static_cast<std::uint16_t>(info.duration_ms()), static_cast<std::uint8_t>(info.intensity()))) {
    log_error("[vexo_presenter_options] Failed to vibrate the device [%s]\n", log_id());
    return request->complete(Result::FAULTED, "Failed to vibrate the device");
  }
  return request->complete_success();
}

request_status vexo_presenter_options::on_profiles_request(request_ptr request) {
  ProfilePresenterOptions all;
  profile_settings_.get_all_profiles(all);
  return request->complete_success(all);
}

void vexo_presenter_options::broadcast_options(const presenter_settings& record) {
  PresenterOptions message;
  presenter_profile_settings::to_protocol(record, message);
  hvx::router::broadcast(path(paths::options), message);
}

void vexo_presenter_options::on_foreground_application(const hvx::util::platform::application& app) {
  // The application is handed to the follower at once, but the switch runs as a posted task, since
  // it uses the controllers and profile state that belong to the worker.
  follower_.hand_over(app);
  post([this] { switch_profile(false); });
}

// Supplies the follower with the three steps it needs and leaves the decision between them to it.
// The steps share selected_: a select step fills it, and apply writes it to the device and
// broadcasts it.
void vexo_presenter_options::switch_profile(bool flush) {
  profile_follower::steps steps;
  steps.select_profile = [this](std::vector<std::string>& names) {
    // Cleared before each lookup, so that values from an earlier selection cannot mix into this
    // one.
    selected_ = {};
    return profile_settings_.get_settings(selected_, names);
  };
  steps.select_global = [this] {
    selected_ = {};
    std::vector<std::string> none;
    return profile_settings_.get_settings(selected_, none);
  };
  steps.apply = [this] {
    if (!apply_settings(selected_)) {
      log_error("[vexo_presenter_options] Failed to apply settings for profile: %s [%s]\n", profile_name_.c_str(),
                log_id());
    }
    // The name is set after apply_settings, which has by then removed the values the device
    // refused, so the broadcast shows the active profile as it was applied.
    selected_.profile_name = profile_name_;
    broadcast_options(selected_);
  };
  follower_.switch_profile(flush, profile_name_, steps);
}

// Puts each supported setting to its reset value on the device and notes in the record only those
// that succeeded. The record then becomes the new defaults and is broadcast. Failures are
// collected in the result and do not stop the later steps.
bool vexo_presenter_options::factory_reset() {
  log_info("[vexo_presenter_options] Run factory reset for Presenter Options manager [%s]\n", log_id());
  bool ok = true;
  auto failed = [&](const char* what) {
    log_error("[vexo_presenter_options] %s [%s]\n", what, log_id());
    ok = false;
  };
  presenter_settings record;
  if (presenter_) {
    if (presenter_->supports_vibration()) {
      std::uint8_t min = 0, max = 0, res = 0, def = 0;
      // The default comes from the range lookup: the level table gives level 5, which is sent as
      // 0x80. If the lookup fails, the set is not tried, so the zero that def starts with is never
      // written.
      if (presenter_->get_vibration_intensity_range(min, max, res, def) && presenter_->set_vibration_intensity(def)) {
        record.vibration_intensity = def;
      } else {
        failed("Failed to set Presenter vibration intensity for factory reset!");
      }
      if (presenter_->set_vibration_enabled(true)) {
        record.vibration_on = true;
      } else {
        failed("Failed to enable Presenter vibration for factory reset!");
      }
      if (presenter_->set_connection_alert_enabled(true)) {
        record.connection_alert_on = true;
      } else {
        failed("Failed to enable Presenter connection alert for factory reset!");
      }
      if (presenter_->set_low_battery_alert_enabled(true)) {
        record.low_battery_alert_on = true;
      } else {
        failed("Failed to enable Presenter low battery alert for factory reset!");
      }
    }
    if (presenter_->supports_keep_alive()) {
      // Keep-alive is the one switch that is reset to off; vibration, both alerts and the laser
      // are turned on.
      if (presenter_->set_keep_alive_activated(false)) {
        record.keep_alive_activated = false;
      } else {
        failed("Failed to deactivate Presenter keep alive for factory reset!");
      }
    }
    if (presenter_->supports_laser()) {
      if (presenter_->set_laser_activated(true)) {
        record.laser_activated = true;
      } else {
        failed("Failed to activate Presenter laser for factory reset!");
      }
    }
  }
  if (pointer_ && pointer_->has_pointer_scaling()) {
    std::uint16_t min = 0, max = 0, res = 0, def = 0;
    if (pointer_->get_presenter_speed_range(min, max, res, def) && pointer_->set_presenter_speed(def)) {
      record.pointer_speed = def;
    } else {
      failed("Failed to set Presenter speed data for factory reset!");
    }
  }
  if (actions_) {
    if (!actions_->reset_cid_settings()) {
      log_warn("[vexo_presenter_options] Failed to reset Cid Report Settings for factory reset [%s]\n", log_id());
    }
    for (const auto control : actions_->get_control_ids()) {
      // Reserved controls go back to their highlight or change-effect action, and the others to a
      // default-constructed action state.
      const auto action = default_action_state(control);
      if (actions_->set_action(control, action)) {
        record.button_actions[control] = action;
      } else {
        log_error("[vexo_presenter_options] Failed to reset Button Actions with Control ID: %d for factory reset [%s]\n",
                  control, log_id());
        ok = false;
      }
    }
  }
  // The stored profiles go even when parts of the device reset failed. Clearing the profile name
  // afterwards keeps later lookups from asking for a profile that has been removed.
  if (!profile_settings_.remove_all()) failed("Failed to delete persistent settings for factory reset!");
  profile_settings_.set_defaults(record);
  profile_name_.clear();
  record.profile_name.clear();
  broadcast_options(record);
  provider_.set_registration(false);
  return ok;
}

request_status vexo_presenter_options::on_presentation_state(request_ptr request) {
  hvx::protocol::presentation::PresentationState state;
  if (!request->get_payload(state)) return request->complete(Result::INVALID_ARG, "Presentation state wrong format");
  // The former timer goes before the new state is looked at, so an alert from an earlier
  // presentation cannot carry over into this one, or past its end.
  timer_.reset();
  // A presentation without a start time gets no timer, but it still counts as running for
  // keep-alive.
  if (state.in_presentation() && state.start_time() > 0) {
    timer_ = std::make_unique<presentation_timer_instance>(static_cast<std::time_t>(state.start_time()),
                                                           [this] { on_presentation_timer(); });
    refresh_presentation_timer();
  }
  // Set before the keep-alive step, which combines it with the profile's wish. The device is
  // switched on only if both are true, so the end of a presentation turns it off for every
  // profile.
  presentation_running_ = state.in_presentation();
  if (presenter_ && presenter_->supports_keep_alive()) {
    const bool on = keep_alive_activated_for_profile() && presentation_running_;
    if (!presenter_->set_keep_alive_activated(on)) {
      log_error("[vexo_presenter_options] Failed to %s Presenter keep alive [%s]\n", on ? "activate" : "deactivate",
                log_id());
    }
  }
  return request->complete_success();
}

void vexo_presenter_options::on_presentation_timer() {
  // The alert is posted so that the device is used on the worker. The controller is tested inside
  // the task, when it runs, and not when the timer fires.
  post([this] {
    if (!presenter_ || !presenter_->vibrate(alert_duration_ms, alert_level)) {
      log_error("[vexo_presenter_options] Failed to perform vibration for presentation timer [%s]\n", log_id());
    }
  });
}

// Arms the running timer with the active profile's settings, and does nothing outside a timed
// presentation. If the profile cannot be read, the timer stays as it was; if the profile has no
// timer settings, it is armed with none.
void vexo_presenter_options::refresh_presentation_timer() {
  if (!timer_) return;
  presenter_settings record;
  std::vector<std::string> names{profile_name_};
  if (!profile_settings_.get_settings(record, names)) return;
  std::optional<presentation_timer_instance::settings> settings;
  if (record.timer) {
    // The record goes through its protocol form only because the timer takes its settings in that
    // type.
    PresenterOptions message;
    presenter_profile_settings::to_protocol(record, message);
    settings = message.timer();
  }
  timer_->arm(settings);
}

// Returns what the profile asks for, not what the device is doing. An unreadable profile and one
// without the value both count as off.
bool vexo_presenter_options::keep_alive_activated_for_profile() {
  presenter_settings record;
  std::vector<std::string> names{profile_name_};
  if (!profile_settings_.get_settings(record, names)) {
    log_error("[vexo_presenter_options] Failed to get Presenter keep alive activated state for profile: %s [%s]\n",
              profile_name_.c_str(), log_id());
    return false;
  }
  return record.keep_alive_activated.value_or(false);
}

// Works out two separate answers from all stored profiles, not just the active one, so that a
// later profile switch needs no new calculation. It must therefore run after each change to the
// store.
void vexo_presenter_options::update_provider_state() {
  ProfilePresenterOptions all;
  profile_settings_.get_all_profiles(all);
  const bool effects = pointer_effects_enabled();
  const bool keep_alive = presenter_ && presenter_->supports_keep_alive();
  bool registration = false;
  if (effects && actions_) {
    // With the effects enabled, a reserved control on the device is reason enough to register,
    // whatever the profiles say.
    for (const auto control : actions_->get_control_ids()) registration = registration || reserved(control);
  }
  bool keep = false;
  for (const auto& entry : all.profile_presenter_options()) {
    presenter_settings record;
    presenter_profile_settings::from_protocol(entry, record);
    // Each answer stays true once one profile has made it so, and its tests are then skipped.
    // Registration can come from a highlight action, a timer that is on, or a keep-alive wish on a
    // device that supports it.
    if (!keep) keep = any_action_matches(needs_provider, record.button_actions, std::nullopt);
    if (!registration && effects) registration = any_action_matches(needs_glarion, record.button_actions, std::nullopt);
    if (!registration) registration = record.timer && record.timer->is_on.value_or(false);
    if (!registration && keep_alive) registration = record.keep_alive_activated.value_or(false);
    // Nothing later in the list can change the result once both are true.
    if (keep && registration) break;
  }
  provider_.keep_provider(keep);
  provider_.set_registration(registration);
}

void vexo_presenter_options::on_glarion_effect_changed(std::uint16_t control, glarion_effect effect) {
  // The change-effect control reports no effect of its own, so the next one is worked out here.
  // This has to happen before the update below, since it starts from the stored settings that the
  // update changes.
  if (control == change_effect_control && effect == glarion_none) effect = next_glarion_effect();
  presenter_settings record;
  record.profile_name = profile_name_;
  action_state action;
  action.type = ACTION_GLARION;
  // The record carries just the highlight action with its current effect; sizes, colours and the
  // selected effects are left unset, so the broadcast holds only this change.
  action.glarion = glarion_settings{};
  action.glarion->current_effect = effect;
  record.button_actions[highlight_control] = action;
  if (!profile_settings_.update(record, profile_name_)) {
    log_warn("[vexo_presenter_options] Failed to save Glarion settings for profile: %s [%s]\n", profile_name_.c_str(),
             log_id());
  }
  // A failure to save or to set the action is logged only, and the broadcast goes out in either
  // case.
  if (!actions_ || !actions_->set_action(highlight_control, action)) {
    log_warn("[vexo_presenter_options] Failed to set Presenter Button action with Control ID: %d [%s]\n",
             highlight_control, log_id());
  }
  broadcast_options(record);
}

// Finds the effect that follows the stored one and also publishes the change, with the current
// settings, on the router. Without stored highlight settings it returns glarion_none and publishes
// nothing.
glarion_effect vexo_presenter_options::next_glarion_effect() {
  hvx::protocol::graphics::GlarionParams params;
  if (!get_glarion_settings(params)) return glarion_none;
  const auto next = common_options::next_glarion_effect(params);
  hvx::protocol::graphics::GlarionChangeEffect change;
  *change.mutable_current_settings() = params;
  change.set_next_effect(static_cast<hvx::protocol::graphics::GlarionEffect>(next));
  hvx::router::set(paths::change_effect, change);
  // The result arrives as a plain value, so it is checked against the range from vignette to laser
  // before the cast; anything outside becomes glarion_none.
  return next >= glarion_vignette && next <= glarion_laser ? static_cast<glarion_effect>(next) : glarion_none;
}

bool vexo_presenter_options::get_glarion_settings(hvx::protocol::graphics::GlarionParams& out) {
  presenter_settings record;
  std::vector<std::string> names{profile_name_};
  if (profile_settings_.get_settings(record, names)) {
    const auto found = record.button_actions.find(highlight_control);
    // All three conditions are needed: the profile must have the highlight control, its action
    // must be a Glarion one, and the action must carry settings, as they are dereferenced on the
    // next line. If one fails, out is left untouched.
    if (found != record.button_actions.end() && found->second.type == ACTION_GLARION && found->second.glarion) {
      out = to_proto_glarion_params(*found->second.glarion);
      return true;
    }
  }
  log_warn("[vexo_presenter_options] Failed to get Glarion settings for current profile: %s [%s]\n",
           profile_name_.c_str(), log_id());
  return false;
}

}  // namespace hvx::devices
