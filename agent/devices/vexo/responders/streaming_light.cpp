// The streaming light.
#include "agent/devices/vexo/responders/streaming_light.h"

#include <limits>

#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::IlluminationControlInfo;

namespace {

constexpr int request_timeout_ms = 2000;
constexpr int write_attempts = 5;
// The source of a clamp event that answers the host's own brightness write.
constexpr std::uint8_t clamp_of_host_write = 1;

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

void fill(IlluminationControlInfo::ControlInfo& out, const vexo::IlluminationControlInfo& info, std::uint16_t effective) {
  out.set_min(info.min);
  out.set_max(info.max);
  out.set_res(info.res);
  out.set_max_levels(info.maxLevels);
  out.set_effective_max(effective);
  out.set_has_events(info.hasEvents);
  out.set_has_linear_levels(info.hasLinearLevels);
  out.set_has_non_linear_levels(info.hasNonLinearLevels);
  out.set_has_dynamic_maximum(info.hasDynamicMaximum);
}

constexpr std::uint32_t wire_max = std::numeric_limits<std::uint16_t>::max();

}  // namespace

vexo_streaming_light::vexo_streaming_light(vexo::IHidDevice& device, device_key key, bool report_brightness_max,
                                           const hvx::router::protobuf_responder& parent, action_fifo& worker,
                                           light_timing timing)
    : vexo_responder(parent, worker),
      key_(std::move(key)),
      report_brightness_max_(report_brightness_max),
      timing_(std::move(timing)) {
  hvx::util::log_info("[vexo_streaming_light] Init Illumination Light manager [%s]\n", log_id());
  add_get_set_broadcast(path(streaming_light_paths::illumination), bind(&vexo_streaming_light::on_illumination),
                        std::make_shared<record>());
  add_get(path(streaming_light_paths::control_info), bind(&vexo_streaming_light::on_control_info), nullptr);
  feature_ = acquire_feature<vexo::Feature1990IlluminationLight>(device);
  if (!feature_) {
    hvx::util::log_error("[vexo_streaming_light] Failed to initialize Illumination Light feature! [%s]\n", log_id());
    return;
  }
  record stored;
  if (device_settings::get_message(key_, streaming_light_paths::setting, stored)) {
    if (!write_settings(stored)) {
      hvx::util::log_error("[vexo_streaming_light] Failed to load persistent settings to the device! [%s]\n", log_id());
    }
  } else {
    record read;
    if (read_settings(read)) {
      device_settings::set_message(key_, streaming_light_paths::setting, read);
    } else {
      hvx::util::log_error("[vexo_streaming_light] Failed to read persistent settings from the device! [%s]\n",
                           log_id());
    }
  }
  vexo::Feature1990IlluminationLight::Callbacks callbacks;
  callbacks.illumination = [this](bool on) {
    hvx::util::log_info("[vexo_streaming_light] Event change powered: %s [%s]\n", on_off(on), log_id());
    post([this, on] {
      record change;
      change.set_powered(on);
      broadcast(change);
      store_fields(change);
    });
  };
  callbacks.brightness = [this](std::uint16_t value) {
    hvx::util::log_info("[vexo_streaming_light] Event change brightness: %d [%s]\n", value, log_id());
    post([this, value] {
      record change;
      change.set_brightness(value);
      change.set_brightness_preset(value);
      broadcast(change);
      record stored_change;
      stored_change.set_brightness(value);
      store_fields(stored_change);
    });
  };
  callbacks.color_temperature = [this](std::uint16_t value) {
    hvx::util::log_info("[vexo_streaming_light] Event change color temperature: %d [%s]\n", value, log_id());
    post([this, value] {
      record change;
      change.set_color_temperature(value);
      broadcast(change);
      store_fields(change);
    });
  };
  callbacks.brightness_effective_max = [this](std::uint16_t value) {
    hvx::util::log_info("[vexo_streaming_light] Event change brightness max: %d [%s]\n", value, log_id());
    post([this, value] {
      record change;
      change.set_brightness_max(value);
      broadcast(change);
    });
  };
  callbacks.brightness_clamped = [this](vexo::BrightnessClampedEvent event) {
    hvx::util::log_info("[vexo_streaming_light] Event change brightness clamped: %d from source: %d [%s]\n",
                        event.brightness, event.source, log_id());
    if (event.source != clamp_of_host_write) return;
    {
      // At once, so that a worker waiting for the write's outcome wakes.
      std::lock_guard held(clamp_mutex_);
      brightness_clamped_ = true;
    }
    clamp_condition_.notify_all();
    post([this, value = event.brightness] {
      record change;
      change.set_brightness_clamped(value);
      broadcast(change);
    });
  };
  callbacks.illumination_external = [this] {
    hvx::util::log_info("[vexo_streaming_light] External change notification for Illumination state [%s]\n", log_id());
    post([this] {
      restart_reload(illumination_reload_, this->worker(), timing_,
                     [this](int n) { return reload(n, value_kind::illumination); });
    });
  };
  callbacks.brightness_external = [this] {
    hvx::util::log_info("[vexo_streaming_light] External change notification for Brightness [%s]\n", log_id());
    post([this] {
      restart_reload(brightness_reload_, this->worker(), timing_, [this](int n) { return reload(n, value_kind::brightness); });
    });
  };
  callbacks.color_temperature_external = [this] {
    hvx::util::log_info("[vexo_streaming_light] External change notification for Temperature [%s]\n", log_id());
    post([this] {
      restart_reload(temperature_reload_, this->worker(), timing_,
                     [this](int n) { return reload(n, value_kind::temperature); });
    });
  };
  feature_->subscribe(std::move(callbacks));
  hvx::util::log_info("[vexo_streaming_light] Init Illumination Light manager finished [%s]\n", log_id());
}

vexo_streaming_light::~vexo_streaming_light() {
  illumination_reload_.reset();
  brightness_reload_.reset();
  temperature_reload_.reset();
  if (feature_) feature_->unsubscribe();
}

void vexo_streaming_light::broadcast(const record& change) {
  hvx::router::broadcast(path(streaming_light_paths::illumination), change);
}

void vexo_streaming_light::store_fields(const record& fields) {
  record stored;
  if (!device_settings::get_message(key_, streaming_light_paths::setting, stored)) return;
  stored.MergeFrom(fields);
  device_settings::set_message(key_, streaming_light_paths::setting, stored);
}

bool vexo_streaming_light::wait_brightness_clamped() {
  std::unique_lock held(clamp_mutex_);
  clamp_condition_.wait_for(held, timing_.clamp_wait, [this] { return brightness_clamped_; });
  return brightness_clamped_;
}

bool vexo_streaming_light::write_brightness(std::uint16_t value, bool& clamped) {
  {
    // Cleared before the write, so that a clamp reported before the write's answer counts.
    std::lock_guard held(clamp_mutex_);
    brightness_clamped_ = false;
  }
  clamped = false;
  if (feature_->setBrightness(value, request_timeout_ms)) return true;
  clamped = wait_brightness_clamped();
  return clamped;
}

request_status vexo_streaming_light::on_illumination(request_ptr request) {
  if (!feature_) return request->complete(Result::NOT_READY, "Component not initialized");
  bool on = false;
  if (!feature_->getIllumination(on, request_timeout_ms)) {
    return request->complete(Result::INVALID_ARG, "Get Illumination state data failed");
  }
  hvx::util::log_info("[vexo_streaming_light] Get device powered: %s [%s]\n", on_off(on), log_id());
  if (request->is_get()) {
    std::uint16_t brightness = 0, temperature = 0;
    if (!feature_->getBrightness(brightness, request_timeout_ms)) {
      return request->complete(Result::INVALID_ARG, "Get Brightness data failed");
    }
    if (!feature_->getColorTemperature(temperature, request_timeout_ms)) {
      return request->complete(Result::INVALID_ARG, "Get Temperature data failed");
    }
    record reply;
    reply.set_powered(on);
    reply.set_brightness(brightness);
    reply.set_color_temperature(temperature);
    record stored;
    if (device_settings::get_message(key_, streaming_light_paths::setting, stored) && stored.has_brightness()) {
      reply.set_brightness_preset(stored.brightness());
    } else {
      hvx::util::log_warn("[vexo_streaming_light] Could not provide brightness preset value [%s]\n", log_id());
    }
    std::uint16_t maximum = 0;
    if (report_brightness_max_) {
      if (feature_->getBrightnessEffectiveMax(maximum, request_timeout_ms)) {
        reply.set_brightness_max(maximum);
      } else {
        hvx::util::log_warn("[vexo_streaming_light] Device is not ready to provide brightness effective max [%s]\n",
                            log_id());
      }
    }
    hvx::util::log_info(
        "[vexo_streaming_light] Get device powered: %s, brightness: %d, color temperature: %d, brightness max: %d [%s]\n",
        on_off(on), brightness, temperature, maximum, log_id());
    return request->complete_success(reply);
  }
  record wanted;
  // Brightness and colour temperature are 16 bits on the device: a larger value would go out
  // as its low bits while the larger one is kept as the user's choice.
  if (!request->get_payload(wanted) || (wanted.has_brightness() && wanted.brightness() > wire_max) ||
      (wanted.has_color_temperature() && wanted.color_temperature() > wire_max)) {
    return request->complete(Result::INVALID_ARG, "Wrong format of IlluminationLight request");
  }
  // The stored record is the user's choice (the preset): it is kept even when the device
  // refuses a value.
  record choice;
  if (wanted.has_powered()) choice.set_powered(wanted.powered());
  if (wanted.has_brightness()) choice.set_brightness(wanted.brightness());
  if (wanted.has_color_temperature()) choice.set_color_temperature(wanted.color_temperature());
  store_fields(choice);
  if (wanted.has_powered()) {
    if (wanted.powered() == on) {
      hvx::util::log_warn("[vexo_streaming_light] Skip device powered: %s [%s]\n", on_off(on), log_id());
    } else {
      if (!feature_->setIllumination(wanted.powered() ? 1 : 0, request_timeout_ms)) {
        return request->complete(Result::INVALID_ARG, "Setting Illumination state failed.");
      }
      hvx::util::log_info("[vexo_streaming_light] Set device powered: %s [%s]\n", on_off(wanted.powered()), log_id());
    }
  }
  if (wanted.has_color_temperature()) {
    if (!feature_->setColorTemperature(static_cast<std::uint16_t>(wanted.color_temperature()), request_timeout_ms)) {
      return request->complete(Result::INVALID_ARG, "Setting Temperature failed.");
    }
    hvx::util::log_info("[vexo_streaming_light] Set device color temperature: %d [%s]\n", wanted.color_temperature(),
                        log_id());
  }
  if (wanted.has_brightness()) {
    bool clamped = false;
    if (!write_brightness(static_cast<std::uint16_t>(wanted.brightness()), clamped)) {
      return request->complete(Result::INVALID_ARG, "Setting Brightness failed.");
    }
    if (clamped) {
      hvx::util::log_warn("[vexo_streaming_light] Set device brightness got clamped event: %d [%s]\n",
                          wanted.brightness(), log_id());
    } else {
      hvx::util::log_info("[vexo_streaming_light] Set device brightness: %d [%s]\n", wanted.brightness(), log_id());
    }
  }
  return request->complete_success();
}

request_status vexo_streaming_light::on_control_info(request_ptr request) {
  if (!feature_) return request->complete(Result::NOT_READY, "Component not initialized");
  vexo::IlluminationControlInfo brightness;
  if (!feature_->getBrightnessInfo(brightness, request_timeout_ms)) {
    return request->complete(Result::INVALID_ARG, "Get Brightness Info data failed");
  }
  std::uint16_t effective = brightness.max;
  if (brightness.hasDynamicMaximum) {
    std::uint16_t read = 0;
    if (!feature_->getBrightnessEffectiveMax(read, request_timeout_ms)) {
      hvx::util::log_warn("[vexo_streaming_light] Device is not ready to provide brightness effective max [%s]\n",
                          log_id());
    } else if (read != 0) {
      effective = read;
    }
  }
  vexo::IlluminationControlInfo temperature;
  if (!feature_->getColorTemperatureInfo(temperature, request_timeout_ms)) {
    return request->complete(Result::INVALID_ARG, "Get Temperature Info data failed");
  }
  IlluminationControlInfo reply;
  fill(*reply.mutable_brightness_info(), brightness, effective);
  fill(*reply.mutable_color_temperature_info(), temperature, temperature.max);
  return request->complete_success(reply);
}

bool vexo_streaming_light::write_settings(const record& settings) {
  if (!settings.has_powered() || !settings.has_brightness() || !settings.has_color_temperature()) {
    hvx::util::log_error("[vexo_streaming_light] Missed required settings [%s]\n", log_id());
    return false;
  }
  hvx::util::log_info(
      "[vexo_streaming_light] Write persistent settings to device, powered: %s brightness: %d temperature: %d [%s]\n",
      on_off(settings.powered()), settings.brightness(), settings.color_temperature(), log_id());
  if (!feature_) {
    hvx::util::log_error("[vexo_streaming_light] Write settings failed - Component not initialized [%s]\n", log_id());
    return false;
  }
  const auto wanted_brightness = static_cast<std::uint16_t>(settings.brightness());
  const auto wanted_temperature = static_cast<std::uint16_t>(settings.color_temperature());
  for (int attempt = 1; attempt <= write_attempts; ++attempt) {
    if (attempt > 1) timing_.sleep(timing_.retry);
    bool on = false;
    if (!feature_->getIllumination(on, request_timeout_ms)) {
      hvx::util::log_error("[vexo_streaming_light] Write settings failed - Get Illumination state data failed [%s]\n",
                           log_id());
      continue;
    }
    if (on == settings.powered()) {
      hvx::util::log_info("[vexo_streaming_light] Write settings - Skip device powered: %s [%s]\n", on_off(on), log_id());
    } else {
      if (!feature_->setIllumination(settings.powered() ? 1 : 0, request_timeout_ms)) {
        hvx::util::log_error("[vexo_streaming_light] Write settings failed - Setting Illumination state failed [%s]\n",
                             log_id());
        continue;
      }
      timing_.sleep(timing_.settle);
      if (!feature_->getIllumination(on, request_timeout_ms) || on != settings.powered()) {
        hvx::util::log_error(
            "[vexo_streaming_light] Write settings failed - Validate Illumination state data failed [%s]\n", log_id());
        continue;
      }
    }
    std::uint16_t temperature = 0;
    if (!feature_->getColorTemperature(temperature, request_timeout_ms)) {
      hvx::util::log_error("[vexo_streaming_light] Write settings failed - Get Temperature data failed [%s]\n", log_id());
      continue;
    }
    if (temperature == wanted_temperature) {
      hvx::util::log_info("[vexo_streaming_light] Write settings - Skip Temperature value: %d [%s]\n", temperature,
                          log_id());
    } else {
      if (!feature_->setColorTemperature(wanted_temperature, request_timeout_ms)) {
        hvx::util::log_error("[vexo_streaming_light] Write settings failed - Setting Temperature failed [%s]\n",
                             log_id());
        continue;
      }
      timing_.sleep(timing_.settle);
      if (!feature_->getColorTemperature(temperature, request_timeout_ms) || temperature != wanted_temperature) {
        hvx::util::log_error("[vexo_streaming_light] Write settings failed - Validate Temperature data failed [%s]\n",
                             log_id());
        continue;
      }
    }
    std::uint16_t brightness = 0;
    if (!feature_->getBrightness(brightness, request_timeout_ms)) {
      hvx::util::log_error("[vexo_streaming_light] Write settings failed - Get Brightness data failed [%s]\n", log_id());
      continue;
    }
    if (brightness == wanted_brightness) {
      hvx::util::log_info("[vexo_streaming_light] Write settings - Skip Brightness value: %d [%s]\n", brightness,
                          log_id());
      return true;
    }
    bool clamped = false;
    if (!write_brightness(wanted_brightness, clamped)) {
      hvx::util::log_error("[vexo_streaming_light] Write settings failed - Waiting clamped event failed [%s]\n",
                           log_id());
      continue;
    }
    if (clamped) {
      hvx::util::log_warn("[vexo_streaming_light] Write settings failed - Setting Brightness failed [%s]\n", log_id());
      return true;
    }
    timing_.sleep(timing_.settle);
    if (feature_->getBrightness(brightness, request_timeout_ms) && brightness == wanted_brightness) return true;
    hvx::util::log_error("[vexo_streaming_light] Write settings failed - Validate Brightness data failed [%s]\n",
                         log_id());
  }
  return false;
}

bool vexo_streaming_light::read_settings(record& out) {
  if (!feature_) {
    hvx::util::log_error("[vexo_streaming_light] Read settings failed - Component not initialized [%s]\n", log_id());
    return false;
  }
  bool on = false;
  std::uint16_t brightness = 0, temperature = 0;
  if (!feature_->getIllumination(on, request_timeout_ms)) {
    hvx::util::log_error("[vexo_streaming_light] Read settings failed - Get Illumination state data failed [%s]\n",
                         log_id());
    return false;
  }
  if (!feature_->getBrightness(brightness, request_timeout_ms)) {
    hvx::util::log_error("[vexo_streaming_light] Read settings failed - Get Brightness data failed [%s]\n", log_id());
    return false;
  }
  if (!feature_->getColorTemperature(temperature, request_timeout_ms)) {
    hvx::util::log_error("[vexo_streaming_light] Read settings failed - Get Temperature data failed [%s]\n", log_id());
    return false;
  }
  out.set_powered(on);
  out.set_brightness(brightness);
  out.set_color_temperature(temperature);
  hvx::util::log_info(
      "[vexo_streaming_light] Read persistent settings from device, powered: %s brightness: %d temperature: %d [%s]\n",
      on_off(on), brightness, temperature, log_id());
  return true;
}

bool vexo_streaming_light::reload(int attempt, value_kind kind) {
  struct texts {
    const char* missing;
    const char* read_failed;
    const char* updated;
  };
  static const texts by_kind[] = {
      {"[vexo_streaming_light] Get Illumination state data failed - Component not initialized [%s]\n",
       "[vexo_streaming_light] Get Illumination state data failed for attempt: %d [%s]\n",
       "[vexo_streaming_light] Update Illumination state to: %s [%s]\n"},
      {"[vexo_streaming_light] Get Brightness data failed - Component not initialized [%s]\n",
       "[vexo_streaming_light] Get Brightness data failed for attempt: %d [%s]\n",
       "[vexo_streaming_light] Update Brightness to: %d [%s]\n"},
      {"[vexo_streaming_light] Get Temperature data failed - Component not initialized [%s]\n",
       "[vexo_streaming_light] Get Temperature data failed for attempt: %d [%s]\n",
       "[vexo_streaming_light] Update Temperature to: %d [%s]\n"},
  };
  const auto& text = by_kind[static_cast<int>(kind)];
  if (!feature_) {
    hvx::util::log_error(text.missing, log_id());
    return false;
  }
  record change, stored_change;
  bool read = false;
  bool on = false;
  std::uint16_t value = 0;
  switch (kind) {
    case value_kind::illumination:
      read = feature_->getIllumination(on, request_timeout_ms);
      change.set_powered(on);
      break;
    case value_kind::brightness:
      read = feature_->getBrightness(value, request_timeout_ms);
      change.set_brightness(value);
      change.set_brightness_preset(value);
      break;
    case value_kind::temperature:
      read = feature_->getColorTemperature(value, request_timeout_ms);
      change.set_color_temperature(value);
      break;
  }
  if (!read) {
    hvx::util::log_warn(text.read_failed, attempt, log_id());
    return false;
  }
  broadcast(change);
  record stored;
  if (!device_settings::get_message(key_, streaming_light_paths::setting, stored)) {
    hvx::util::log_warn("[vexo_streaming_light] Failed to read persistent settings for the device! [%s]\n", log_id());
    return false;
  }
  change.clear_brightness_preset();
  stored.MergeFrom(change);
  if (!device_settings::set_message(key_, streaming_light_paths::setting, stored)) {
    hvx::util::log_error("[vexo_streaming_light] Failed to write persistent settings for the device! [%s]\n", log_id());
    return false;
  }
  if (kind == value_kind::illumination) {
    hvx::util::log_info(text.updated, on_off(on), log_id());
  } else {
    hvx::util::log_info(text.updated, value, log_id());
  }
  return true;
}

bool vexo_streaming_light::factory_reset() {
  if (!feature_) {
    hvx::util::log_error("[vexo_streaming_light] Component not initialized for factory reset [%s]\n", log_id());
    return false;
  }
  if (!feature_->resetBrightnessLevels(request_timeout_ms)) {
    hvx::util::log_error("[vexo_streaming_light] Reset Brightness Levels failed [%s]\n", log_id());
    return false;
  }
  if (!feature_->resetColorTemperatureLevels(request_timeout_ms)) {
    hvx::util::log_error("[vexo_streaming_light] Reset Color Temperature Levels failed [%s]\n", log_id());
    return false;
  }
  vexo::IlluminationControlInfo brightness, temperature;
  if (!feature_->getBrightnessInfo(brightness, request_timeout_ms)) {
    hvx::util::log_error("[vexo_streaming_light] Querying Brightness Info failed [%s]\n", log_id());
    return false;
  }
  if (!feature_->getColorTemperatureInfo(temperature, request_timeout_ms)) {
    hvx::util::log_error("[vexo_streaming_light] Querying Color Temperature Info failed [%s]\n", log_id());
    return false;
  }
  record factory;
  factory.set_powered(false);
  factory.set_brightness(brightness.min);
  factory.set_color_temperature(temperature.max);
  if (!device_settings::set_message(key_, streaming_light_paths::setting, factory)) {
    hvx::util::log_error("[vexo_streaming_light] Reset persistent settings failed [%s]\n", log_id());
    return false;
  }
  if (!write_settings(factory)) {
    hvx::util::log_error("[vexo_streaming_light] Reset device settings failed [%s]\n", log_id());
    return false;
  }
  return true;
}

}  // namespace hvx::devices
