// The mouse options responder.
#include "agent/devices/vexo/input_options/mouse_options.h"

#include "agent/devices/vexo/input_options/option_responders.h"

#include <limits>

#include "agent/actions/action_engine.h"
#include "agent/actions/foreground/foreground_app_watcher.h"
#include "common/ipc/router.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/settings.pb.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::BackendAction;
using hvx::protocol::devices::MouseControlInfo;
using hvx::protocol::devices::MouseOptions;
using hvx::protocol::devices::ProfileMouseOptions;
using hvx::protocol::devices::SystemPreferencesControl;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;
namespace proto = hvx::protocol::devices;
namespace paths = mouse_options_paths;
using namespace hvx::devices::common_options;

namespace {

// Control ids compared in sync_horizontal_scrolling. The back and forward buttons each have an
// action of their own there, which gives way when horizontal scrolling is switched on for the same
// button and comes back when it is switched off.
constexpr std::uint16_t back_button = 0x53;
constexpr std::uint16_t forward_button = 0x56;
constexpr std::uint16_t pointer_speed_button = 0xFD;

// A value the record's field cannot hold would be stored and written as its low bits.
bool fits_fields(const MouseOptions& m) {
  // Upper limit for the wheel speeds and accelerations, the scrolling force and the haptic
  // intensity. With a limit of 255, a force of 300 is refused here; cut to eight bits it would
  // have reached the device as 44.
  constexpr auto byte = std::numeric_limits<std::uint8_t>::max();
  // Both ends are tested because angle and scaling are signed. 32767 passes, while 40000 is
  // refused; as a 16-bit value it would have turned into -25536.
  auto fits16 = [](std::int32_t v) {
    return v >= std::numeric_limits<std::int16_t>::min() && v <= std::numeric_limits<std::int16_t>::max();
  };
  // Each test asks for presence first, so a field the client left out cannot fail the message. A
  // dpi of 65535 passes and 65536 is refused, since its low 16 bits are 0.
  if (m.has_dpi() && m.dpi() > std::numeric_limits<std::uint16_t>::max()) return false;
  if (m.has_pointer_angle() && !fits16(m.pointer_angle())) return false;
  if (m.has_pointer_scaling() && !fits16(m.pointer_scaling())) return false;
  if (m.has_veltrim_sensitivity() && m.veltrim_sensitivity() > byte) return false;
  if (m.has_scrolling_force() && m.scrolling_force() > byte) return false;
  // The two wheels share the speed and acceleration checks. A wheel missing from the message
  // becomes a null entry, which the loop skips.
  for (const auto* wheel : {m.has_scroll_wheel() ? &m.scroll_wheel() : nullptr,
                            m.has_thumb_wheel() ? &m.thumb_wheel() : nullptr}) {
    if (!wheel) continue;
    if (wheel->has_scrolling_speed() && wheel->scrolling_speed() > byte) return false;
    if (wheel->has_scrolling_acceleration() && wheel->scrolling_acceleration() > byte) return false;
  }
  if (m.has_haptic_config() && m.haptic_config().has_intensity() && m.haptic_config().intensity() > byte) return false;
  return true;
}

// Takes plain ints so that the 8-bit, 16-bit and signed ranges of the different controllers all
// widen into it without loss. Callers whose controller reports no step pass 1 as res.
void set_info(MouseControlInfo::ControlInfo* info, int min, int max, int res, int def) {
  info->set_min(min);
  info->set_max(max);
  info->set_res(res);
  // The trailing underscore comes from the protobuf generator, which adds it because default is a
  // C++ keyword.
  info->set_default_(def);
}

}  // namespace

// The order of the steps matters: routes first, then the controllers, then authorization, then a
// reading of the device's own values, and only after that the saved settings on top. The
// foreground watcher is subscribed near the end, when a profile switch has controllers and
// settings to work on. Controllers the device lacks stay null, and the methods below test for
// that.
vexo_mouse_options::vexo_mouse_options(std::shared_ptr<vexo::IHidDevice> device, device_key key,
                                       const vexo_nameplate& nameplate, const hvx::router::protobuf_responder& parent,
                                       action_fifo& worker)
    : vexo_responder(parent, worker),
      key_(key),
      profile_settings_(key, parent.id()),
      provider_(parent.id()),
      follower_("[vexo_mouse_options]", "\n", parent.id()),
      preferences_(parent.id(), this, worker) {
  log_info("[vexo_mouse_options] Init Mouse Options manager [%s]\n", log_id());
  add_broadcast(path(paths::control_info));
  add_get(path(paths::control_info), bind(&vexo_mouse_options::mouse_control_info_handle), nullptr);
  add_get_set_remove_broadcast(path(paths::options), bind(&vexo_mouse_options::mouse_options_handle),
                               std::make_shared<MouseOptions>());
  add_get(path(paths::profiles), bind(&vexo_mouse_options::profiles_handle), nullptr);
  add_get_set_broadcast(path(paths::system_preferences), bind(&vexo_mouse_options::system_preferences_control_handle),
                        std::make_shared<SystemPreferencesControl>());

  // Stays empty unless a haptic controller could be made. It has to be filled before the thumb
  // wheel and actions controllers are created, since both are handed it at that point.
  haptic_player play;
  // The nameplate alone decides whether haptics are tried. A value other than 1 leaves haptic_
  // null, and then control info, reading and factory reset pass over haptics.
  if (nameplate.haptic_feedback == 1) {
    haptic_ = make_haptic_controller(
        *device, parent.id(), worker, [this](bool depleted) { haptic_status_event(depleted); },
        [this](const HapticSettings& settings) { haptic_config_event(settings); });
    if (haptic_) {
      play = [this](haptic_waveform waveform, action_trigger_context context) {
        if (haptic_) haptic_->play(waveform, context);
      };
    }
  }
  pointer_ = pointer_controller::create(
      device,
      [this](std::uint16_t min, std::uint16_t max, std::uint16_t res, std::uint16_t def) {
        pointer_dpi_range_event(min, max, res, def);
      },
      parent.id(), worker);
  veltrim_ = zodez_avovu_controller::create(
      *device,
      [this](zodez_avovu_controller::ratchet_mode mode, std::uint8_t sensitivity) {
        zodez_avovu_switch_event(mode, sensitivity);
      },
      parent.id(), worker);
  // The first callback forwards ratchet switch events to veltrim_, which is created just before
  // and may be null. The second sends a router set on the monitor scaling path, the same path
  // subscribed to below, so the value arrives in monitor_scaling_handle.
  scroll_wheel_ = scroll_wheel_controller::create(
      *device,
      [this](bool engaged) {
        if (veltrim_) veltrim_->ratchet_switch_event(engaged);
      },
      [] { hvx::router::set(paths::monitor_scaling); }, parent.id(), worker);
  if (scroll_wheel_) {
    add_subscribe(paths::monitor_scaling, bind(&vexo_mouse_options::monitor_scaling_handle), nullptr);
  }
  thumb_wheel_ = thumb_wheel_controller::create(*device, parent.id(), worker, play);

  actions_controller::callbacks calls;
  // These callbacks hold this rather than a controller and test the pointer at the time of the
  // call. That matters because detach_notifications drops the scroll wheel while the actions
  // controller still exists.
  calls.zodez_avovu_switch = [this] {
    if (veltrim_) veltrim_->toggle_ratchet();
  };
  calls.horizontal_scroll = [this](std::int16_t amount) {
    if (scroll_wheel_) scroll_wheel_->scroll_horizontally(amount);
  };
  calls.toggle_precision_mode = [this] {
    // Toggling needs the scaling feature as well as a pointer controller.
    // mouse_control_info_handle offers ACTION_PRECISION_MODE under the same condition, so keep the
    // two in step.
    if (pointer_ && pointer_->has_pointer_scaling()) pointer_->toggle_precision_mode();
  };
  calls.highlight_effect_change = [this](std::uint16_t control, glarion_effect effect) {
    glarion_effect_change_event(control, effect);
  };
  calls.haptic_play = play;
  actions_ = actions_controller::create(device, std::move(calls), parent.id(), worker);
  if (actions_) {
    // The nameplate can switch the feature on for a device whose controller does not report it.
    // This has to come before read_device_settings, which reads the swap state only when the
    // feature counts as supported.
    if (nameplate.swap_buttons == 1 && !actions_->swap_buttons_supported()) {
      actions_->set_swap_buttons_supported(true);
      log_info("[vexo_mouse_options] Force Swap Left / Right buttons for the device [%s]\n", log_id());
    }
    actions_->set_model_quirk(nameplate.scroll_action != 0);
  }

  // Seeds natural_scrolling_ so that update_scroll_direction, which compares against it, does not
  // announce a change the first time it sees the same value. If the read fails, the member keeps
  // its initial value and startup goes on.
  SystemPreferencesMouse mouse;
  if (preferences_.read(mouse)) {
    natural_scrolling_ = mouse.natural_scrolling;
  } else {
    log_warn("[vexo_mouse_options] Failed to get System Preferences for the initial state [%s]\n", log_id());
  }
  const bool trusted = system_preferences::is_process_trusted();
  if (actions_) actions_->apply_authorization(trusted);
  if (scroll_wheel_) scroll_wheel_->set_authorization(trusted);
  if (thumb_wheel_) thumb_wheel_->set_authorization(trusted);

  // Reads what the device holds before any saved setting is written to it. Done after
  // apply_settings, this would record the saved settings as the device's own values. A reading
  // with any failure in it is not stored at all, even though the rest of the record was filled.
  mouse_settings defaults;
  if (read_device_settings(defaults)) {
    profile_settings_.set_device_values(defaults);
  } else {
    log_error("[vexo_mouse_options] Failed to read current settings from the device! [%s]\n", log_id());
  }

  mouse_settings record;
  std::vector<std::string> none;
  if (profile_settings_.read(record, none)) {
    // Saved settings that have no value for these two haptic switches get them turned on. A value
    // that is present, including false, is left as it was.
    if (haptic_) {
      if (!record.haptic_for_meetings) record.haptic_for_meetings = true;
      if (!record.haptic_for_button_actions) record.haptic_for_button_actions = true;
    }
    // Fields the device refuses are removed from this local record only; the saved entry is not
    // rewritten here.
    if (!apply_settings(record)) {
      log_error("[vexo_mouse_options] Failed to apply persistent settings to the device! [%s]\n", log_id());
    }
  } else if (profile_settings_.reset_global()) {
    // Only the global entry is written anew: the application profiles stay.
    log_info("[vexo_mouse_options] Init persistent settings for the device [%s]\n", log_id());
  } else {
    log_error("[vexo_mouse_options] Failed to init persistent settings for the device! [%s]\n", log_id());
  }

  // Remembered in watching_ so that the destructor unsubscribes only what was really subscribed.
  // The callback itself does little: it passes the application on and queues the switch.
  if (auto* watcher = hvx::input_tracker::foreground_app_watcher::instance()) {
    watcher->subscribe(this, [this](const hvx::util::platform::application& app) { foreground_app_change(app); });
    watching_ = true;
  }
  update_provider_state();
  log_info("[vexo_mouse_options] Init Mouse Options manager finished [%s]\n", log_id());
}

// Event sources are shut down before the things they use: first the foreground watcher and the
// preferences, then the controllers whose callbacks point back at this object.
vexo_mouse_options::~vexo_mouse_options() {
  if (watching_) {
    if (auto* watcher = hvx::input_tracker::foreground_app_watcher::instance()) watcher->unsubscribe(this);
  }
  preferences_.unsubscribe();
  actions_.reset();
  pointer_.reset();
  veltrim_.reset();
  scroll_wheel_.reset();
  thumb_wheel_.reset();
  // Comes after the controllers are gone, because they can queue events up to that moment. The
  // queued tasks hold a raw this, so one that ran after destruction would touch freed memory.
  worker().drop_tasks(this);
}

// Asks each of four controllers to stop its notifications and then releases it, whether or not the
// device agreed; a refusal is only logged. Afterwards the pointers are null, so later reads leave
// those parts out, and apply_settings counts a pointer or wheel field as failed and removes it
// from the record.
void vexo_mouse_options::detach_notifications() {
  if (scroll_wheel_) {
    if (!scroll_wheel_->detach()) {
      log_warn("[vexo_mouse_options] Failed to detach Scroll Wheel notifications for the device! [%s]\n", log_id());
    }
    scroll_wheel_.reset();
  }
  if (thumb_wheel_) {
    if (!thumb_wheel_->detach()) {
      log_warn("[vexo_mouse_options] Failed to detach Thumb Wheel notifications for the device! [%s]\n", log_id());
    }
    thumb_wheel_.reset();
  }
  if (actions_) {
    if (!actions_->detach_all()) {
      log_warn("[vexo_mouse_options] Failed to detach Actions notifications for the device! [%s]\n", log_id());
    }
    actions_.reset();
  }
  if (pointer_) {
    if (!pointer_->detach()) {
      log_warn("[vexo_mouse_options] Failed to detach Pointer notifications for the device! [%s]\n", log_id());
    }
    pointer_.reset();
  }
  log_info("[vexo_mouse_options] Detached Mouse Options notifications [%s]\n", log_id());
}

// Fills the record from the device, controller by controller. One failed read does not stop the
// others: it clears the result and leaves its field unset, so on false the record is still partly
// filled. A controller or feature the device lacks is skipped without counting as a failure.
bool vexo_mouse_options::read_device_settings(mouse_settings& record) {
  bool ok = true;
  auto failed = [&](const char* what) {
    log_error("[vexo_mouse_options] %s [%s]\n", what, log_id());
    ok = false;
  };
  if (pointer_) {
    if (pointer_->has_sensor_dpi()) {
      std::uint16_t dpi = 0;
      if (pointer_->get_sensor_dpi(dpi)) {
        record.dpi = dpi;
      } else {
        failed("Failed to get Sensor DPI data for the device!");
      }
      // The percentage display is read only for devices with a sensor dpi, and a failure of either
      // read leaves the other value in place.
      bool percentage = false;
      if (pointer_->get_percentage_display(percentage)) {
        record.percentage_display = percentage;
      } else {
        failed("Failed to get Percentage Display data for the device!");
      }
    }
    if (pointer_->has_pointer_axes()) {
      std::int16_t angle = 0;
      if (pointer_->get_pointer_angle(angle)) {
        record.pointer_angle = angle;
      } else {
        failed("Failed to get Pointer angle for the device!");
      }
    }
    if (pointer_->has_pointer_scaling()) {
      std::int16_t level = 0;
      if (pointer_->get_pointer_scaling(level)) {
        record.pointer_scaling = level;
      } else {
        failed("Failed to get Pointer scaling for the device!");
      }
    }
  }
  if (veltrim_) {
    zodez_avovu_controller::ratchet_mode mode = zodez_avovu_controller::veltrim;
    if (veltrim_->get_ratchet_mode(mode)) {
      // Any mode other than free spin or ratchet is recorded as veltrim, so the record holds one
      // of three known values. zodez_avovu_switch_event maps the mode the same way.
      record.ratchet_mode = mode == zodez_avovu_controller::free_spin  ? zodez_avovu_controller::free_spin
                            : mode == zodez_avovu_controller::ratchet ? zodez_avovu_controller::ratchet
                                                                      : zodez_avovu_controller::veltrim;
    } else {
      failed("Failed to get Veltrim ratchet mode for the device!");
    }
    // Shared by the sensitivity and force reads. It is copied to the record only after a
    // successful read, so a failed force read cannot store the sensitivity as the force.
    std::uint8_t value = 0;
    if (veltrim_->get_sensitivity(value)) {
      record.zodez_avovu_sensitivity = value;
    } else {
      failed("Failed to get Veltrim sensitivity for the device!");
    }
    if (veltrim_->has_scrolling_force()) {
      if (veltrim_->get_scrolling_force(value)) {
        record.scrolling_force = value;
      } else {
        failed("Failed to get Veltrim scrolling force for the device!");
      }
    }
  }
  if (scroll_wheel_) {
    bool on = false;
    std::uint8_t value = 0;
    if (scroll_wheel_->get_reporting(on)) {
      record.scroll_software_control = on;
    } else {
      failed("Failed to get Scroll Wheel control for the device!");
    }
    if (scroll_wheel_->get_inversion(on)) {
      record.scroll_inversion = on;
    } else {
      failed("Failed to get Scroll Wheel inversion for the device!");
    }
    if (scroll_wheel_->get_speed(value)) {
      record.scroll_speed = value;
    } else {
      failed("Failed to get Scroll Wheel speed for the device!");
    }
    if (scroll_wheel_->get_acceleration(value)) {
      record.scroll_acceleration = value;
    } else {
      failed("Failed to get Scroll Wheel acceleration for the device!");
    }
    if (scroll_wheel_->has_smooth_scrolling()) {
      if (scroll_wheel_->get_smooth_scrolling(on)) {
        record.smooth_scrolling = on;
      } else {
        failed("Failed to get Scroll Wheel smooth scrolling for the device!");
      }
    }
  }
  if (thumb_wheel_) {
    thumb_wheel_action action;
    bool on = false;
    std::uint8_t value = 0;
    if (thumb_wheel_->get_action(action)) {
      record.thumb_wheel_action = action;
    } else {
      failed("Failed to get Thumb Wheel action for the device!");
    }
    if (thumb_wheel_->get_inversion(on)) {
      record.thumb_inversion = on;
    } else {
      failed("Failed to get Thumb Wheel inversion for the device!");
    }
    if (thumb_wheel_->get_speed(value)) {
      record.thumb_speed = value;
    } else {
      failed("Failed to get Thumb Wheel speed for the device!");
    }
  }
  if (haptic_) {
    HapticSettings config;
    if (haptic_->get_config(config)) {
      record.haptic_feedback = config.feedback_enabled;
      record.haptic_power_saving = config.power_saving;
      record.haptic_intensity = config.intensity;
      record.haptic_for_meetings = config.enabled_for_meetings;
      record.haptic_for_button_actions = config.enabled_for_button_actions;
    } else {
      log_error("[vexo_mouse_options] Failed to get Haptic config of [%s]\n", log_id());
      ok = false;
    }
    // Unlike the reads above, a failed status read is neither logged nor counted; the battery
    // field just stays unset.
    vexo::HapticStatus status = 0;
    if (haptic_->get_status(status)) record.haptic_battery_depleted = status == 1;
  }
  if (actions_) {
    if (actions_->swap_buttons_supported()) {
      bool swapped = false;
      if (actions_->get_swap_buttons(swapped)) {
        record.swap_left_right_buttons = swapped;
      } else {
        failed("Failed to get swap left/right buttons state for the device!");
      }
    }
    // Each control gives up to two entries under its id: the horizontal scrolling state, where
    // supported, and the button action. A control that fails one read can still supply the other,
    // and the loop moves on to the next id.
    for (const auto id : actions_->get_control_ids()) {
      if (actions_->supports_horizontal_scrolling(id)) {
        bool on = false;
        if (actions_->get_control_options(id, on)) {
          record.horizontal_scrolling[id] = on;
        } else {
          log_error("[vexo_mouse_options] Failed to get horizontal scrolling state for Control ID: %d [%s]\n", id,
                    log_id());
          ok = false;
        }
      }
      action_state state;
      if (actions_->get_action(id, state)) {
        record.button_actions[id] = state;
      } else {
        log_error("[vexo_mouse_options] Failed to get action state for Control ID: %d [%s]\n", id, log_id());
        ok = false;
      }
    }
  }
  return ok;
}

// Writes the fields that are set and skips the rest, so it serves both a full profile and a
// message with one changed option. The record is changed on the way: switch_profile broadcasts it
// afterwards, and removing refused fields keeps them out of what the clients are told. Later
// fields are still tried after a failure.
bool vexo_mouse_options::apply_settings(mouse_settings& r) {
  bool ok = true;
  auto failed = [&](const char* what) {
    log_error("[vexo_mouse_options] %s [%s]\n", what, log_id());
    ok = false;
  };
  // A field the controller refused, or without its controller, is taken out of the record.
  auto write = [&](auto& field, bool present, auto set, const char* failure) {
    // An unset field means no change was asked for, so it is neither written nor counted as a
    // failure.
    if (!field) return;
    // The presence test comes first and cuts the condition short. The set lambdas dereference
    // their controller without a check, so calling one with a null controller would crash.
    if (!present || !set(*field)) {
      field.reset();
      failed(failure);
    }
  };
  // Taken once for the four pointer writes. It tells only that the controller exists; whether a
  // single feature is supported shows in the result of its setter.
  const bool pointer = pointer_ != nullptr;
  write(r.percentage_display, pointer, [&](bool v) { return pointer_->set_percentage_display(v); },
        "Failed to set Percentage Display for the device!");
  write(r.dpi, pointer, [&](std::uint16_t v) { return pointer_->set_sensor_dpi(v); },
        "Failed to set Sensor DPI for the device!");
  write(r.pointer_angle, pointer, [&](std::int16_t v) { return pointer_->set_pointer_angle(v); },
        "Failed to set Pointer axes for the device!");
  write(r.pointer_scaling, pointer, [&](std::int16_t v) { return pointer_->set_pointer_scaling(v); },
        "Failed to set Pointer scaling for the device!");
  const bool veltrim = veltrim_ != nullptr, scroll = scroll_wheel_ != nullptr, thumb = thumb_wheel_ != nullptr;
  write(r.ratchet_mode, veltrim, [&](zodez_avovu_controller::ratchet_mode v) { return veltrim_->set_ratchet_mode(v); },
        "Failed to set Veltrim ratchet mode for the device!");
  write(r.zodez_avovu_sensitivity, veltrim, [&](std::uint8_t v) { return veltrim_->set_sensitivity(v); },
        "Failed to set Veltrim sensitivity for the device!");
  write(r.scrolling_force, veltrim, [&](std::uint8_t v) { return veltrim_->set_scrolling_force(v); },
        "Failed to set Veltrim scrolling force for the device!");
  write(r.scroll_software_control, scroll, [&](bool v) { return scroll_wheel_->set_reporting(v); },
        "Failed to set Scroll Wheel control for the device!");
  write(r.scroll_inversion, scroll, [&](bool v) { return scroll_wheel_->set_inversion(v); },
        "Failed to set Scroll Wheel inversion for the device!");
  write(r.scroll_speed, scroll, [&](std::uint8_t v) { return scroll_wheel_->set_speed(v); },
        "Failed to set Scroll Wheel speed for the device!");
  write(r.scroll_acceleration, scroll, [&](std::uint8_t v) { return scroll_wheel_->set_acceleration(v); },
        "Failed to set Scroll Wheel acceleration for the device!");
  write(r.smooth_scrolling, scroll, [&](bool v) { return scroll_wheel_->set_smooth_scrolling(v); },
        "Failed to set Scroll Wheel smooth scrolling for the device!");
  write(r.thumb_inversion, thumb, [&](bool v) { return thumb_wheel_->set_inversion(v); },
        "Failed to set Thumb Wheel inversion for the device!");
  write(r.thumb_speed, thumb, [&](std::uint8_t v) { return thumb_wheel_->set_speed(v); },
        "Failed to set Thumb Wheel speed for the device!");
  if (r.swap_left_right_buttons) {
    if (!actions_ || !actions_->swap_buttons_supported()) {
      failed("Device doesn't have Actions control to swap left/right buttons");
    } else if (!actions_->set_swap_buttons(*r.swap_left_right_buttons)) {
      r.swap_left_right_buttons.reset();
      failed("Failed to apply Swap Left / Right buttons for the device!");
    }
  }
  if (!r.horizontal_scrolling.empty()) {
    if (!actions_) {
      failed("Device doesn't have Actions control to set horizontal scrolling");
    } else {
      // The iterator moves in two ways. A write that worked steps forward and continues; both
      // failing branches fall through to the erase below, which returns the next entry. With three
      // controls of which the second is refused, the first and third stay in the map and the
      // result is false.
      for (auto it = r.horizontal_scrolling.begin(); it != r.horizontal_scrolling.end();) {
        if (!actions_->supports_horizontal_scrolling(it->first)) {
          log_error("[vexo_mouse_options] Horizontal scrolling is not supported for Control ID: %d [%s]\n", it->first,
                    log_id());
        } else if (!actions_->set_horizontal_scrolling(it->first, it->second)) {
          log_error("[vexo_mouse_options] Failed to set horizontal scrolling with Control ID: %d [%s]\n", it->first,
                    log_id());
        } else {
          ++it;
          continue;
        }
        ok = false;
        it = r.horizontal_scrolling.erase(it);
      }
    }
  }
  if (!r.button_actions.empty()) {
    if (!actions_) {
      failed("Device doesn't have Actions control to set button actions");
    } else {
      if (!apply_control_actions(*actions_, r.button_actions, "[vexo_mouse_options]", "Mouse Button", log_id())) {
        ok = false;
      }
    }
  }
  // The action is written after the thumb wheel's inversion and speed. A refused action is taken
  // out of the record, like the simple fields above.
  if (r.thumb_wheel_action) {
    if (!thumb_wheel_) {
      failed("Device doesn't have Thumb Wheel feature to set thumb wheel action");
    } else if (!thumb_wheel_->set_action(*r.thumb_wheel_action)) {
      r.thumb_wheel_action.reset();
      failed("Failed to set Thumb Wheel action for the device!");
    }
  }
  // The haptic values travel as one configuration, so a single present field is enough to send it.
  // Fields missing from the record are passed on as they are, unset, and not replaced by a default
  // here.
  if (r.haptic_feedback || r.haptic_power_saving || r.haptic_intensity || r.haptic_for_meetings ||
      r.haptic_for_button_actions) {
    if (!haptic_) {
      failed("Device doesn't support haptic feedback. Saved settings ignored");
    } else {
      HapticSettings config;
      config.feedback_enabled = r.haptic_feedback;
      config.power_saving = r.haptic_power_saving;
      config.intensity = r.haptic_intensity;
      config.enabled_for_meetings = r.haptic_for_meetings;
      config.enabled_for_button_actions = r.haptic_for_button_actions;
      haptic_->set_config(config);
    }
  }
  return ok;
}

// Pass full as true for a record that may contain scroll directions, so that they are converted to
// what the user sees. Event records holding just a ratchet mode or a button action pass false and
// save the read of the system preferences.
void vexo_mouse_options::broadcast_options(const mouse_settings& record, bool full) {
  MouseOptions message;
  mouse_profile_settings::to_proto(record, message);
  if (full) adjust_natural_scrolling(message);
  hvx::router::broadcast(path(paths::options), message);
}

// Describes what this device can do, with ranges and the actions a client may offer. A missing
// controller leaves its part out of the reply, while a dpi, angle, scaling, sensitivity or force
// range that exists but cannot be read fails the whole request. The wheel speed and acceleration
// ranges are treated more gently, further down.
request_status vexo_mouse_options::mouse_control_info_handle(request_ptr request) {
  MouseControlInfo info;
  info.set_authorization_before_control(true);
  if (scroll_wheel_) {
    info.set_hardware_scroll_inversion(scroll_wheel_->has_hardware_inversion());
    info.set_scroll_wheel_smooth_scrolling(scroll_wheel_->has_smooth_scrolling());
  }
  if (pointer_) {
    if (pointer_->has_sensor_dpi()) {
      std::uint16_t min = 0, max = 0, res = 0, def = 0;
      if (!pointer_->get_sensor_dpi_range(min, max, res, def)) {
        log_error("[vexo_mouse_options] Failed to get Sensor DPI range for the device! [%s]\n", log_id());
        return request->complete(Result::FAULTED, "Failed to get Sensor DPI range for the device");
      }
      set_info(info.mutable_pointer_speed_info(), min, max, res, def);
    }
    if (pointer_->has_pointer_axes()) {
      std::int16_t min = 0, max = 0, res = 0, def = 0;
      if (!pointer_->get_pointer_angle_range(min, max, res, def)) {
        log_error("[vexo_mouse_options] Failed to get Pointer angle range for the device! [%s]\n", log_id());
        return request->complete(Result::FAULTED, "Failed to get Pointer angle range for the device");
      }
      set_info(info.mutable_pointer_angle_info(), min, max, res, def);
    }
    if (pointer_->has_pointer_scaling()) {
      std::int16_t min = 0, max = 0, res = 0, def = 0;
      if (!pointer_->get_pointer_scaling_range(min, max, res, def)) {
        log_error("[vexo_mouse_options] Failed to get Pointer scaling range for the device! [%s]\n", log_id());
        return request->complete(Result::FAULTED, "Failed to get Pointer scaling range for the device");
      }
      set_info(info.mutable_pointer_scaling_info(), min, max, res, def);
    }
  }
  if (veltrim_) {
    // These three are used again for the scrolling force, which is fine because set_info has
    // copied the sensitivity range by then.
    std::uint8_t min = 0, max = 0, def = 0;
    if (!veltrim_->get_sensitivity_range(min, max, def)) {
      log_error("[vexo_mouse_options] Failed to get Veltrim sensitivity range for the device! [%s]\n", log_id());
      return request->complete(Result::FAULTED, "Failed to get Veltrim sensitivity range for the device");
    }
    set_info(info.mutable_veltrim_info(), min, max, 1, def);
    if (veltrim_->has_scrolling_force()) {
      if (!veltrim_->get_scrolling_force_range(min, max, def)) {
        log_error("[vexo_mouse_options] Failed to get Veltrim scrolling force range for the device! [%s]\n", log_id());
        return request->complete(Result::FAULTED, "Failed to get Veltrim scrolling force range for the device");
      }
      set_info(info.mutable_scrolling_force_info(), min, max, 1, def);
    }
  }
  if (actions_) {
    // Becomes true when at least one button supports gestures. The gesture actions are listed once
    // for the whole device, while the flag on each button tells where they apply.
    bool gestures = false;
    for (const auto id : actions_->get_control_ids()) {
      auto* button = info.add_button_info();
      button->set_id(id);
      button->set_horizontal_scrolling(actions_->supports_horizontal_scrolling(id));
      button->set_gesture(actions_->supports_gesture(id));
      gestures = gestures || button->gesture();
    }
    // A device without any reported control gets no action list, not even the two general entries.
    if (info.button_info_size() > 0) {
      const bool effects = pointer_effects_enabled();
      info.add_actions(proto::ACTION_DEFAULT);
      info.add_actions(proto::ACTION_DO_NOTHING);
      for (const auto type : executor_types()) {
        // Starts from the actions shared for this executor type, and the switch then adjusts them.
        // Some cases add to the list and others assign a new one, which drops the shared entries.
        // Types without a case keep the shared list unchanged.
        auto added = shared_executor_actions(type);
        switch (type) {
          case 0:
            // Shifting the wheel mode is offered only when both the veltrim and scroll wheel
            // controllers exist.
            if (veltrim_ && scroll_wheel_) added.push_back(proto::ACTION_SHIFT_WHEEL_MODE);
            if (effects) added.insert(added.end(), {proto::ACTION_START_PRESENTATION, proto::ACTION_STOP_PRESENTATION});
            if (pointer_ && pointer_->has_pointer_scaling()) added.push_back(proto::ACTION_PRECISION_MODE);
            added.insert(added.end(), {proto::ACTION_BACK, proto::ACTION_FORWARD, proto::ACTION_SMART_ZOOM});
            break;
          case 1: added = {proto::ACTION_MIDDLE_BUTTON}; break;
          case 5:
            // Without the model quirk, set from the nameplate in the constructor, the shared list
            // for this type stays; with it, the scroll action replaces the list.
            if (actions_->model_quirk()) added = {proto::ACTION_SCROLL};
            break;
          case 8:
            added = {proto::ACTION_MINIMIZE_WINDOW, proto::ACTION_MAXIMIZE_WINDOW, proto::ACTION_DICTATION,
                     proto::ACTION_DO_NOT_DISTURB, proto::ACTION_INPUT_LANGUAGE};
            break;
          default: break;
        }
        for (const auto action : added) info.add_actions(action);
      }
      if (gestures) {
        info.add_actions(proto::ACTION_GESTURE_KEYSTROKE);
        info.add_actions(proto::ACTION_GESTURE_PAN);
        info.add_actions(proto::ACTION_GESTURE_ZOOM_ROTATE);
        if (effects) info.add_actions(proto::ACTION_GLARION);
      }
    }
  }
  if (thumb_wheel_) {
    info.add_thumb_wheel_actions(proto::ACTION_DEFAULT);
    info.add_thumb_wheel_actions(proto::ACTION_DO_NOTHING);
    info.add_thumb_wheel_actions(proto::ACTION_WHEEL_HORIZONTAL);
    // Switching applications or tabs needs both the matching executor and a thumb wheel that
    // supports switching. The keystroke action depends on the executor alone.
    for (const auto type : executor_types()) {
      if (type == 7 && thumb_wheel_->supports_switching()) {
        info.add_thumb_wheel_actions(proto::ACTION_WHEEL_SWITCH_APPS);
        info.add_thumb_wheel_actions(proto::ACTION_WHEEL_SWITCH_TABS);
      } else if (type == 3) {
        info.add_thumb_wheel_actions(proto::ACTION_WHEEL_KEYSTROKE);
      }
    }
  }
  {
    // There is one speed range for both wheels. The scroll wheel's is preferred, and the thumb
    // wheel's is used when the scroll wheel is missing or its range cannot be read. If neither
    // answers, the range is left out and the request still succeeds.
    std::uint8_t min = 0, max = 0, def = 0;
    if (scroll_wheel_ && scroll_wheel_->get_speed_range(min, max, def)) {
      set_info(info.mutable_scrolling_speed_info(), min, max, 1, def);
    } else if (thumb_wheel_ && thumb_wheel_->get_speed_range(min, max, def)) {
      set_info(info.mutable_scrolling_speed_info(), min, max, 1, def);
    }
    if (scroll_wheel_ && scroll_wheel_->get_acceleration_range(min, max, def)) {
      set_info(info.mutable_scrolling_acceleration_info(), min, max, 1, def);
    }
  }
  if (haptic_) {
    // The controller may have no information to give; the haptic part is then absent from an
    // otherwise complete reply.
    if (auto haptic = haptic_->get_info()) *info.mutable_haptic_info() = *haptic;
  }
  return request->complete_success(info);
}

// Converts between the inversion kept by the device and the direction the user sees, which also
// depends on the system's natural scrolling. With natural scrolling on, a device value of false is
// shown as true; a client sending true back has it turned into false again. Because flipping twice
// restores the value, the same method serves requests and replies. Call it exactly once per
// crossing, or the direction comes out reversed.
void vexo_mouse_options::adjust_natural_scrolling(MouseOptions& message) {
  const bool scroll = message.has_scroll_wheel() && message.scroll_wheel().has_direction_inversion();
  const bool thumb = message.has_thumb_wheel() && message.thumb_wheel().has_direction_inversion();
  // Without a direction in the message there is nothing to convert, and the system preferences
  // need not be read.
  if (!scroll && !thumb) return;
  SystemPreferencesMouse mouse;
  if (!preferences_.read(mouse)) {
    log_error("[vexo_mouse_options] Failed to get System Preferences for the device! [%s]\n", log_id());
    return;
  }
  if (!mouse.natural_scrolling) return;
  // Only a direction already present is flipped. Setting one that the client left out would turn a
  // partial message into a change of direction.
  if (scroll) message.mutable_scroll_wheel()->set_direction_inversion(!message.scroll_wheel().direction_inversion());
  if (thumb) message.mutable_thumb_wheel()->set_direction_inversion(!message.thumb_wheel().direction_inversion());
}

// Horizontal scrolling and the button action describe the same button, so a change to one can
// require a change to the other. Additions go into message, which the caller then stores and
// applies, and also into side, which is broadcast so that clients learn what changed beyond their
// request. Run it before from_proto, or the additions are lost.
void vexo_mouse_options::sync_horizontal_scrolling(MouseOptions& message) {
  if (!actions_) return;
  MouseOptions side;
  // Finds the option for an id or adds one, so that setting a flag does not create a second entry
  // for a button the message already lists.
  auto option_of = [](MouseOptions& m, std::uint32_t id) {
    for (auto& option : *m.mutable_options()) {
      if (option.id() == id) return &option;
    }
    auto* added = m.add_options();
    added->set_id(id);
    return added;
  };
  for (const auto& config : message.button_configs()) {
    const auto id = static_cast<std::uint16_t>(config.id());
    if (!actions_->supports_horizontal_scrolling(id)) continue;
    // A config without an action counts as the default action. Any other action leaves the
    // horizontal scrolling option as the client sent it.
    if (config.has_action() && config.action() != proto::ACTION_DEFAULT) continue;
    option_of(message, id)->set_horizontal_scrolling(true);
    option_of(side, id)->set_horizontal_scrolling(true);
  }
  auto add_config = [](MouseOptions& m, std::uint32_t id, BackendAction action) {
    auto* config = m.add_button_configs();
    config->set_id(id);
    config->set_action(action);
  };
  // Taken after the first loop, so options switched on there for a default action are handled here
  // as well.
  const auto options = message.options();
  for (const auto& option : options) {
    const auto id = static_cast<std::uint16_t>(option.id());
    if (!actions_->supports_horizontal_scrolling(id)) continue;
    // An option that leaves horizontal scrolling unset is treated as off.
    const bool on = option.has_horizontal_scrolling() && option.horizontal_scrolling();
    if (id == pointer_speed_button) {
      log_info("[vexo_mouse_options] Requires support ACTION_CHANGE_POINTER_SPEED [%s]\n", log_id());
      continue;
    }
    if (id != back_button && id != forward_button) continue;
    // The action the button falls back to when horizontal scrolling is off: back for the back
    // button, forward for the forward button.
    const auto own = id == back_button ? proto::ACTION_BACK : proto::ACTION_FORWARD;
    for (auto& config : *message.mutable_button_configs()) {
      if (config.id() != id) continue;
      const auto current = config.has_action() ? config.action() : proto::ACTION_DEFAULT;
      // Scrolling on replaces the button's own action with the default, and scrolling off turns
      // the default into the own action. For the back button, on with ACTION_BACK becomes
      // ACTION_DEFAULT, and off with ACTION_DEFAULT becomes ACTION_BACK. Any other action, such as
      // a keystroke, stays.
      if (on && current == own) {
        config.set_action(proto::ACTION_DEFAULT);
        add_config(side, id, proto::ACTION_DEFAULT);
      } else if (!on && current == proto::ACTION_DEFAULT) {
        config.set_action(own);
        add_config(side, id, own);
      }
    }
    // Looks at the action the device holds now, which covers a message that carries the option but
    // no config for the button. If the client just turns scrolling off on the forward button and
    // the device holds the default action, a config with ACTION_FORWARD is added. When the action
    // cannot be read, the button is left as it is.
    action_state held;
    if (!actions_->get_action(id, held)) continue;
    const auto own_type = id == back_button ? ACTION_BACK : ACTION_FORWARD;
    if (on && held.type == own_type) {
      add_config(message, id, proto::ACTION_DEFAULT);
      add_config(side, id, proto::ACTION_DEFAULT);
    } else if (!on && held.type == ACTION_DEFAULT) {
      add_config(message, id, own);
      add_config(side, id, own);
    }
  }
  // Nothing is broadcast when the request was already consistent. The profile name is copied so
  // that clients attach the additions to the right profile.
  if (side.options_size() > 0 || side.button_configs_size() > 0) {
    side.set_profile_name(message.profile_name());
    hvx::router::broadcast(path(paths::options), side);
  }
}

// Serves get, set and remove on the options path. A get answers from the device and not from the
// saved profiles, and fails if any single read failed, since a partial record could not be told
// from missing features.
request_status vexo_mouse_options::mouse_options_handle(request_ptr request) {
  if (request->is_get()) {
    mouse_settings record;
    if (!read_device_settings(record)) {
      log_error("[vexo_mouse_options] Failed to read the settings from the device! [%s]\n", log_id());
      return request->complete(Result::FAULTED, "Failed to read the settings from the device");
    }
    record.profile_name = current_profile_;
    MouseOptions reply;
    mouse_profile_settings::to_proto(record, reply);
    // The device value is turned into the visible direction last, just before the reply leaves.
    adjust_natural_scrolling(reply);
    return request->complete_success(reply);
  }
  MouseOptions message;
  // The range check comes before anything is stored or written, because from_proto moves the
  // values into narrower fields. Remove requests pass through it too.
  if (!request->get_payload(message) || !fits_fields(message)) {
    return request->complete(Result::INVALID_ARG, "Wrong format of mouse settings request");
  }
  if (request->is_remove()) {
    if (!profile_settings_.remove(message)) return request->complete(Result::FAULTED, "Cannot delete settings");
    // When the profile in use is deleted, its settings are still on the device. The switch with
    // flush set selects again for the application in front.
    if (message.profile_name() == current_profile_) switch_profile(true);
    update_provider_state();
    return request->complete_success();
  }
  // A set request is first brought into the form the device uses: direction converted, then the
  // thumb wheel and button options made consistent. Only then is it turned into a record, so the
  // stored profile and the device receive the same values.
  adjust_natural_scrolling(message);
  sync_thumb_wheel_action(message);
  sync_horizontal_scrolling(message);
  mouse_settings record;
  mouse_profile_settings::from_proto(message, record);
  if (!profile_settings_.save(record, message.profile_name())) {
    log_error("[vexo_mouse_options] Failed to update persistent settings for profile: %s [%s]\n",
              message.profile_name().c_str(), log_id());
    return request->complete(Result::FAULTED, "Failed to update persistent settings for the device");
  }
  // Saving comes first and covers every profile; the device is written only if the named profile
  // is the one in use. Settings for another profile wait in the store until switch_profile selects
  // it.
  if (message.profile_name() == current_profile_ && !apply_settings(record)) {
    log_error("[vexo_mouse_options] Failed to apply the settings to the device! [%s]\n", log_id());
    return request->complete(Result::FAULTED, "Failed to apply the settings to the device");
  }
  update_provider_state();
  return request->complete_success();
}

request_status vexo_mouse_options::profiles_handle(request_ptr request) {
  ProfileMouseOptions all;
  profile_settings_.read_all_profiles(all);
  // Profiles are stored with the device's inversion, so each entry needs the same conversion as a
  // single get before a client sees it.
  for (auto& entry : *all.mutable_profile_mouse_options()) adjust_natural_scrolling(entry);
  return request->complete_success(all);
}

// A get does more than report: it also brings the stored scroll direction and the controllers'
// authorization up to date, which helps when no change notification was subscribed. A set handles
// the authorization request and the notification switch, each only if present.
request_status vexo_mouse_options::system_preferences_control_handle(request_ptr request) {
  if (request->is_get()) {
    SystemPreferencesMouse mouse;
    if (!preferences_.read(mouse)) {
      log_error("[vexo_mouse_options] Failed to get System Preferences for the device! [%s]\n", log_id());
      return request->complete(Result::FAULTED, "Failed to get System Preferences for the device");
    }
    SystemPreferencesControl reply;
    reply.set_notifications(preferences_subscribed_);
    reply.set_scrolling_natural(mouse.natural_scrolling);
    update_scroll_direction(mouse.natural_scrolling);
    const bool trusted = system_preferences::is_process_trusted();
    reply.set_authorization(trusted);
    apply_authorization_settings(trusted);
    return request->complete_success(reply);
  }
  SystemPreferencesControl message;
  if (!request->get_payload(message)) {
    return request->complete(Result::INVALID_ARG, "Wrong format of system preferences control request");
  }
  // The answer arrives through authorization_granted, which reports it to the clients and passes
  // it to the controllers.
  handle_authorization_request(message, preferences_, "[vexo_mouse_options]", log_id(),
                               [this](bool granted) { authorization_granted(granted); });
  if (message.has_notifications()) {
    if (message.notifications()) {
      SystemPreferencesMouse mouse;
      // With a subscription already running, the current value is read directly. Otherwise the
      // subscribe call fills mouse, so both ways end with a value for the broadcast below.
      if (preferences_subscribed_) {
        if (!preferences_.read(mouse)) {
          log_error("[vexo_mouse_options] Failed to get System Preferences for the device! [%s]\n", log_id());
          return request->complete(Result::FAULTED, "Failed to get System Preferences for the device");
        }
      } else {
        preferences_subscribed_ = true;
        if (!preferences_.subscribe(mouse, [this](SystemPreferencesMouse changed) {
              system_preferences_change_event(changed);
            })) {
          log_error("[vexo_mouse_options] Failed to subscribe for System Preferences notifications for the device! [%s]\n",
                    log_id());
          return request->complete(Result::FAULTED,
                                   "Failed to subscribe for System Preferences notifications for the device");
        }
      }
      // The client that asks for notifications gets the present state at once and need not wait
      // for the first change.
      SystemPreferencesControl natural;
      natural.set_scrolling_natural(mouse.natural_scrolling);
      hvx::router::broadcast(path(paths::system_preferences), natural);
    } else if (preferences_subscribed_) {
      // Reached only when notifications is present and false. A message without the field leaves
      // the subscription as it is.
      preferences_subscribed_ = false;
      preferences_.unsubscribe();
    }
  }
  return request->complete_success();
}

void vexo_mouse_options::authorization_granted(bool granted) {
  report_authorization(granted, "[vexo_mouse_options]", log_id(), path(paths::system_preferences));
  apply_authorization_settings(granted);
}

// Repeats for a later change what the constructor did with the initial state. The null tests are
// needed because controllers may be missing from the start or released by detach_notifications.
void vexo_mouse_options::apply_authorization_settings(bool granted) {
  log_info("[vexo_mouse_options] Apply settings for authorization granted: %s [%s]\n", yes_no(granted), log_id());
  if (actions_) actions_->apply_authorization(granted);
  if (scroll_wheel_) scroll_wheel_->set_authorization(granted);
  if (thumb_wheel_) thumb_wheel_->set_authorization(granted);
}

void vexo_mouse_options::system_preferences_change_event(const SystemPreferencesMouse& preferences) {
  // Handled as a queued task and not inside the notification. The flag is copied into the lambda,
  // since the reference may no longer be valid when the task runs.
  post([this, natural = preferences.natural_scrolling] {
    SystemPreferencesControl message;
    message.set_scrolling_natural(natural);
    hvx::router::broadcast(path(paths::system_preferences), message);
    update_scroll_direction(natural);
  });
}

void vexo_mouse_options::update_scroll_direction(bool natural) {
  // Both a get request and a change event lead here, so the comparison keeps the same state from
  // being broadcast twice.
  if (natural == natural_scrolling_) return;
  natural_scrolling_ = natural;
  MouseOptions message;
  bool inverted = false;
  if (scroll_wheel_ && scroll_wheel_->get_inversion(inverted)) {
    // Gives the same result as adjust_natural_scrolling: natural on with a device value of false
    // shows true, and natural on with true shows false. With natural off, the device value is
    // shown unchanged.
    message.mutable_scroll_wheel()->set_direction_inversion(natural != inverted);
    // Writes back the value just read. The device's own inversion does not change here; what
    // changes is the direction the clients are shown.
    scroll_wheel_->set_inversion(inverted);
  }
  if (thumb_wheel_ && thumb_wheel_->get_inversion(inverted)) {
    message.mutable_thumb_wheel()->set_direction_inversion(natural != inverted);
    thumb_wheel_->set_inversion(inverted);
  }
  // If neither wheel exists or answers, there is no direction to announce. The new natural
  // scrolling state has been kept all the same.
  if (!message.has_scroll_wheel() && !message.has_thumb_wheel()) return;
  message.set_profile_name(current_profile_);
  hvx::router::broadcast(path(paths::options), message);
  log_info("[vexo_mouse_options] Update scroll direction natural: %s [%s]\n", natural ? "natural" : "default", log_id());
}

// For the thumb wheel, software control and the horizontal scroll action mean the same thing, and
// this keeps the two fields equal. The first part derives the action from the flag, the second the
// flag from the resulting action. As in sync_horizontal_scrolling, message is changed for saving
// and side tells the clients what was added.
void vexo_mouse_options::sync_thumb_wheel_action(MouseOptions& message) {
  if (!thumb_wheel_) return;
  MouseOptions side;
  auto set_default = [](hvx::protocol::devices::ThumbWheelAction* action) {
    action->set_action(proto::ACTION_DEFAULT);
    action->clear_params();
  };
  if (message.has_thumb_wheel() && message.thumb_wheel().has_use_software_control()) {
    // Software control on overrides whatever action came with it. A message with the flag set and
    // a keystroke action ends up with ACTION_WHEEL_HORIZONTAL, and the keystroke's parameters are
    // cleared because they no longer belong to the action.
    if (message.thumb_wheel().use_software_control()) {
      auto* action = message.mutable_thumb_wheel_action();
      action->set_action(proto::ACTION_WHEEL_HORIZONTAL);
      if (action->has_keystroke_params()) action->clear_params();
      side.mutable_thumb_wheel_action()->set_action(proto::ACTION_WHEEL_HORIZONTAL);
    } else if (message.has_thumb_wheel_action()) {
      // Software control off contradicts the horizontal action, so that one becomes the default.
      // Another action in the message, such as a keystroke, is kept.
      if (message.thumb_wheel_action().action() == proto::ACTION_WHEEL_HORIZONTAL) {
        set_default(message.mutable_thumb_wheel_action());
        side.mutable_thumb_wheel_action()->set_action(proto::ACTION_DEFAULT);
      }
    } else {
      // The message turns software control off but names no action, so the device's present one
      // decides. Only a held horizontal action is replaced by the default; anything else needs no
      // change.
      thumb_wheel_action held;
      if (thumb_wheel_->get_action(held) && held.type == ACTION_WHEEL_HORIZONTAL) {
        set_default(message.mutable_thumb_wheel_action());
        side.mutable_thumb_wheel_action()->set_action(proto::ACTION_DEFAULT);
      }
    }
  }
  // Must follow the block above, since it reads the action that block may have set. A message with
  // just a keystroke action gets the flag false, and one with just the horizontal action gets it
  // true.
  if (message.has_thumb_wheel_action()) {
    const bool software = message.thumb_wheel_action().action() == proto::ACTION_WHEEL_HORIZONTAL;
    message.mutable_thumb_wheel()->set_use_software_control(software);
    side.mutable_thumb_wheel()->set_use_software_control(software);
  }
  if (side.has_thumb_wheel() || side.has_thumb_wheel_action()) {
    side.set_profile_name(message.profile_name());
    hvx::router::broadcast(path(paths::options), side);
  }
}

request_status vexo_mouse_options::monitor_scaling_handle(request_ptr request) {
  // The subscription was made while a scroll wheel existed, but detach_notifications can release
  // the controller later, so the pointer is tested again.
  if (!scroll_wheel_) {
    log_error("[vexo_mouse_options] Scroll wheel controller not initialized for monitor scaling event [%s]\n", log_id());
    return request->complete(Result::FAULTED, "Scroll wheel controller not initialized for monitor scaling event");
  }
  hvx::protocol::settings::KeyValue value;
  // The value is one of several possible kinds, and only a double is accepted. A factor sent as
  // any other kind is refused as a wrong format.
  if (!request->get_payload(value) || value.value_case() != hvx::protocol::settings::KeyValue::kDoubleValue) {
    log_error("[vexo_mouse_options] Wrong format of monitor scaling event [%s]\n", log_id());
    return request->complete(Result::INVALID_ARG, "Wrong format of monitor scaling event");
  }
  if (!scroll_wheel_->set_monitor_scaling_factor(value.double_value())) {
    log_error("[vexo_mouse_options] Failed to update monitor scaling value [%s]\n", log_id());
    return request->complete(Result::FAULTED, "Failed to update monitor scaling value");
  }
  return request->complete_success();
}

void vexo_mouse_options::foreground_app_change(const hvx::util::platform::application& app) {
  // The application is handed over before the task is queued, so that the task finds it. The
  // profile switch itself, with its device writes, is left to the queued task.
  follower_.hand_over(app);
  post([this] { switch_profile(false); });
}

// The follower decides whether and to which profile to switch, using the first lambda to read the
// saved settings. The second lambda applies the result. A foreground change passes flush as false;
// removal of the profile in use passes true.
void vexo_mouse_options::switch_profile(bool flush) {
  follower_.switch_profile(
      flush, current_profile_, selected_,
      [this](mouse_settings& record, std::vector<std::string>& names) { return profile_settings_.read(record, names); },
      [this] {
        // Applying comes before the broadcast because it takes refused fields out of selected_. A
        // failure is logged, and the clients still get the remaining settings.
        if (!apply_settings(selected_)) {
          log_error("[vexo_mouse_options] Failed to apply settings for profile: %s [%s]\n", current_profile_.c_str(),
                    log_id());
        }
        selected_.profile_name = current_profile_;
        broadcast_options(selected_, true);
      });
}

// Works out the provider's state from all saved profiles and not just the one in use, so it has to
// run again whenever a profile is saved or removed. The constructor calls it once for the profiles
// already there.
void vexo_mouse_options::update_provider_state() {
  ProfileMouseOptions all;
  profile_settings_.read_all_profiles(all);
  std::vector<profile_actions> sets;
  for (const auto& entry : all.profile_mouse_options()) {
    mouse_settings record;
    mouse_profile_settings::from_proto(entry, record);
    // The record lives for one turn of the loop, so its actions can be moved out and not copied. A
    // profile that says nothing about scroll software control counts as not using it.
    sets.push_back({std::move(record.button_actions), std::move(record.thumb_wheel_action),
                    record.scroll_software_control.value_or(false)});
  }
  keep_provider_state(provider_, sets);
}

void vexo_mouse_options::haptic_status_event(bool battery_depleted) {
  log_info("[vexo_mouse_options] haptic %s [%s]\n", battery_depleted ? "battery depleted" : "back to normal, battery ok",
           log_id());
  // Carries just the battery flag and the profile name, so clients can merge it without taking the
  // other options as changed.
  MouseOptions message;
  message.set_profile_name(current_profile_);
  message.mutable_haptic_config()->set_battery_depleted(battery_depleted);
  hvx::router::broadcast(path(paths::options), message);
}

void vexo_mouse_options::haptic_config_event(const HapticSettings& settings) {
  log_info("[vexo_mouse_options] haptic config changed [%s]\n", log_id());
  MouseOptions message;
  message.set_profile_name(current_profile_);
  auto* haptic = message.mutable_haptic_config();
  // Each value is copied only when the controller supplied it. Reading an empty optional would be
  // undefined behavior, and setting a default would report a change that did not happen.
  if (settings.feedback_enabled) haptic->set_feedback_enabled(*settings.feedback_enabled);
  if (settings.power_saving) haptic->set_power_saving(*settings.power_saving);
  if (settings.intensity) haptic->set_intensity(*settings.intensity);
  hvx::router::broadcast(path(paths::options), message);
}

void vexo_mouse_options::pointer_dpi_range_event(std::uint16_t min, std::uint16_t max, std::uint16_t res,
                                                 std::uint16_t def) {
  // The four numbers are captured by value, so the queued task does not depend on the controller's
  // variables. The message holds the pointer speed range alone.
  post([this, min, max, res, def] {
    MouseControlInfo info;
    set_info(info.mutable_pointer_speed_info(), min, max, res, def);
    hvx::router::broadcast(path(paths::control_info), info);
  });
}

void vexo_mouse_options::zodez_avovu_switch_event(zodez_avovu_controller::ratchet_mode mode,
                                                  std::uint8_t sensitivity) {
  // Saves and announces a mode switch that began at the device or through a button action. The
  // profile is looked up when the task runs, so a profile switch queued earlier has already taken
  // effect.
  post([this, mode, sensitivity] {
    mouse_settings record;
    record.profile_name = current_profile_;
    // Brings an unexpected mode to veltrim, as read_device_settings does. The log line below
    // relies on it, since it prints free spin for whatever is neither veltrim nor ratchet.
    record.ratchet_mode = mode == zodez_avovu_controller::free_spin  ? zodez_avovu_controller::free_spin
                          : mode == zodez_avovu_controller::ratchet ? zodez_avovu_controller::ratchet
                                                                    : zodez_avovu_controller::veltrim;
    record.zodez_avovu_sensitivity = sensitivity;
    if (!profile_settings_.save(record, current_profile_)) {
      log_warn("[vexo_mouse_options] Failed to save Veltrim switch settings for profile: %s [%s]\n",
               current_profile_.c_str(), log_id());
    }
    broadcast_options(record, false);
    log_info("[vexo_mouse_options] Switch Veltrim mode: %s with sensitivity: %d [%s]\n",
             *record.ratchet_mode == zodez_avovu_controller::veltrim  ? "Veltrim"
             : *record.ratchet_mode == zodez_avovu_controller::ratchet ? "Ratchet"
                                                                       : "FreeSpin",
             sensitivity, log_id());
  });
}

// Keeps the effect chosen during use as part of the button's action. The record contains just this
// one control, and the same action goes to the store, the device and the clients. A failure in the
// first two is logged and does not stop the next step.
void vexo_mouse_options::glarion_effect_change_event(std::uint16_t control, glarion_effect effect) {
  mouse_settings record;
  record.profile_name = current_profile_;
  action_state action;
  action.type = ACTION_GLARION;
  // The optional must hold a value before its effect can be set; the other Glarion settings start
  // from their defaults.
  action.glarion = glarion_settings{};
  action.glarion->current_effect = effect;
  record.button_actions[control] = action;
  if (!profile_settings_.save(record, current_profile_)) {
    log_warn("[vexo_mouse_options] Failed to save Glarion settings for profile: %s [%s]\n", current_profile_.c_str(),
             log_id());
  }
  if (!actions_ || !actions_->set_action(control, action)) {
    log_warn("[vexo_mouse_options] Failed to set Mouse Button action with Control ID: %d [%s]\n", control, log_id());
  }
  broadcast_options(record, false);
}

// Sets each controller back to its default and notes in record only what the device accepted.
// Errors do not end the run: the remaining features are still reset, and the result tells whether
// everything worked. The record then becomes the new device values and the message to the clients.
bool vexo_mouse_options::factory_reset() {
  log_info("[vexo_mouse_options] Run factory reset for Mouse Options manager [%s]\n", log_id());
  bool ok = true;
  auto failed = [&](const char* what) {
    log_error("[vexo_mouse_options] %s [%s]\n", what, log_id());
    ok = false;
  };
  mouse_settings record;
  if (pointer_) {
    if (pointer_->has_sensor_dpi()) {
      std::uint16_t min = 0, max = 0, res = 0, def = 0;
      // The order inside the condition matters: def holds the device's default only after the
      // range was read, so a failed read must not lead to a write of the initial 0.
      if (pointer_->get_sensor_dpi_range(min, max, res, def) && pointer_->set_sensor_dpi(def)) {
        record.dpi = def;
      } else {
        failed("Failed to set Sensor DPI data for factory reset!");
      }
    }
    if (pointer_->has_pointer_axes()) {
      std::int16_t min = 0, max = 0, res = 0, def = 0;
      if (pointer_->get_pointer_angle_range(min, max, res, def) && pointer_->set_pointer_angle(def)) {
        record.pointer_angle = def;
      } else {
        failed("Failed to set Pointer angle data for factory reset!");
      }
    }
    if (pointer_->has_pointer_scaling()) {
      std::int16_t min = 0, max = 0, res = 0, def = 0;
      if (pointer_->get_pointer_scaling_range(min, max, res, def) && pointer_->set_pointer_scaling(def)) {
        record.pointer_scaling = def;
      } else {
        failed("Failed to set Pointer scaling data for factory reset!");
      }
    }
  }
  if (veltrim_) {
    std::uint8_t min = 0, max = 0, def = 0;
    // The range supplies the default sensitivity. If it cannot be read, the ratchet mode and
    // scrolling force are left alone too.
    if (!veltrim_->get_sensitivity_range(min, max, def)) {
      failed("Failed to get Veltrim sensitivity range for factory reset!");
    } else {
      if (veltrim_->set_ratchet_mode(zodez_avovu_controller::veltrim)) {
        record.ratchet_mode = zodez_avovu_controller::veltrim;
      } else {
        failed("Failed to set Veltrim ratchet mode for factory reset!");
      }
      if (veltrim_->set_sensitivity(def)) {
        record.zodez_avovu_sensitivity = def;
      } else {
        failed("Failed to set Veltrim sensitivity for factory reset!");
      }
      if (veltrim_->has_scrolling_force()) {
        // Reuses the three variables of the sensitivity range, whose default has been written by
        // this point.
        if (!veltrim_->get_scrolling_force_range(min, max, def)) {
          failed("Failed to get Veltrim scrolling force range for factory reset!");
        } else if (veltrim_->set_scrolling_force(def)) {
          record.scrolling_force = def;
        } else {
          failed("Failed to set Veltrim scrolling force for factory reset!");
        }
      }
    }
  }
  if (scroll_wheel_) {
    // Reporting and inversion are treated as a pair: the inversion is written only if reporting
    // was turned off, and neither is recorded unless both succeeded.
    if (scroll_wheel_->set_reporting(false) && scroll_wheel_->set_inversion(false)) {
      record.scroll_software_control = false;
      record.scroll_inversion = false;
    } else {
      failed("Failed to set Scroll Wheel reporting for factory reset!");
    }
    if (scroll_wheel_->has_smooth_scrolling()) {
      if (scroll_wheel_->set_smooth_scrolling(false)) {
        record.smooth_scrolling = false;
      } else {
        failed("Failed to set Scroll Wheel smooth scrolling for factory reset!");
      }
    }
    std::uint8_t min = 0, max = 0, def = 0;
    if (scroll_wheel_->get_speed_range(min, max, def) && scroll_wheel_->set_speed(def)) {
      record.scroll_speed = def;
    } else {
      failed("Failed to set Scroll Wheel speed for factory reset!");
    }
    if (scroll_wheel_->get_acceleration_range(min, max, def) && scroll_wheel_->set_acceleration(def)) {
      record.scroll_acceleration = def;
    } else {
      failed("Failed to set Scroll Wheel acceleration for factory reset!");
    }
  }
  if (thumb_wheel_) {
    // A default-constructed action stands for the unassigned wheel. As above, action and inversion
    // are recorded together or not at all.
    const thumb_wheel_action empty;
    if (thumb_wheel_->set_action(empty) && thumb_wheel_->set_inversion(false)) {
      record.thumb_wheel_action = empty;
      record.thumb_inversion = false;
    } else {
      failed("Failed to set Thumb Wheel reporting for factory reset!");
    }
    std::uint8_t min = 0, max = 0, def = 0;
    if (thumb_wheel_->get_speed_range(min, max, def) && thumb_wheel_->set_speed(def)) {
      record.thumb_speed = def;
    } else {
      failed("Failed to set Thumb Wheel speed for factory reset!");
    }
  }
  if (actions_) {
    // A failure here is only a warning and does not change the result, unlike the resets that
    // follow.
    if (!actions_->reset_cid_settings()) {
      log_warn("[vexo_mouse_options] Failed to reset Cid Report Settings for factory reset! [%s]\n", log_id());
    }
    if (actions_->swap_buttons_supported()) {
      if (actions_->set_swap_buttons(false)) {
        record.swap_left_right_buttons = false;
      } else {
        failed("Failed to disable Swap Left / Right buttons for factory reset!");
      }
    }
    for (const auto id : actions_->get_control_ids()) {
      const action_state empty;
      if (actions_->set_action(id, empty)) {
        record.button_actions[id] = empty;
      } else {
        log_error("[vexo_mouse_options] Failed to reset Button Actions with Control ID: %d for factory reset! [%s]\n",
                  id, log_id());
        ok = false;
      }
      if (actions_->supports_horizontal_scrolling(id)) {
        // Horizontal scrolling goes on and not off, because the button has just been given its
        // default action. This matches sync_horizontal_scrolling, where a default action brings
        // horizontal scrolling with it.
        if (actions_->set_horizontal_scrolling(id, true)) {
          record.horizontal_scrolling[id] = true;
        } else {
          log_error(
              "[vexo_mouse_options] Failed to reset horizontal scrolling with Control ID: %d for factory reset! [%s]\n",
              id, log_id());
          ok = false;
        }
      }
    }
  }
  if (haptic_) {
    HapticSettings restored;
    // The controller reports the configuration it went back to, and the record takes its values
    // from there.
    if (haptic_->reset(restored)) {
      record.haptic_feedback = restored.feedback_enabled;
      record.haptic_power_saving = restored.power_saving;
      record.haptic_intensity = restored.intensity;
      record.haptic_for_meetings = restored.enabled_for_meetings;
      record.haptic_for_button_actions = restored.enabled_for_button_actions;
    } else {
      ok = false;
    }
  }
  // The saved profiles go first, and then the record of accepted defaults replaces the device
  // values taken at startup. A field that could not be reset is missing from that record.
  if (!profile_settings_.reset()) failed("Failed to delete persistent settings for factory reset!");
  profile_settings_.set_device_values(record);
  // No application profile is left to be in use, so the name is emptied here and in the record
  // before the broadcast that carries it.
  current_profile_.clear();
  record.profile_name.clear();
  broadcast_options(record, true);
  // The provider is switched off directly. With the saved profiles deleted there is nothing for
  // update_provider_state to work from.
  provider_.set_enabled(false);
  return ok;
}

}  // namespace hvx::devices
