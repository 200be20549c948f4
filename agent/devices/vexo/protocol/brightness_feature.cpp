// The brightness control feature.
#include "agent/devices/vexo/protocol/brightness_feature.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;

bool Feature8040BrightnessControl::getInfo(BrightnessControlInfo& info, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 7, error, timeout_ms)) {
    log_error("[VEXO][Feature8040BrightnessControl::getInfo] Request failed with error code: %d\n", error);
    return false;
  }
  info.maxBrightness = wire::be16(reply, 0);
  info.steps = static_cast<std::uint16_t>(reply[6] << 8 | reply[2]);
  for (int n = 0; n < 5; ++n) info.capabilities[static_cast<std::size_t>(n)] = wire::bit(reply[3], n);
  info.minBrightness = wire::be16(reply, 4);
  return true;
}

bool Feature8040BrightnessControl::getBrightness(std::uint16_t& level, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature8040BrightnessControl::getBrightness] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  level = wire::be16(reply, 0);
  return true;
}

bool Feature8040BrightnessControl::setBrightness(std::uint16_t level, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(2, {wire::high(level), wire::low(level)}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature8040BrightnessControl::setBrightness] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature8040BrightnessControl::getIllumination(bool& on, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(3, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature8040BrightnessControl::getIllumination] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  on = reply[0] != 0;
  return true;
}

bool Feature8040BrightnessControl::setIllumination(bool on, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(4, {static_cast<std::uint8_t>(on ? 1 : 0)}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature8040BrightnessControl::setIllumination] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

void Feature8040BrightnessControl::subscribe(IlluminationCallback on_illumination, BrightnessCallback on_brightness,
                                             ExternalCallback on_external_illumination,
                                             ExternalCallback on_external_brightness) {
  std::lock_guard held(m_mutex);
  m_on_illumination = std::move(on_illumination);
  m_on_brightness = std::move(on_brightness);
  m_on_external_illumination = std::move(on_external_illumination);
  m_on_external_brightness = std::move(on_external_brightness);
}

void Feature8040BrightnessControl::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_illumination = nullptr;
  m_on_brightness = nullptr;
  m_on_external_illumination = nullptr;
  m_on_external_brightness = nullptr;
}

void Feature8040BrightnessControl::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  std::lock_guard held(m_mutex);
  switch (function) {
    case 0:
      if (!m_on_brightness) return;
      if (payload.size() < 2) {
        log_error("[VEXO][Feature8040BrightnessControl::onBrightnessChangeEvent] Either payload or callback error!\n");
        return;
      }
      m_on_brightness(wire::be16(payload, 0));
      return;
    case 1:
      if (!m_on_illumination) return;
      if (payload.empty()) {
        log_error("[VEXO][Feature8040BrightnessControl::onIlluminationChangeEvent] Either payload or callback error!\n");
        return;
      }
      // The event carries the state in bit 0 alone.
      m_on_illumination(wire::bit(payload[0], 0));
      return;
    default: log_info("[VEXO][Feature8040BrightnessControl::onEvent] Unknown event with id: %d\n", function);
  }
}

void Feature8040BrightnessControl::onExternalResponse(std::uint8_t function) {
  if (function > 4) {
    log_info("[VEXO][Feature8040BrightnessControl::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  if (function != 2 && function != 4) return;
  std::lock_guard held(m_mutex);
  if (function == 2 && m_on_external_brightness) m_on_external_brightness();
  if (function == 4 && m_on_external_illumination) m_on_external_illumination();
}

}  // namespace vexo
