// The battery of a Vexo device: its charge and charging status on request and on every change
// the device reports, through the level-and-status feature (0x1000) or, without it, the
// unified battery feature (0x1004).
#pragma once

#include "agent/devices/vexo/protocol/battery_features.h"
#include "agent/devices/vexo/responders/vexo_responder.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace hvx::devices {

namespace battery_paths {
inline constexpr const char* state = "/battery_state/%s";
}

hvx::protocol::wireless::BatterySimple to_battery_simple(const vexo::BatteryStatus& status);
hvx::protocol::wireless::BatterySimple to_battery_simple(const vexo::UnifiedBatteryStatus& status);

class vexo_battery_status : public vexo_responder {
 public:
  // on_change refreshes the device's packager item; it runs after the first reading only.
  vexo_battery_status(const std::shared_ptr<vexo::IHidDevice>& device, std::function<void()> on_change,
                      const hvx::router::protobuf_responder& parent, action_fifo& worker);
  ~vexo_battery_status() override;

 private:
  request_status on_level_status(request_ptr request);
  request_status on_unified(request_ptr request);

  std::function<void()> on_change_;
  std::shared_ptr<vexo::Feature1000BatteryUnifiedLevelStatus> level_status_;
  std::shared_ptr<vexo::Feature1004UnifiedBattery> unified_;
};

}  // namespace hvx::devices
