// LED control, backlight and illumination light.
#include "agent/devices/vexo/protocol/light_features.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;

namespace {

// Backlight durations travel low byte first, unlike every other 16-bit field of these features.
std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void put_le16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(wire::low(value));
  bytes.push_back(wire::high(value));
}

const std::vector<std::uint8_t> reset_levels{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

bool Feature1300LEDControl::getLEDCount(std::uint8_t& count, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature1300LEDControl::getLEDCount] Request failed with error code: %d\n", error);
    return false;
  }
  count = reply[0];
  return true;
}

bool Feature1300LEDControl::getLEDInfo(std::uint8_t led, std::uint8_t& type, Flags& flags, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {led}, reply, 5, error, timeout_ms)) {
    log_error("[VEXO][Feature1300LEDControl::getLEDInfo] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != led) {
    log_error("[VEXO][Feature1300LEDControl::getLEDInfo] Response contains wrong index: %d\n", reply[0]);
    return false;
  }
  type = reply[1];
  for (int i = 0; i < 8; ++i) flags[static_cast<std::size_t>(i)] = wire::bit(reply[4], i);
  return true;
}

bool Feature1300LEDControl::getSWControl(bool& on, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature1300LEDControl::getSWControl] Request failed with error code: %d\n", error);
    return false;
  }
  on = reply[0] != 0;
  return true;
}

bool Feature1300LEDControl::setSWControl(std::uint8_t on, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(3, {on}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1300LEDControl::setSWControl] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1300LEDControl::getLEDState(std::uint8_t led, std::uint8_t& state, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(4, {led}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature1300LEDControl::getLEDState] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != led) {
    log_error("[VEXO][Feature1300LEDControl::getLEDState] Response contains wrong index: %d\n", reply[0]);
    return false;
  }
  state = reply[1];
  return true;
}

bool Feature1300LEDControl::setLEDState(std::uint8_t led, std::uint8_t state, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(5, {led, state}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1300LEDControl::setLEDState] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

void Feature1300LEDControl::onExternalResponse(std::uint8_t function) {
  if (!notifyExternalChange(function, {3, 5}, 5))
    log_info("[VEXO][Feature1300LEDControl::onExternalResponse] Response with unknown id: %d\n", function);
}

bool Feature1982Backlight::getBacklightConfig(BacklightConfig& config, std::array<bool, 8>& supported_options,
                                              std::array<bool, 7>& byte3_flags, Durations& durations, std::uint8_t& level) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 14, error, timeout_ms)) {
    log_error("[VEXO][Feature1982Backlight::getBacklightConfig] Request failed with error code: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  config.enabled = wire::bit(reply[0], 0);
  config.option0 = wire::bit(reply[1], 0);
  config.option1 = wire::bit(reply[1], 1);
  config.powerSave = wire::bit(reply[1], 2);
  config.brightnessMode = static_cast<std::uint8_t>((reply[1] >> 3) & 0x03);
  for (int i = 0; i < 8; ++i) supported_options[static_cast<std::size_t>(i)] = wire::bit(reply[2], i);
  for (int i = 0; i < 7; ++i) byte3_flags[static_cast<std::size_t>(i)] = wire::bit(reply[3], i);
  level = reply[5];
  for (std::size_t i = 0; i < 4; ++i) durations[i] = le16(reply, 6 + 2 * i);
  // Durations are supported when the device keeps both of the first two.
  if (durations[0] != 0 && durations[1] != 0) supported_options[7] = true;
  return true;
}

bool Feature1982Backlight::setBacklightConfig(const BacklightConfig& config, std::uint8_t effect, const Durations& durations,
                                              std::uint8_t level) {
  std::vector<std::uint8_t> parameters{
      static_cast<std::uint8_t>(config.enabled ? 1 : 0),
      static_cast<std::uint8_t>(wire::flag(config.option0, 0) | wire::flag(config.option1, 1) |
                                wire::flag(config.powerSave, 2) | ((config.brightnessMode & 0x03) << 3)),
      effect, level};
  for (std::uint16_t duration : durations) put_le16(parameters, duration);
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(1, parameters, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1982Backlight::setBacklightConfig] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1982Backlight::getBacklightInfo(BacklightInfo& info, std::array<std::uint16_t, 4>& values) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {}, reply, 12, error, timeout_ms)) {
    log_error("[VEXO][Feature1982Backlight::getBacklightInfo] Request failed with error code: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  info = {reply[0], reply[1], reply[2], reply[3]};
  for (std::size_t i = 0; i < 4; ++i) values[i] = le16(reply, 4 + 2 * i);
  return true;
}

bool Feature1982Backlight::setBacklightEffect(std::uint8_t effect) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(3, {effect}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1982Backlight::setBacklightEffect] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

void Feature1982Backlight::subscribe(InfoCallback on_backlight_change, ExternalCallback on_config_external_change,
                                     ExternalCallback on_effect_external_change) {
  std::lock_guard held(m_mutex);
  m_on_backlight_change = std::move(on_backlight_change);
  m_on_config_external_change = std::move(on_config_external_change);
  m_on_effect_external_change = std::move(on_effect_external_change);
}

void Feature1982Backlight::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_backlight_change = nullptr;
  m_on_config_external_change = nullptr;
  m_on_effect_external_change = nullptr;
}

void Feature1982Backlight::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  if (function != 0) {
    log_info("[VEXO][Feature1982Backlight::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  std::lock_guard held(m_mutex);
  if (!m_on_backlight_change) return;
  if (payload.size() < 4) {
    log_error("[VEXO][Feature1982Backlight::onEvent] Payload error!\n");
    return;
  }
  m_on_backlight_change({payload[0], payload[1], payload[2], payload[3]});
}

void Feature1982Backlight::onExternalResponse(std::uint8_t function) {
  if (function > 3) {
    log_info("[VEXO][Feature1982Backlight::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  std::lock_guard held(m_mutex);
  if (function == 1 && m_on_config_external_change) m_on_config_external_change();
  if (function == 3 && m_on_effect_external_change) m_on_effect_external_change();
}

bool Feature1990IlluminationLight::decodeControlInfo(const std::vector<std::uint8_t>& answer, IlluminationControlInfo& info) {
  if (answer.size() < 8) {
    log_error("[VEXO][Feature1990IlluminationLight::decodeControlInfo] Payload size error!\n");
    return false;
  }
  info.hasEvents = wire::bit(answer[0], 0);
  info.hasLinearLevels = wire::bit(answer[0], 1);
  info.hasNonLinearLevels = wire::bit(answer[0], 2);
  info.hasDynamicMaximum = wire::bit(answer[0], 3);
  info.min = wire::be16(answer, 1);
  info.max = wire::be16(answer, 3);
  info.res = wire::be16(answer, 5);
  info.maxLevels = static_cast<std::uint16_t>(answer[7] & 0x0F);
  return true;
}

bool Feature1990IlluminationLight::getIllumination(bool& on, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::getIllumination] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  on = reply[0] != 0;
  return true;
}

bool Feature1990IlluminationLight::setIllumination(std::uint8_t on, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(1, {on}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::setIllumination] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1990IlluminationLight::getBrightnessInfo(IlluminationControlInfo& info, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(2, {}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::getBrightnessInfo] Request failed with error code: %d\n", error);
    return false;
  }
  IlluminationControlInfo decoded;
  if (!decodeControlInfo(reply, decoded)) return false;
  info = decoded;
  return true;
}

bool Feature1990IlluminationLight::getBrightness(std::uint16_t& value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(3, {}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::getBrightness] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  value = wire::be16(reply, 0);
  return true;
}

bool Feature1990IlluminationLight::setBrightness(std::uint16_t value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(4, {wire::high(value), wire::low(value)}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::setBrightness] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1990IlluminationLight::resetBrightnessLevels(int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(6, reset_levels, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::resetBrightnessLevels] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1990IlluminationLight::getColorTemperatureInfo(IlluminationControlInfo& info, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(7, {}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::getColorTemperatureInfo] Request failed with error code: %d\n", error);
    return false;
  }
  IlluminationControlInfo decoded;
  if (!decodeControlInfo(reply, decoded)) return false;
  info = decoded;
  return true;
}

bool Feature1990IlluminationLight::getColorTemperature(std::uint16_t& value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(8, {}, reply, 2, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature1990IlluminationLight::getColorTemperature] Request failed with error code: %d response size: %zu\n",
        error, reply.size());
    return false;
  }
  value = wire::be16(reply, 0);
  return true;
}

bool Feature1990IlluminationLight::setColorTemperature(std::uint16_t value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(9, {wire::high(value), wire::low(value)}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::setColorTemperature] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1990IlluminationLight::resetColorTemperatureLevels(int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(11, reset_levels, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::resetColorTemperatureLevels] Request failed with error code: %d\n",
              error);
    return false;
  }
  return true;
}

bool Feature1990IlluminationLight::getBrightnessEffectiveMax(std::uint16_t& value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(12, {}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature1990IlluminationLight::getBrightnessEffectiveMax] Request failed with error code: %d response "
              "size: %zu\n",
              error, reply.size());
    return false;
  }
  value = wire::be16(reply, 0);
  return true;
}

void Feature1990IlluminationLight::subscribe(Callbacks callbacks) {
  std::lock_guard held(m_mutex);
  m_callbacks = std::move(callbacks);
}

void Feature1990IlluminationLight::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_callbacks = {};
}

void Feature1990IlluminationLight::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  std::lock_guard held(m_mutex);
  auto& c = m_callbacks;
  switch (function) {
    case 0:
      if (!c.illumination) return;
      if (payload.empty()) {
        log_error("[VEXO][Feature1990IlluminationLight::onIlluminationChangeEvent] Either payload or callback error!\n");
        return;
      }
      c.illumination(payload[0] == 1);
      return;
    case 1:
      if (!c.brightness) return;
      if (payload.size() < 2) {
        log_error("[VEXO][Feature1990IlluminationLight::onBrightnessChangeEvent] Either payload or callback error!\n");
        return;
      }
      c.brightness(wire::be16(payload, 0));
      return;
    case 2:
      if (!c.color_temperature) return;
      if (payload.size() < 2) {
        log_error("[VEXO][Feature1990IlluminationLight::onColorTemperatureChangeEvent] Either payload or callback error!\n");
        return;
      }
      c.color_temperature(wire::be16(payload, 0));
      return;
    case 3:
      if (!c.brightness_effective_max) return;
      if (payload.size() < 2) {
        log_error(
            "[VEXO][Feature1990IlluminationLight::onBrightnessEffectiveMaxChangeEvent] Either payload or callback error!\n");
        return;
      }
      c.brightness_effective_max(wire::be16(payload, 0));
      return;
    case 4:
      if (!c.brightness_clamped) return;
      if (payload.size() < 3) {
        log_error("[VEXO][Feature1990IlluminationLight::onBrightnessClampedEvent] Either payload or callback error!\n");
        return;
      }
      c.brightness_clamped({payload[0], wire::be16(payload, 1)});
      return;
    default: log_info("[VEXO][Feature1990IlluminationLight::onEvent] Unknown event with id: %d\n", function);
  }
}

void Feature1990IlluminationLight::onExternalResponse(std::uint8_t function) {
  if (function > 12) {
    log_info("[VEXO][Feature1990IlluminationLight::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  std::lock_guard held(m_mutex);
  auto& c = m_callbacks;
  if (function == 1 && c.illumination_external) c.illumination_external();
  if ((function == 4 || function == 6) && c.brightness_external) c.brightness_external();
  if ((function == 9 || function == 11) && c.color_temperature_external) c.color_temperature_external();
}

}  // namespace vexo
