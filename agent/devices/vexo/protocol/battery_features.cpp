// The battery features.
#include "agent/devices/vexo/protocol/battery_features.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;

bool Feature1000BatteryUnifiedLevelStatus::getBatteryLevelStatus(BatteryStatus& status) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 3, error, timeout_ms)) return false;
  status = {reply[0], reply[1], reply[2]};
  device().setBatteryLevel(reply[0]);
  return true;
}

bool Feature1000BatteryUnifiedLevelStatus::getBatteryCapability(std::uint8_t& count, bool& flag0, bool& flag1, bool& flag2) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {}, reply, 2, error, timeout_ms)) return false;
  count = reply[0];
  flag0 = wire::bit(reply[1], 0);
  flag1 = wire::bit(reply[1], 1);
  flag2 = wire::bit(reply[1], 2);
  return true;
}

bool Feature1000BatteryUnifiedLevelStatus::function2() {
  std::vector<std::uint8_t> reply;
  return sendRequestSync(2, {0x00}, reply, timeout_ms);
}

void Feature1000BatteryUnifiedLevelStatus::subscribe(StatusCallback on_status) {
  std::lock_guard held(m_mutex);
  m_on_status = std::move(on_status);
}

void Feature1000BatteryUnifiedLevelStatus::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  if (function != 0) {
    log_info("[VEXO][Feature1000BatteryUnifiedLevelStatus::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  std::lock_guard held(m_mutex);
  if (!m_on_status) return;
  if (payload.size() < 3) {
    log_error("[VEXO][Feature1000BatteryUnifiedLevelStatus::onBatteryLevelChangeEvent] Payload error!\n");
    return;
  }
  device().setBatteryLevel(payload[0]);
  m_on_status({payload[0], payload[1], payload[2]});
}

bool Feature1004UnifiedBattery::getCapabilities(bool (&levels)[4], bool (&flags)[5]) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 2, error, timeout_ms)) return false;
  for (int i = 0; i < 4; ++i) levels[i] = wire::bit(reply[0], i);
  for (int i = 0; i < 5; ++i) flags[i] = wire::bit(reply[1], i);
  return true;
}

UnifiedBatteryStatus Feature1004UnifiedBattery::decode(const std::vector<std::uint8_t>& p) {
  UnifiedBatteryStatus status;
  status.stateOfCharge = p[0];
  status.levelFlag0 = wire::bit(p[1], 0);
  status.levelFlag1 = wire::bit(p[1], 1);
  status.levelFlag2 = wire::bit(p[1], 2);
  status.levelFlag3 = wire::bit(p[1], 3);
  status.chargingStatus = p[2];
  status.status3 = p[3];
  status.fastCharging = p.size() > 4 && wire::bit(p[4], 0);
  return status;
}

bool Feature1004UnifiedBattery::getStatus(UnifiedBatteryStatus& status) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {}, reply, 4, error, timeout_ms)) return false;
  status = decode(reply);
  device().setBatteryLevel(status.stateOfCharge);
  return true;
}

void Feature1004UnifiedBattery::subscribe(StatusCallback on_status) {
  std::lock_guard held(m_mutex);
  m_on_status = std::move(on_status);
}

void Feature1004UnifiedBattery::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  if (function != 0) {
    log_info("[VEXO][Feature1004UnifiedBattery::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  std::lock_guard held(m_mutex);
  if (!m_on_status) return;
  if (payload.size() < 4) {
    log_error("[VEXO][Feature1004UnifiedBattery::onBatteryStatusChangeEvent] Payload error!\n");
    return;
  }
  const UnifiedBatteryStatus status = decode(payload);
  device().setBatteryLevel(status.stateOfCharge);
  m_on_status(status);
}

}  // namespace vexo
