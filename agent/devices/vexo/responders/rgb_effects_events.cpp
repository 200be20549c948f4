// The RGB effects responder's live side: the reports it asks for, the device's events, other
// hosts' changes, the heartbeat and sync routes and the sync tracker's callbacks.
#include "agent/devices/vexo/responders/rgb_effects.h"

#include <cstdlib>

#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::RgbEffect;
using hvx::protocol::devices::RgbEffectsHeartbeat;
using hvx::protocol::devices::RgbEffectsSync;

namespace {

constexpr int request_timeout_ms = 2000;
constexpr std::uint8_t full_rgb_power_mode = 1;
// Periods up to this are too short to correct against; differences below the tolerance are
// in phase.
constexpr std::int64_t shortest_period_ms = 100;
constexpr std::int64_t phase_tolerance_ms = 11;

const char* on_off(bool on) { return on ? "ON" : "OFF"; }
const char* enabled(bool on) { return on ? "enabled" : "disabled"; }

}  // namespace

std::int64_t vexo_rgb_effects::now_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(timing_.now().time_since_epoch()).count();
}

bool vexo_rgb_effects::set_sw_control(bool sync, bool activity) {
  if (!effects_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized for setting Sw Control [%s]\n", log_id());
    return false;
  }
  if (!effects_->setSwControl({true, true}, {sync, activity, false}, request_timeout_ms)) {
    hvx::util::log_error("[vexo_rgb_effects] Set Sw Control failed [%s]\n", log_id());
    return false;
  }
  hvx::util::log_info("[vexo_rgb_effects] Set Sw Control sync: %s, activity: %s [%s]\n", on_off(sync), on_off(activity),
                      log_id());
  return true;
}

bool vexo_rgb_effects::change_flag(bool& flag, bool value) {
  const bool before = effective_sync();
  flag = value;
  const bool after = effective_sync();
  if (before == after) return true;
  return set_sw_control(after, activity_notifications_);
}

request_status vexo_rgb_effects::on_heartbeat(request_ptr request) {
  if (request->is_get()) {
    RgbEffectsHeartbeat reply;
    reply.set_notifications(heartbeat_notifications_);
    return request->complete_success(reply);
  }
  RgbEffectsHeartbeat wanted;
  if (!request->get_payload(wanted)) {
    hvx::util::log_error("[vexo_rgb_effects] Wrong format of RgbEffectsHeartbeat request [%s]\n", log_id());
    return request->complete(Result::INVALID_ARG, "Wrong format of RgbEffectsHeartbeat request");
  }
  if (wanted.has_notifications()) change_flag(heartbeat_notifications_, wanted.notifications());
  return request->complete_success();
}

request_status vexo_rgb_effects::on_sync(request_ptr request) {
  if (request->is_get()) {
    RgbEffectsSync reply;
    for (const auto& [sync, id] : sync_list_) {
      auto* device = reply.add_sync_devices();
      device->set_sync(sync);
      device->set_id(id);
    }
    return request->complete_success(reply);
  }
  RgbEffectsSync wanted;
  if (!request->get_payload(wanted)) {
    hvx::util::log_error("[vexo_rgb_effects] Wrong format of RgbEffectsSync request [%s]\n", log_id());
    return request->complete(Result::INVALID_ARG, "Wrong format of RgbEffectsSync request");
  }
  RgbEffect stored;
  if (!device_settings::get_message(key_, rgb_effects_paths::setting, stored)) {
    hvx::util::log_error("[vexo_rgb_effects] Get RgbEffect persistent settings failed [%s]\n", log_id());
    return request->complete(Result::INVALID_ARG, "Get RgbEffect persistent settings failed");
  }
  sync_tracker::sync_list devices;
  for (const auto& device : wanted.sync_devices()) devices.emplace_back(device.sync(), device.id());
  tracker_.set_sync_devices(device_id(), devices, stored);
  return request->complete_success();
}

void vexo_rgb_effects::detach_notifications() {
  if (sync_notifications_) {
    sync_notifications_ = false;
    if (!heartbeat_notifications_ && !set_sw_control(false, activity_notifications_)) {
      hvx::util::log_warn("[vexo_rgb_effects] Failed to detach sync notifications [%s]\n", log_id());
    }
  }
  const bool heartbeat = heartbeat_notifications_;
  heartbeat_notifications_ = false;
  if (heartbeat && !set_sw_control(false, activity_notifications_)) {
    hvx::util::log_warn("[vexo_rgb_effects] Failed to detach heartbeat notifications [%s]\n", log_id());
  }
  hvx::util::log_info("[vexo_rgb_effects] Detached RGB effects notifications [%s]\n", log_id());
}

bool vexo_rgb_effects::restore_sw_control(int attempt) {
  if (attempt < 2) return false;
  if (!effects_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized [%s]\n", log_id());
    return false;
  }
  vexo::RgbSwControl control;
  vexo::RgbSwNotifications reports;
  if (!effects_->getSwControl(control, reports, request_timeout_ms)) {
    hvx::util::log_warn("[vexo_rgb_effects] getSwControl state failed for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  const bool sync = effective_sync();
  if (control.first && control.second && reports.sync == sync && reports.activity == activity_notifications_) {
    return true;
  }
  hvx::util::log_info(
      "[vexo_rgb_effects] Update SW control sync notifications: %s, activity notifications: %s [%s]\n", enabled(sync),
      enabled(activity_notifications_), log_id());
  if (!effects_->setSwControl({true, true}, {sync, activity_notifications_, reports.bit2}, request_timeout_ms)) {
    hvx::util::log_warn("[vexo_rgb_effects] setSwControl state failed for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  return true;
}

bool vexo_rgb_effects::restore_rgb_power_mode(int attempt) {
  if (attempt < 2) return false;
  if (!effects_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized [%s]\n", log_id());
    return false;
  }
  hvx::util::log_info("[vexo_rgb_effects] Update RGB power mode state [%s]\n", log_id());
  if (!effects_->setRgbPowerMode(full_rgb_power_mode, request_timeout_ms)) {
    hvx::util::log_warn("[vexo_rgb_effects] setRgbPowerMode state failed for attempt: %d [%s]\n", attempt, log_id());
    return false;
  }
  return true;
}

void vexo_rgb_effects::on_effect_sync(const vexo::EffectSyncChangeData& data) {
  const std::int64_t start = now_ns() - static_cast<std::int64_t>(data.elapsed) * 1'000'000;
  const std::int64_t previous = cycle_start_.exchange(start);
  if (previous == 0 || start <= previous) return;
  const std::int64_t period_ms = (start - previous) / 1'000'000;
  const std::uint16_t counter = data.elapsed;
  post([this, start, period_ms, counter] {
    tracker_.share_timepoint(device_id(),
                             std::chrono::steady_clock::time_point(std::chrono::nanoseconds(start)),
                             std::chrono::milliseconds(period_ms));
    if (heartbeat_notifications_) {
      RgbEffectsHeartbeat beat;
      beat.set_counter(counter);
      hvx::router::broadcast(path(rgb_effects_paths::heartbeat), beat);
    }
  });
}

void vexo_rgb_effects::apply_timepoint(std::int64_t own_start, std::int64_t leader_start, std::int64_t period_ms) {
  if (!effects_ || !sync_notifications_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized for RGB effects synchronization [%s]\n",
                         log_id());
    return;
  }
  if (own_start == 0 || leader_start == 0 || period_ms <= shortest_period_ms) return;
  std::int64_t d = (own_start - leader_start) / 1'000'000 % period_ms;
  if (std::llabs(d) < phase_tolerance_ms) return;
  if (period_ms - std::llabs(d) < std::llabs(d)) d = d > 0 ? d - period_ms : d + period_ms;
  d = std::clamp<std::int64_t>(d, -32768, 32767);
  if (!effects_->setEffectSyncCorrection(active_cluster_, static_cast<std::int16_t>(d), request_timeout_ms)) {
    hvx::util::log_error("[vexo_rgb_effects] Applying setEffectSyncCorrection failed [%s]\n", log_id());
  }
}

void vexo_rgb_effects::apply_sync(const sync_tracker::sync_list& list, bool sync) {
  sync_list_ = list;
  RgbEffectsSync message;
  for (const auto& [in_group, id] : list) {
    auto* device = message.add_sync_devices();
    device->set_sync(in_group);
    device->set_id(id);
  }
  hvx::router::broadcast(path(rgb_effects_paths::sync), message);
  if (!change_flag(sync_notifications_, sync)) {
    hvx::util::log_error("[vexo_rgb_effects] Failed to set sync effects notifications to: %s [%s]\n", enabled(sync),
                         log_id());
  } else {
    hvx::util::log_info("[vexo_rgb_effects] Set sync effects notifications to: %s [%s]\n", enabled(sync), log_id());
  }
}

void vexo_rgb_effects::apply_effect(const RgbEffect& effect) {
  if (!effects_) {
    hvx::util::log_error("[vexo_rgb_effects] Component not initialized for RGB effects synchronization [%s]\n",
                         log_id());
    return;
  }
  if (!apply(effect)) {
    hvx::util::log_error("[vexo_rgb_effects] Applying sync RGB effect failed [%s]\n", log_id());
    return;
  }
  if (!device_settings::set_message(key_, rgb_effects_paths::setting, effect)) {
    hvx::util::log_error("[vexo_rgb_effects] Set RgbEffects persistent settings failed [%s]\n", log_id());
    return;
  }
  hvx::router::broadcast(path(rgb_effects_paths::effects), effect);
}

void vexo_rgb_effects::on_cluster_change(const vexo::RgbClusterChangeData& data) {
  const auto cluster = cluster_table_.find(data.clusterIndex);
  if (cluster == cluster_table_.end()) {
    hvx::util::log_error("[vexo_rgb_effects] Change event for RGB cluster with unknown index: %d [%s]\n",
                         data.clusterIndex, log_id());
    return;
  }
  active_cluster_ = data.clusterIndex;
  cycle_start_.store(0);
  const auto slot = cluster->second.effects.find(data.effectIndex);
  if (slot == cluster->second.effects.end() || !slot->second) {
    hvx::util::log_error("[vexo_rgb_effects] Change event for RGB cluster with unknown RGB effect index: %d [%s]\n",
                         data.effectIndex, log_id());
    return;
  }
  auto& record = *slot->second;
  if (!record.setParams(data.params)) {
    hvx::util::log_error("[vexo_rgb_effects] Can not update RGB effect with type id: %d [%s]\n", record.effectId(),
                         log_id());
    return;
  }
  RgbEffect effect;
  if (!to_protocol_effect(record, effect)) {
    hvx::util::log_error("[vexo_rgb_effects] Not supported RGB effect [%s]\n", log_id());
    return;
  }
  if (!device_settings::set_message(key_, rgb_effects_paths::setting, effect)) {
    hvx::util::log_error("[vexo_rgb_effects] Store persistent RGB effect settings failed [%s]\n", log_id());
    return;
  }
  hvx::router::broadcast(path(rgb_effects_paths::effects), effect);
  tracker_.share_effect(device_id(), effect);
}

}  // namespace hvx::devices
