// The battery responder.
#include "agent/devices/vexo/responders/battery_status.h"

#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::wireless::BatterySimple;

BatterySimple to_battery_simple(const vexo::BatteryStatus& status) {
  BatterySimple out;
  out.set_detailed_percentage(status.level);
  out.set_user_percentage(status.level);
  switch (status.status) {
    case 1:
    case 2: out.set_charging_status(BatterySimple::SUBOPTIMALCHARGING); break;
    case 3: out.set_charging_status(BatterySimple::FULLCHARGE); break;
    case 4: out.set_charging_status(BatterySimple::SLOWCHARGING); break;
    default: out.set_charging_status(BatterySimple::NOTCHARGING); break;
  }
  return out;
}

BatterySimple to_battery_simple(const vexo::UnifiedBatteryStatus& status) {
  BatterySimple out;
  out.set_detailed_percentage(status.stateOfCharge);
  out.set_user_percentage(status.stateOfCharge);
  if (status.fastCharging) {
    out.set_charging_status(BatterySimple::FASTCHARGE);
    return out;
  }
  switch (status.chargingStatus) {
    case 1:
    case 5: out.set_charging_status(BatterySimple::SUBOPTIMALCHARGING); break;
    case 2: out.set_charging_status(BatterySimple::SLOWCHARGING); break;
    case 3: out.set_charging_status(BatterySimple::FULLCHARGE); break;
    default: out.set_charging_status(BatterySimple::NOTCHARGING); break;
  }
  return out;
}

vexo_battery_status::vexo_battery_status(const std::shared_ptr<vexo::IHidDevice>& device,
                                         std::function<void()> on_change, const hvx::router::protobuf_responder& parent,
                                         action_fifo& worker)
    : vexo_responder(parent, worker), on_change_(std::move(on_change)) {
  const std::string route = path(battery_paths::state);
  level_status_ = acquire_feature<vexo::Feature1000BatteryUnifiedLevelStatus>(*device);
  if (level_status_) {
    hvx::util::log_info("[vexo_battery_status] Initializing BatteryUnifiedLevelStatus feature... [%s]\n", log_id());
    add_get(route, bind(&vexo_battery_status::on_level_status), nullptr);
    add_broadcast(route);
    level_status_->subscribe([this, route](vexo::BatteryStatus status) {
      post([route, status] { hvx::router::broadcast(route, to_battery_simple(status)); });
    });
    vexo::BatteryStatus first;
    if (level_status_->getBatteryLevelStatus(first)) {
      if (on_change_) on_change_();
    } else {
      hvx::util::log_error("[vexo_battery_status] Failed to get initial BatteryUnifiedLevelStatus status! [%s]\n",
                           log_id());
    }
    return;
  }
  unified_ = acquire_feature<vexo::Feature1004UnifiedBattery>(*device);
  if (!unified_) {
    hvx::util::log_error("[vexo_battery_status] Failed to initialize Battery Status features! [%s]\n", log_id());
    return;
  }
  hvx::util::log_info("[vexo_battery_status] Initializing UnifiedBattery feature... [%s]\n", log_id());
  add_get(route, bind(&vexo_battery_status::on_unified), nullptr);
  add_broadcast(route);
  unified_->subscribe([this, route](vexo::UnifiedBatteryStatus status) {
    post([route, status] { hvx::router::broadcast(route, to_battery_simple(status)); });
  });
  vexo::UnifiedBatteryStatus first;
  if (unified_->getStatus(first)) {
    if (on_change_) on_change_();
  } else {
    hvx::util::log_error("[vexo_battery_status] Failed to get initial UnifiedBattery status! [%s]\n", log_id());
  }
}

vexo_battery_status::~vexo_battery_status() {
  if (level_status_) level_status_->subscribe(nullptr);
  if (unified_) unified_->subscribe(nullptr);
}

request_status vexo_battery_status::on_level_status(request_ptr request) {
  if (!level_status_) return request->complete(Result::NOT_READY, "Component BatteryUnifiedLevelStatus not initialized");
  vexo::BatteryStatus status;
  if (!level_status_->getBatteryLevelStatus(status)) {
    return request->complete(Result::INVALID_ARG, "Get BatteryUnifiedLevelStatus status data failed");
  }
  return request->complete_success(to_battery_simple(status));
}

request_status vexo_battery_status::on_unified(request_ptr request) {
  if (!unified_) return request->complete(Result::NOT_READY, "Component UnifiedBattery not initialized");
  vexo::UnifiedBatteryStatus status;
  if (!unified_->getStatus(status)) return request->complete(Result::INVALID_ARG, "Get UnifiedBattery status data failed");
  return request->complete_success(to_battery_simple(status));
}

}  // namespace hvx::devices
