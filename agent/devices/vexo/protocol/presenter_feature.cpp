// The presenter control feature.
#include "agent/devices/vexo/protocol/presenter_feature.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;

bool Feature1A00PresenterControl::getFeatureInfo(std::uint16_t& value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature1A00PresenterControl::getFeatureInfo] Request failed with error code: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  value = wire::be16(reply, 0);
  return true;
}

bool Feature1A00PresenterControl::getFeatureInfo(PresenterCapabilities& capabilities, int timeout_ms) {
  std::uint16_t value = 0;
  if (!getFeatureInfo(value, timeout_ms)) return false;
  const std::uint8_t low = wire::low(value);
  capabilities = {wire::bit(low, 0), wire::bit(low, 1), wire::bit(low, 2)};
  return true;
}

bool Feature1A00PresenterControl::vibrate(std::uint16_t duration_ms, std::uint8_t intensity, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(1, {wire::high(duration_ms), wire::low(duration_ms), intensity}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1A00PresenterControl::vibrate] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1A00PresenterControl::setPresenterSettings(std::uint8_t mask, std::uint8_t flags,
                                                       std::uint16_t keep_alive_period, std::uint8_t action_id,
                                                       std::uint16_t hid_value, std::uint8_t modifier_mask,
                                                       std::uint8_t vibration_intensity, std::uint8_t alert_flags,
                                                       std::uint8_t byte10, std::uint16_t last_value, int timeout_ms) {
  std::vector<std::uint8_t> parameters{mask, flags};
  wire::put16(parameters, keep_alive_period);
  parameters.push_back(action_id);
  wire::put16(parameters, hid_value);
  parameters.insert(parameters.end(), {modifier_mask, vibration_intensity, alert_flags, byte10});
  wire::put16(parameters, last_value);
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(2, parameters, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1A00PresenterControl::setPresenterSettings] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1A00PresenterControl::setPresenterSettings(const PresenterWriteMask& mask, const PresenterSettings& s,
                                                       int timeout_ms) {
  const auto mask_byte = static_cast<std::uint8_t>(wire::flag(mask.maskBit0, 0) | wire::flag(mask.maskBit1, 1) |
                                                   wire::flag(mask.maskBit2, 2) | wire::flag(mask.maskBit3, 3) |
                                                   wire::flag(mask.maskBit4, 4));
  const auto flags = static_cast<std::uint8_t>(wire::flag(s.keepAliveActivated, 0) | wire::flag(s.laserActivated, 1));
  const auto alerts = static_cast<std::uint8_t>(wire::flag(s.vibrationEnabled, 0) | wire::flag(s.connectionAlertEnabled, 1) |
                                                wire::flag(s.lowBatteryAlertEnabled, 2));
  return setPresenterSettings(mask_byte, flags, s.keepAlivePeriod, s.keepAliveActionId, s.keepAliveHidValue,
                              s.keepAliveModifierMask, s.vibrationIntensity, alerts, 0, 0, timeout_ms);
}

bool Feature1A00PresenterControl::getPresenterSettings(std::uint8_t& flags, std::uint16_t& keep_alive_period,
                                                       std::uint8_t& action_id, std::uint16_t& hid_value,
                                                       std::uint8_t& modifier_mask, std::uint8_t& vibration_intensity,
                                                       std::uint8_t& alert_flags, std::uint8_t& byte9,
                                                       std::uint16_t& last_value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(3, {}, reply, 8, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature1A00PresenterControl::getPresenterSettings] Request failed with error code: %d, response size: %zu\n",
        error, reply.size());
    return false;
  }
  flags = reply[0];
  keep_alive_period = wire::be16(reply, 1);
  action_id = reply[3];
  hid_value = wire::be16(reply, 4);
  modifier_mask = reply[6];
  vibration_intensity = reply[7];
  // Each optional byte is read when the answer holds it: a 9-byte answer still carries the
  // alert flags.
  if (reply.size() >= 9) alert_flags = reply[8];
  if (reply.size() >= 10) byte9 = reply[9];
  if (reply.size() >= 12) last_value = wire::be16(reply, 10);
  return true;
}

bool Feature1A00PresenterControl::getPresenterSettings(PresenterSettings& settings, int timeout_ms) {
  std::uint8_t flags = 0;
  std::uint8_t alerts = 0;
  std::uint16_t period = 0, hid_value = 0, last_value = 0;
  std::uint8_t action_id = 0, modifiers = 0, intensity = 0, byte9 = 0;
  if (!getPresenterSettings(flags, period, action_id, hid_value, modifiers, intensity, alerts, byte9, last_value,
                            timeout_ms))
    return false;
  settings.vibrationIntensity = intensity;
  settings.vibrationEnabled = wire::bit(alerts, 0);
  settings.connectionAlertEnabled = wire::bit(alerts, 1);
  settings.lowBatteryAlertEnabled = wire::bit(alerts, 2);
  settings.keepAlivePeriod = period;
  settings.keepAliveActionId = action_id;
  settings.keepAliveHidValue = hid_value;
  settings.keepAliveModifierMask = modifiers;
  settings.keepAliveActivated = wire::bit(flags, 0);
  settings.laserActivated = wire::bit(flags, 1);
  return true;
}

void Feature1A00PresenterControl::onExternalResponse(std::uint8_t function) {
  if (!notifyExternalChange(function, {2}, 3))
    log_info("[VEXO][Feature1A00PresenterControl::onExternalResponse] Response with unknown id: %d\n", function);
}

}  // namespace vexo
