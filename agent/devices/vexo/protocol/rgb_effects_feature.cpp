// The RGB effects feature.
#include "agent/devices/vexo/protocol/rgb_effects_feature.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

namespace {
// Functions 3, 4, 5, 7 and 8 read with setter byte 0 and write with 1; the device repeats it.
constexpr std::uint8_t read_setter = 0;
constexpr std::uint8_t write_setter = 1;
constexpr std::uint8_t all_clusters = 0xFF;
}  // namespace

bool Feature8071RGBEffects::getDeviceInfo(std::uint8_t& byte1, std::uint8_t& cluster_count, RgbEffectsDeviceInfo& info,
                                          int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {all_clusters, 0xFF, 0x00}, reply, 8, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::getDeviceInfo] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != all_clusters) {
    log_error("[VEXO][Feature8071RGBEffects::getDeviceInfo] Response contains wrong rgbClusterIndex: %d\n", reply[0]);
    return false;
  }
  byte1 = reply[1];
  cluster_count = reply[2];
  int flag = 0;
  for (int bit : {0, 2, 3, 4, 5, 6}) info.deviceFlags[static_cast<std::size_t>(flag++)] = wire::bit(reply[6], bit);
  info.deviceValue = reply[7];
  info.nvCapabilities.clear();
  for (int n = 0; n <= 6; ++n)
    if (wire::bit(reply[4], n)) info.nvCapabilities.push_back(static_cast<std::uint16_t>(1u << n));
  return true;
}

bool Feature8071RGBEffects::getRgbClusterInfo(std::uint8_t cluster, RgbClusterInfo& info, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {cluster, 0xFF, 0x00}, reply, 8, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::getRgbClusterInfo] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  if (reply[0] != cluster) {
    log_error("[VEXO][Feature8071RGBEffects::getRgbClusterInfo] Response contains wrong rgbClusterIndex: %d\n", reply[0]);
    return false;
  }
  info.clusterIndex = cluster;
  info.byte1 = reply[1];
  info.byte3 = reply[3];
  info.byte5 = reply[5];
  info.byte6Set = reply[6] != 0;
  info.byte7Set = reply[7] != 0;
  const std::uint8_t count = reply[4];
  for (std::uint8_t effect = 0; effect < count; ++effect) {
    std::vector<std::uint8_t> answer;
    error = command_error::None;
    if (!request(0, {cluster, effect, 0x00}, answer, 8, error, timeout_ms)) {
      log_error("[VEXO][Feature8071RGBEffects::getRgbClusterInfo] Request failed for effectIndex: %d with error code: %d "
                "response size: %zu\n",
                effect, error, answer.size());
      return false;
    }
    if (answer[0] != cluster || answer[1] != effect) {
      log_error("[VEXO][Feature8071RGBEffects::getRgbClusterInfo] Response contains wrong rgbClusterIndex: %d or "
                "effectIndex: %d\n",
                answer[0], answer[1]);
      return false;
    }
    const std::uint16_t effect_id = wire::be16(answer, 2);
    auto record = makeRgbEffect(effect_id);
    if (!record) {
      log_warn("[VEXO][Feature8071RGBEffects::getRgbClusterInfo] Reported effect with unknown effectId: %d\n", effect_id);
      continue;
    }
    record->setPeriodUnit(wire::be16(answer, 6));
    record->setCapabilities(wire::be16(answer, 4));
    info.effects[effect] = std::move(record);
  }
  return true;
}

bool Feature8071RGBEffects::setRgbClusterEffect(std::uint8_t cluster, std::uint8_t effect_index, const RgbEffect& effect,
                                                bool first_flag, bool second_flag, std::uint8_t value, int timeout_ms) {
  std::vector<std::uint8_t> params = effect.params();
  if (params.size() > effect_params) {
    log_error("[VEXO][Feature8071RGBEffects::setRgbClusterEffect] Effect params wrong size: %zu\n", params.size());
    return false;
  }
  params.resize(effect_params, 0);
  std::vector<std::uint8_t> parameters;
  parameters.reserve(3 + params.size());
  parameters.push_back(cluster);
  parameters.push_back(effect_index);
  parameters.insert(parameters.end(), params.begin(), params.end());
  parameters.push_back(
      static_cast<std::uint8_t>(wire::flag(first_flag, 0) | wire::flag(second_flag, 1) | ((value & 0x3F) << 2)));
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(1, parameters, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::setRgbClusterEffect] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::setMultiLedRgbClusterPattern(std::uint8_t first, std::uint8_t second, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(2, {first, second}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::setMultiLedRgbClusterPattern] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::getNvConfig(NvCapability& capability, int timeout_ms) {
  const std::uint16_t id = capability.capabilityId();
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(3, {read_setter, wire::high(id), wire::low(id)}, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::getNvConfig] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != read_setter || wire::be16(reply, 1) != id) {
    log_error("[VEXO][Feature8071RGBEffects::getNvConfig] Response contains wrong setter: %d or capability: %d\n", reply[0],
              wire::be16(reply, 1));
    return false;
  }
  const std::vector<std::uint8_t> rest(reply.begin() + 3, reply.end());
  if (!capability.setParams(rest)) {
    log_error("[VEXO][Feature8071RGBEffects::getNvConfig] Could not set capability: %d with params size: %zu\n", id,
              rest.size());
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::setNvConfig(const NvCapability& capability, int timeout_ms) {
  const std::uint16_t id = capability.capabilityId();
  const std::vector<std::uint8_t> params = capability.params();
  if (params.size() > max_nv_params) {
    log_error("[VEXO][Feature8071RGBEffects::setNvConfig] Capability params wrong size: %zu\n", params.size());
    return false;
  }
  std::vector<std::uint8_t> parameters{write_setter, wire::high(id), wire::low(id)};
  parameters.insert(parameters.end(), params.begin(), params.end());
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(3, parameters, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::setNvConfig] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != write_setter || wire::be16(reply, 1) != id) {
    log_error("[VEXO][Feature8071RGBEffects::setNvConfig] Response contains wrong setter: %d or capability: %d\n", reply[0],
              wire::be16(reply, 1));
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::getRgbLedBinInfo(std::uint8_t cluster, LedBin& bin, int timeout_ms) {
  const std::uint8_t index = bin.ledBinIndex();
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(4, {read_setter, cluster, index}, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::getRgbLedBinInfo] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != read_setter || reply[1] != cluster || reply[2] != index) {
    log_error("[VEXO][Feature8071RGBEffects::getRgbLedBinInfo] Response contains wrong setter: %d or rgbClusterIndex: %d or "
              "ledBinIndex: %d\n",
              reply[0], reply[1], reply[2]);
    return false;
  }
  const std::vector<std::uint8_t> rest(reply.begin() + 3, reply.end());
  if (!bin.setParams(rest)) {
    log_error("[VEXO][Feature8071RGBEffects::getRgbLedBinInfo] Could not set ledBinIndex: %d with params size: %zu\n", index,
              rest.size());
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::setRgbLedBinInfo(std::uint8_t cluster, const LedBin& bin, int timeout_ms) {
  const std::uint8_t index = bin.ledBinIndex();
  const std::vector<std::uint8_t> params = bin.params();
  if (params.size() > max_led_bin_params) {
    log_error("[VEXO][Feature8071RGBEffects::setRgbLedBinInfo] LedBin params wrong size: %zu\n", params.size());
    return false;
  }
  std::vector<std::uint8_t> parameters{write_setter, cluster, index};
  parameters.insert(parameters.end(), params.begin(), params.end());
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(4, parameters, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::setRgbLedBinInfo] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != write_setter || reply[1] != cluster || reply[2] != index) {
    log_error("[VEXO][Feature8071RGBEffects::setRgbLedBinInfo] Response contains wrong setter: %d or rgbClusterIndex: %d or "
              "ledBinIndex: %d\n",
              reply[0], reply[1], reply[2]);
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::getSwControl(RgbSwControl& control, RgbSwNotifications& notifications, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(5, {read_setter}, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::getSwControl] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != read_setter) {
    log_error("[VEXO][Feature8071RGBEffects::getSwControl] Response contains wrong setter: %d\n", reply[0]);
    return false;
  }
  control = {wire::bit(reply[1], 0), wire::bit(reply[1], 1)};
  notifications = {wire::bit(reply[2], 0), wire::bit(reply[2], 1), wire::bit(reply[2], 2)};
  return true;
}

bool Feature8071RGBEffects::setSwControl(const RgbSwControl& control, const RgbSwNotifications& notifications,
                                         int timeout_ms) {
  const auto control_byte = static_cast<std::uint8_t>(wire::flag(control.first, 0) | wire::flag(control.second, 1));
  const auto notification_byte = static_cast<std::uint8_t>(wire::flag(notifications.sync, 0) |
                                                           wire::flag(notifications.activity, 1) |
                                                           wire::flag(notifications.bit2, 2));
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(5, {write_setter, control_byte, notification_byte}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::setSwControl] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != write_setter) {
    log_error("[VEXO][Feature8071RGBEffects::setSwControl] Response contains wrong setter: %d\n", reply[0]);
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::getSwControl(int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(9, {}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::getSwControl] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::setEffectSyncCorrection(std::uint8_t cluster, std::int16_t correction, int timeout_ms) {
  const auto value = static_cast<std::uint16_t>(correction);
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(6, {cluster, 0x00, wire::high(value), wire::low(value)}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::setEffectSyncCorrection] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::getRgbPowerModeConfig(std::array<std::uint16_t, 3>& values, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(7, {read_setter}, reply, 7, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::getRgbPowerModeConfig] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  if (reply[0] != read_setter) {
    log_error("[VEXO][Feature8071RGBEffects::getRgbPowerModeConfig] Response contains wrong setter: %d\n", reply[0]);
    return false;
  }
  values = {wire::be16(reply, 1), wire::be16(reply, 3), wire::be16(reply, 5)};
  return true;
}

bool Feature8071RGBEffects::setRgbPowerModeConfig(const std::array<std::uint16_t, 3>& values, int timeout_ms) {
  std::vector<std::uint8_t> parameters{write_setter};
  for (std::uint16_t value : values) wire::put16(parameters, value);
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(7, parameters, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::setRgbPowerModeConfig] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  if (reply[0] != write_setter) {
    log_error("[VEXO][Feature8071RGBEffects::setRgbPowerModeConfig] Response contains wrong setter: %d\n", reply[0]);
    return false;
  }
  return true;
}

bool Feature8071RGBEffects::getRgbPowerMode(std::uint8_t& mode, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(8, {read_setter}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::getRgbPowerMode] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != read_setter) {
    log_error("[VEXO][Feature8071RGBEffects::getRgbPowerMode] Response contains wrong setter: %d\n", reply[0]);
    return false;
  }
  mode = reply[1];
  return true;
}

bool Feature8071RGBEffects::setRgbPowerMode(std::uint8_t mode, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(8, {write_setter, mode}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature8071RGBEffects::setRgbPowerMode] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != write_setter) {
    log_error("[VEXO][Feature8071RGBEffects::setRgbPowerMode] Response contains wrong setter: %d\n", reply[0]);
    return false;
  }
  return true;
}

void Feature8071RGBEffects::subscribe(Callbacks callbacks) {
  std::lock_guard held(m_mutex);
  m_callbacks = std::move(callbacks);
}

void Feature8071RGBEffects::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_callbacks = {};
}

void Feature8071RGBEffects::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& p) {
  std::lock_guard held(m_mutex);
  auto& c = m_callbacks;
  switch (function) {
    case 0:
      if (!c.effect_sync_change) return;
      if (p.size() < 3) {
        log_error("[VEXO][Feature8071RGBEffects::onEffectSyncChangeEvent] Either payload or callback error!\n");
        return;
      }
      c.effect_sync_change({p[0], wire::be16(p, 1)});
      return;
    case 1:
      if (!c.user_activity_change) return;
      if (p.empty()) {
        log_error("[VEXO][Feature8071RGBEffects::onUserActivityChangeEvent] Either payload or callback error!\n");
        return;
      }
      c.user_activity_change(p[0] != 0);
      return;
    case 2: {
      if (!c.cluster_change) return;
      if (p.size() < 13) {
        log_error("[VEXO][Feature8071RGBEffects::onRgbClusterChangeEvent] Either payload or callback error!\n");
        return;
      }
      RgbClusterChangeData change;
      change.flag2 = wire::bit(p[12], 2);
      change.clusterIndex = p[0];
      change.effectIndex = p[1];
      change.flag0 = wire::bit(p[12], 0);
      change.flag1 = wire::bit(p[12], 1);
      change.params.assign(p.begin() + 2, p.begin() + 12);
      c.cluster_change(change);
      return;
    }
    default: log_info("[VEXO][Feature8071RGBEffects::onEvent] Unknown event with id: %d\n", function);
  }
}

void Feature8071RGBEffects::onExternalResponse(std::uint8_t function) {
  if (function > 9) {
    log_info("[VEXO][Feature8071RGBEffects::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  if (function == 0) return;
  std::lock_guard held(m_mutex);
  auto& c = m_callbacks;
  const std::function<void()>* callback = nullptr;
  switch (function) {
    case 1: callback = &c.external_cluster_effect; break;
    case 2: callback = &c.external_multi_led_pattern; break;
    case 3: callback = &c.external_nv_config; break;
    case 4: callback = &c.external_led_bin; break;
    case 5: callback = &c.external_sw_control; break;
    case 6: callback = &c.external_sync_correction; break;
    case 7: callback = &c.external_power_mode_config; break;
    case 8: callback = &c.external_power_mode; break;
    default: callback = &c.external_function9; break;
  }
  if (*callback) (*callback)();
}

}  // namespace vexo
