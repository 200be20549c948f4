// The RGB brightness responder.
#include "agent/devices/vexo/responders/rgb_brightness.h"

#include <limits>

#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::RgbBrightnessControlInfo;

namespace {
// Passed as the time limit of each device request here. A verified write makes up to four requests
// per attempt, so five failing attempts can make 20 requests with 2000 ms allowed for each,
// besides the pauses between them.
constexpr int request_timeout_ms = 2000;
constexpr int write_attempts = 5;
const char* on_off(bool on) { return on ? "ON" : "OFF"; }
}  // namespace

// Both routes are registered before the feature is acquired, so a device without it still answers
// on them, with NOT_READY from the handlers' first check. After that the stored record and the
// device are brought into line, and the event callbacks are subscribed last. A failed write or
// read of the settings is only logged: the responder still subscribes and serves requests.
vexo_rgb_brightness::vexo_rgb_brightness(vexo::IHidDevice& device, device_key key, std::function<void()> on_power_on,
                                         const hvx::router::protobuf_responder& parent, action_fifo& worker,
                                         light_timing timing)
    : vexo_responder(parent, worker), key_(std::move(key)), on_power_on_(std::move(on_power_on)), timing_(std::move(timing)) {
  hvx::util::log_info("[vexo_rgb_brightness] Init RGB brightness manager [%s]\n", log_id());
  add_get_set_broadcast(path(rgb_brightness_paths::brightness), bind(&vexo_rgb_brightness::on_rgb_brightness),
                        std::make_shared<record>());
  add_get(path(rgb_brightness_paths::control_info), bind(&vexo_rgb_brightness::on_control_info), nullptr);
  // When this gives null the constructor stops here. The handlers, write_settings, read_settings,
  // the reloads and factory_reset each test feature_ for that reason.
  feature_ = acquire_feature<vexo::Feature8040BrightnessControl>(device);
  if (!feature_) {
    hvx::util::log_error("[vexo_rgb_brightness] Failed to initialize Brightness Control feature [%s]\n", log_id());
    return;
  }
  record stored;
  // A stored record wins over whatever the device currently holds. Only when none can be loaded
  // does the device's own state become the first record; read_settings fills both fields, which
  // write_settings later insists on.
  if (device_settings::get_message(key_, rgb_brightness_paths::setting, stored)) {
    if (!write_settings(stored)) {
      hvx::util::log_error("[vexo_rgb_brightness] Failed to load persistent settings to the device [%s]\n", log_id());
    }
  } else {
    record read;
    if (read_settings(read)) {
      // Without this first record store_fields would have nothing to merge into, and later SETs
      // and events would reach the device and the listeners but not the settings.
      device_settings::set_message(key_, rgb_brightness_paths::setting, read);
    } else {
      hvx::util::log_error("[vexo_rgb_brightness] Failed to read persistent settings from the device [%s]\n", log_id());
    }
  }
  // Built once and copied into the callbacks that report a value, so the posted actions own their
  // route string.
  const std::string route = path(rgb_brightness_paths::brightness);
  feature_->subscribe(
      [this, route](bool on) {
        hvx::util::log_info("[vexo_rgb_brightness] Event change powered: %s [%s]\n", on_off(on), log_id());
        // The event's value is captured by copy, because the posted action can run after the
        // callback has returned.
        post([this, route, on] {
          record change;
          // Only the changed field is set. Listeners can tell by its presence that brightness did
          // not change, and store_fields leaves the stored brightness alone.
          change.set_powered(on);
          hvx::router::broadcast(route, change);
          store_fields(change);
          // Runs after the broadcast and the store, so the callback finds the record already
          // showing the light as on.
          if (on && on_power_on_) on_power_on_();
        });
      },
      [this, route](std::uint16_t level) {
        hvx::util::log_info("[vexo_rgb_brightness] Event change brightness: %d [%s]\n", level, log_id());
        post([this, route, level] {
          record change;
          change.set_brightness(level);
          hvx::router::broadcast(route, change);
          store_fields(change);
        });
      },
      [this] {
        hvx::util::log_info("[vexo_rgb_brightness] External change notification for Illumination state [%s]\n",
                            log_id());
        post([this] {
          // The notice carries no value, so the device has to be asked. Illumination and
          // brightness have separate slots: a notice for one does not cancel the reload of the
          // other. The call is written this->worker() because the constructor's parameter of the
          // same name hides the method.
          restart_reload(illumination_reload_, this->worker(), timing_, [this](int n) { return reload_illumination(n); });
        });
      },
      [this] {
        hvx::util::log_info("[vexo_rgb_brightness] External change notification for Brightness [%s]\n", log_id());
        post([this] {
          restart_reload(brightness_reload_, this->worker(), timing_, [this](int n) { return reload_brightness(n); });
        });
      });
  hvx::util::log_info("[vexo_rgb_brightness] Init RGB brightness manager finished [%s]\n", log_id());
}

// The repeaters and the feature's callbacks hold a bare this, so both are let go before the
// members they use are destroyed. feature_ is null when the constructor stopped early.
vexo_rgb_brightness::~vexo_rgb_brightness() {
  illumination_reload_.reset();
  brightness_reload_.reset();
  if (feature_) feature_->unsubscribe();
}

// A partial update by protobuf merge: fields present in the argument overwrite, absent ones stay.
// With {powered: true, brightness: 50} stored, a change of {brightness: 80} gives {true, 80}. A
// present powered of false overwrites too. When no record can be loaded nothing is written, so a
// one-field change never becomes a record that write_settings would refuse.
void vexo_rgb_brightness::store_fields(const record& fields) {
  record stored;
  if (!device_settings::get_message(key_, rgb_brightness_paths::setting, stored)) return;
  stored.MergeFrom(fields);
  device_settings::set_message(key_, rgb_brightness_paths::setting, stored);
}

// GET asks the device itself and not the stored record, and needs both reads to succeed before it
// replies. SET stores first, then sends power and brightness as separate requests, each only when
// its field is present.
request_status vexo_rgb_brightness::on_rgb_brightness(request_ptr request) {
  if (!feature_) return request->complete(Result::NOT_READY, "Component not initialized");
  if (request->is_get()) {
    bool on = false;
    if (!feature_->getIllumination(on, request_timeout_ms)) {
      return request->complete(Result::INVALID_ARG, "Get Illumination data failed");
    }
    std::uint16_t level = 0;
    if (!feature_->getBrightness(level, request_timeout_ms)) {
      return request->complete(Result::INVALID_ARG, "Get Brightness data failed");
    }
    hvx::util::log_info("[vexo_rgb_brightness] Get device powered: %s, brightness: %d [%s]\n", on_off(on), level,
                        log_id());
    record reply;
    reply.set_powered(on);
    reply.set_brightness(level);
    return request->complete_success(reply);
  }
  record wanted;
  // The device's brightness is 16 bits: a larger value would go out as its low bits while
  // the larger one is kept as the user's choice.
  if (!request->get_payload(wanted) ||
      (wanted.has_brightness() && wanted.brightness() > std::numeric_limits<std::uint16_t>::max())) {
    // 65535 still passes; 65536 ends here, before store_fields, so neither the record nor the
    // device changes.
    return request->complete(Result::INVALID_ARG, "Wrong format of RgbBrightnessLight request");
  }
  // The stored record is the user's choice: it is kept even when the device refuses it.
  store_fields(wanted);
  // Power goes first, and a failure here returns before the brightness is sent, although the
  // record already holds both.
  if (wanted.has_powered()) {
    if (!feature_->setIllumination(wanted.powered(), request_timeout_ms)) {
      return request->complete(Result::INVALID_ARG, "Setting Illumination state failed.");
    }
    // Runs as soon as the device has accepted the power state, before the brightness of the same
    // request is sent. It therefore also runs when the brightness then fails. A SET with
    // brightness alone does not reach it.
    if (wanted.powered() && on_power_on_) on_power_on_();
  }
  if (wanted.has_brightness()) {
    if (!feature_->setBrightness(static_cast<std::uint16_t>(wanted.brightness()), request_timeout_ms)) {
      return request->complete(Result::INVALID_ARG, "Setting Brightness data failed.");
    }
  }
  return request->complete_success();
}

// Asks the device on each call; the reply's res is the device's count of steps.
request_status vexo_rgb_brightness::on_control_info(request_ptr request) {
  if (!feature_) return request->complete(Result::NOT_READY, "Component not initialized");
  vexo::BrightnessControlInfo info;
  if (!feature_->getInfo(info, request_timeout_ms)) {
    return request->complete(Result::INVALID_ARG, "Get Control Info data failed");
  }
  RgbBrightnessControlInfo reply;
  reply.set_min(info.minBrightness);
  reply.set_max(info.maxBrightness);
  reply.set_res(info.steps);
  return request->complete_success(reply);
}

// Writes both values and trusts them only after reading them back. Used at arrival and by
// factory_reset; it neither changes the stored record nor broadcasts. It blocks its caller during
// the pauses: with the default timing up to 4 x 200 ms, as the first attempt has none.
bool vexo_rgb_brightness::write_settings(const record& settings) {
  // A record with one field missing is refused before the device is touched, since an absent field
  // would be sent as its default value.
  if (!settings.has_powered() || !settings.has_brightness()) {
    hvx::util::log_error("[vexo_rgb_brightness] Missed required settings [%s]\n", log_id());
    return false;
  }
  hvx::util::log_info("[vexo_rgb_brightness] Write persistent settings to device, powered: %s brightness: %d [%s]\n",
                      on_off(settings.powered()), settings.brightness(), log_id());
  if (!feature_) {
    hvx::util::log_error("[vexo_rgb_brightness] Write settings failed - Component not initialized [%s]\n", log_id());
    return false;
  }
  for (int attempt = 1; attempt <= write_attempts; ++attempt) {
    if (attempt > 1) timing_.sleep(timing_.retry);
    if (!feature_->setIllumination(settings.powered(), request_timeout_ms)) {
      hvx::util::log_error("[vexo_rgb_brightness] Write settings failed - Set Illumination state data failed [%s]\n",
                           log_id());
      // Each failure starts the next attempt from the beginning, so the final comparison covers
      // two values written and read in one attempt.
      continue;
    }
    if (!feature_->setBrightness(static_cast<std::uint16_t>(settings.brightness()), request_timeout_ms)) {
      hvx::util::log_error("[vexo_rgb_brightness] Write settings failed - Set Brightness data failed [%s]\n", log_id());
      continue;
    }
    bool on = false;
    if (!feature_->getIllumination(on, request_timeout_ms)) {
      hvx::util::log_error("[vexo_rgb_brightness] Write settings failed - Get Illumination data failed [%s]\n", log_id());
      continue;
    }
    std::uint16_t level = 0;
    if (!feature_->getBrightness(level, request_timeout_ms)) {
      hvx::util::log_error("[vexo_rgb_brightness] Write settings failed - Get Brightness data failed [%s]\n", log_id());
      continue;
    }
    // The device may accept a write and still hold something else; a mismatch counts as a failed
    // attempt and both values are written again.
    if (on == settings.powered() && level == settings.brightness()) return true;
    hvx::util::log_error(
        "[vexo_rgb_brightness] Write settings failed - Validate Illumination: %s or Brightness: %d state failed [%s]\n",
        on_off(on), level, log_id());
  }
  return false;
}

// The output is filled only after both reads succeeded, so on false the caller's record is
// unchanged. One attempt only, without a retry.
bool vexo_rgb_brightness::read_settings(record& out) {
  if (!feature_) {
    hvx::util::log_error("[vexo_rgb_brightness] Read settings failed - Component not initialized [%s]\n", log_id());
    return false;
  }
  bool on = false;
  if (!feature_->getIllumination(on, request_timeout_ms)) {
    hvx::util::log_error("[vexo_rgb_brightness] Read settings failed - Get Illumination state data failed [%s]\n",
                         log_id());
    return false;
  }
  std::uint16_t level = 0;
  if (!feature_->getBrightness(level, request_timeout_ms)) {
    hvx::util::log_error("[vexo_rgb_brightness] Read settings failed - Get Brightness data failed [%s]\n", log_id());
    return false;
  }
  out.set_powered(on);
  out.set_brightness(level);
  hvx::util::log_info("[vexo_rgb_brightness] Read settings from device, powered: %s brightness: %d [%s]\n", on_off(on),
                      level, log_id());
  return true;
}

// One attempt of a reload; false asks for another, true ends it. restart_reload turns the first
// attempt down itself, so with the default five at most four reads are made, numbered 2 to 5.
// on_power_on_ is not run on this path.
bool vexo_rgb_brightness::reload_illumination(int attempt) {
  if (!feature_) {
    hvx::util::log_error("[vexo_rgb_brightness] Component Illumination not initialized [%s]\n", log_id());
    return false;
  }
  bool on = false;
  if (!feature_->getIllumination(on, request_timeout_ms)) {
    hvx::util::log_warn("[vexo_rgb_brightness] Get Illumination state data failed for attempt: %d [%s]\n", attempt,
                        log_id());
    return false;
  }
  record change;
  change.set_powered(on);
  // Listeners get the value before it is stored. If the store then fails, the next attempt reads
  // the device and broadcasts again.
  hvx::router::broadcast(path(rgb_brightness_paths::brightness), change);
  record stored;
  if (!device_settings::get_message(key_, rgb_brightness_paths::setting, stored)) {
    hvx::util::log_warn("[vexo_rgb_brightness] Failed to read persistent settings for the device! [%s]\n", log_id());
    return false;
  }
  // Only powered is replaced; the stored brightness is written back as it was loaded.
  stored.set_powered(on);
  if (!device_settings::set_message(key_, rgb_brightness_paths::setting, stored)) {
    hvx::util::log_error("[vexo_rgb_brightness] Failed to write persistent settings for the device! [%s]\n", log_id());
    return false;
  }
  hvx::util::log_info("[vexo_rgb_brightness] Update Illumination state to: %s [%s]\n", on_off(on), log_id());
  return true;
}

// The counterpart of reload_illumination for the other field, with the same meaning of the result
// and the same order: read, broadcast, store.
bool vexo_rgb_brightness::reload_brightness(int attempt) {
  if (!feature_) {
    hvx::util::log_error("[vexo_rgb_brightness] Component Brightness not initialized [%s]\n", log_id());
    return false;
  }
  std::uint16_t level = 0;
  if (!feature_->getBrightness(level, request_timeout_ms)) {
    hvx::util::log_warn("[vexo_rgb_brightness] Get Brightness data failed for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  record change;
  change.set_brightness(level);
  hvx::router::broadcast(path(rgb_brightness_paths::brightness), change);
  record stored;
  if (!device_settings::get_message(key_, rgb_brightness_paths::setting, stored)) {
    hvx::util::log_warn("[vexo_rgb_brightness] Failed to read persistent settings for the device! [%s]\n", log_id());
    return false;
  }
  stored.set_brightness(level);
  if (!device_settings::set_message(key_, rgb_brightness_paths::setting, stored)) {
    hvx::util::log_error("[vexo_rgb_brightness] Failed to write persistent settings for the device! [%s]\n", log_id());
    return false;
  }
  hvx::util::log_info("[vexo_rgb_brightness] Update Brightness to: %d [%s]\n", level, log_id());
  return true;
}

// The factory state is off, at the lowest brightness the device reports. If that minimum cannot be
// read, nothing has been changed yet.
bool vexo_rgb_brightness::factory_reset() {
  if (!feature_) {
    hvx::util::log_error("[vexo_rgb_brightness] Component not initialized for factory reset [%s]\n", log_id());
    return false;
  }
  vexo::BrightnessControlInfo info;
  if (!feature_->getInfo(info, request_timeout_ms)) {
    hvx::util::log_error("[vexo_rgb_brightness] Get Control Info failed for factory reset [%s]\n", log_id());
    return false;
  }
  record factory;
  factory.set_powered(false);
  factory.set_brightness(info.minBrightness);
  // Stored before the device is written, so if the write below fails the next arrival still finds
  // the factory state and writes it.
  if (!device_settings::set_message(key_, rgb_brightness_paths::setting, factory)) {
    hvx::util::log_error("[vexo_rgb_brightness] Reset persistent settings failed [%s]\n", log_id());
    return false;
  }
  if (!write_settings(factory)) {
    hvx::util::log_error("[vexo_rgb_brightness] Reset device settings failed [%s]\n", log_id());
    return false;
  }
  // Reached only once write_settings has read the values back, so listeners are not told of a
  // reset the device did not take.
  hvx::router::broadcast(path(rgb_brightness_paths::brightness), factory);
  return true;
}

}  // namespace hvx::devices
