// Dock and headset controls.
#include "agent/devices/vortel/protocol/device_control_features.h"

#include <algorithm>

#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {
constexpr std::uint16_t shortest_period = 2560;
constexpr std::uint32_t forever = 0xFFFFFFFF;
}  // namespace

void deliver_byte_event(GuardedCallback<std::uint8_t>& callback, const std::vector<std::uint8_t>& payload,
                        const char* malformed) {
  std::lock_guard lock(callback.mutex());
  if (payload.empty()) {
    vpp_log_error("%s", malformed);
    return;
  }
  callback.call(payload[0]);
}

bool Feature010CiUSBHubControl::getHDMIMode(std::uint8_t& mode) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(1, {}, answer, default_timeout, device_target) || answer.empty()) return false;
  if (answer[0] > 1) return false;
  mode = answer[0];
  return true;
}

bool Feature010CiUSBHubControl::getPortPower(PortPower& power) {
  std::uint8_t byte = 0;
  if (!getByte(3, byte)) return false;
  for (int k = 0; k < 6; ++k) power.port[k] = (byte >> (k + 2)) & 0x01;
  return true;
}

bool Feature010CiUSBHubControl::setPortPower(PortPower power) {
  std::uint8_t byte = 0;
  for (int k = 0; k < 6; ++k)
    if (power.port[k]) byte = static_cast<std::uint8_t>(byte | (1u << (k + 2)));
  return setByte(5, byte);
}

bool Feature010DiAmbientLED::setLedAction(std::uint8_t action, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                          std::uint32_t duration, std::uint16_t period, std::uint8_t& status, bool flag) {
  std::vector<std::uint8_t> params{static_cast<std::uint8_t>(flag ? (action | 0x80) : action), red, green, blue};
  const std::uint32_t lasting = duration == 0 ? forever : duration;
  put_be16(params, static_cast<std::uint16_t>(lasting >> 16));
  put_be16(params, static_cast<std::uint16_t>(lasting & 0xFFFF));
  put_be16(params, std::max(period, shortest_period));
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, params, answer, default_timeout, device_target) || answer.empty()) return false;
  status = answer[0];
  return true;
}

bool Feature010FiOneTouchJoin::getState(std::uint8_t& state) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target) || answer.empty()) return false;
  state = answer[0];
  return true;
}

bool Feature010FiOneTouchJoin::setMeetingAlert(std::uint8_t on, std::uint32_t durationMs) {
  std::uint16_t seconds = 0;
  if (durationMs > 0) seconds = durationMs < 1000 ? 1 : static_cast<std::uint16_t>((durationMs / 1000) & 0xFFFF);
  std::vector<std::uint8_t> params{on};
  put_be16(params, seconds);
  std::vector<std::uint8_t> answer;
  return sendRequestSync(1, params, answer, default_timeout, device_target);
}

void Feature010FiOneTouchJoin::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (function == 0) deliver_byte_event(m_callback, payload, "[Feature010FiOneTouchJoin] malformed event\n");
}

void Feature0111iTouchSensor::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (function == 0) deliver_byte_event(m_callback, payload, "[Feature0111iTouchSensor] malformed event\n");
}

bool Feature0116iDeviceBoolState::getInfo(std::vector<std::uint16_t>& ids) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target)) {
    vpp_log_error("[Feature0116iDeviceBoolState] GetInfo failed\n");
    return false;
  }
  if (answer.size() < 3 || 2u * answer[0] >= answer.size()) {
    vpp_log_error("[Feature0116iDeviceBoolState] GetInfo malformed response\n");
    return false;
  }
  for (std::size_t i = 0; i < answer[0]; ++i) ids.push_back(be16(answer, 1 + 2 * i));
  return true;
}

bool Feature0116iDeviceBoolState::getState(std::vector<std::uint8_t>& states) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(1, {}, answer, default_timeout, device_target)) {
    vpp_log_error("[Feature0116iDeviceBoolState] GetState failed\n");
    return false;
  }
  if (answer.size() < 2 || answer.size() < answer[0] + 1u) {
    vpp_log_error("[Feature0116iDeviceBoolState] GetState malformed response\n");
    return false;
  }
  states.assign(answer.begin() + 1, answer.begin() + 1 + answer[0]);
  return true;
}

void Feature0116iDeviceBoolState::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callback.mutex());
  if (function != 0) return;
  if (payload.size() < 2 || payload.size() < payload[0] + 1u) {
    vpp_log_error("[Feature0116iDeviceBoolState] malformed event\n");
    return;
  }
  m_callback.call(std::vector<std::uint8_t>(payload.begin() + 1, payload.begin() + 1 + payload[0]));
}

}  // namespace vortelpp
