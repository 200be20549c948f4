// The foreground profile switch of the option responders.
#include "agent/devices/vexo/input_options/profile_follower.h"

#include "agent/devices/vexo/common_options/queries.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::devices {

using hvx::util::format;

// Carries the name of the application in front from the watcher's thread to the worker, and there
// switches the settings in force. hand_over just stores names under the mutex; switch_profile
// swaps them out, so a batch is acted on at most once. It then runs the caller's steps in order: a
// select step fills the record, and apply comes last. The mutex guards the pending names alone,
// while the name of the current profile belongs to the caller.
profile_follower::profile_follower(const char* component, const char* newline, std::string device_id)
    : component_(component), newline_(newline), id_(std::move(device_id)) {}

void profile_follower::hand_over(const hvx::util::platform::application& app) {
  std::vector<std::string> names;
  if (hvx::util::is_own_app_bundle(app.path)) {
    // One empty name asks for the global settings, whereas an empty list would mean that nothing
    // is pending.
    names = {std::string()};
  } else {
    names = common_options::profile_names(app);
  }
  std::lock_guard held(pending_lock_);
  pending_profiles_ = std::move(names);
}

void profile_follower::switch_profile(bool flush, std::string& current_profile, const steps& steps) {
  const std::string tail = format(" [%s]%s", id_.c_str(), newline_);
  auto line = [&](const std::string& text) { return std::string(component_) + " " + text + tail; };
  std::vector<std::string> names;
  if (flush) {
    // With no profile in force this is one empty name, so the flush re-applies the global
    // settings.
    names = {current_profile};
    if (hvx::util::log_debug_enabled()) {
      hvx::util::log_debug("%s", line(format("Flush switching to profile: %s", current_profile.c_str())).c_str());
    }
  } else {
    {
      std::lock_guard held(pending_lock_);
      names.swap(pending_profiles_);
    }
    if (names.empty()) return;
    for (const auto& name : names) {
      if (is_same_application(name, current_profile)) {
        if (hvx::util::log_debug_enabled()) {
          hvx::util::log_debug("%s", line(format("Skip switching to profile: %s", name.c_str())).c_str());
        }
        return;
      }
    }
  }
  if (!names.front().empty()) {
    if (steps.select_profile(names)) {
      current_profile = names.front();
      hvx::util::log_info("%s", line(format("Applying switch to profile: %s", current_profile.c_str())).c_str());
    } else if (!current_profile.empty()) {
      // No stored profile matches, so the profile in force gives way to the global settings. If
      // they are in force already, the branch below returns without applying anything.
      if (!steps.select_global()) {
        hvx::util::log_error("%s", line("Failed to get global settings profile").c_str());
        return;
      }
      hvx::util::log_info("%s", line("Applying global settings").c_str());
      current_profile.clear();
    } else {
      if (hvx::util::log_debug_enabled()) {
        hvx::util::log_debug("%s", line("Skip switching to global settings profile").c_str());
      }
      return;
    }
  } else {
    if (!steps.select_global()) {
      hvx::util::log_error("%s", line("Failed to get global settings profile").c_str());
      return;
    }
    current_profile.clear();
    hvx::util::log_info("%s", line("Applying global settings profile").c_str());
  }
  steps.apply();
}

}  // namespace hvx::devices
