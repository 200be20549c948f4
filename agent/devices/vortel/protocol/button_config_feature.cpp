// The headset button configuration.
#include "agent/devices/vortel/protocol/button_config_feature.h"

#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {
constexpr std::size_t settings_entry = 6;
}

bool Feature063DiHeadsetButtonConfig::getSettings(std::vector<ButtonCustomization>& buttons) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target) || answer.empty()) {
    vpp_log_error("[Feature063D] GetSettings failed\n");
    return false;
  }
  const std::size_t count = answer[0];
  if (answer.size() <= settings_entry * count) {
    vpp_log_error("[Feature063D] malformed GetSettings response\n");
    return false;
  }
  buttons.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = 1 + settings_entry * k;
    buttons.push_back({answer[at], answer[at + 1], answer[at + 2], answer[at + 3]});
  }
  return true;
}

bool Feature063DiHeadsetButtonConfig::getButtonCapability(std::uint8_t button, std::vector<std::uint8_t>& single,
                                                          std::vector<std::uint8_t>& longPress,
                                                          std::vector<std::uint8_t>& doublePress,
                                                          std::vector<std::uint8_t>& triplePress) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(1, {button}, answer, default_timeout, device_target)) {
    vpp_log_error("[Feature063D] GetButtonCapability failed\n");
    return false;
  }
  const std::size_t length = answer.size();
  std::size_t need = 4;
  if (length < need) {
    vpp_log_error("[Feature063D] malformed GetButtonCapability [%zu][%zu]\n", length, need);
    return false;
  }
  // Each list is its count byte and that many codes; the four together need 4 + all counts.
  std::vector<std::uint8_t>* lists[4] = {&single, &longPress, &doublePress, &triplePress};
  std::size_t at = 0;
  for (auto* list : lists) {
    const std::size_t count = answer[at];
    need += count;
    if (length < need) {
      vpp_log_error("[Feature063D] malformed GetButtonCapability [%zu][%zu]\n", length, need);
      return false;
    }
    list->insert(list->end(), answer.begin() + static_cast<std::ptrdiff_t>(at + 1),
                 answer.begin() + static_cast<std::ptrdiff_t>(at + 1 + count));
    at += 1 + count;
  }
  return true;
}

bool Feature063DiHeadsetButtonConfig::setSettings(std::uint8_t button, ButtonCustomization customization) {
  std::vector<std::uint8_t> answer;
  return sendRequestSync(2,
                         {button, customization.singlePress, customization.longPress, customization.doublePress,
                          customization.triplePress},
                         answer, default_timeout, device_target);
}

void Feature063DiHeadsetButtonConfig::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callbacks.mutex());
  if (function == 0) {
    if (payload.empty()) {
      vpp_log_error("[Feature063D] malformed ButtonPressEvent\n");
      return;
    }
    if (const auto& press = m_callbacks.get<0>()) press(payload[0]);
  } else if (function == 1) {
    if (payload.size() < 5) {
      vpp_log_error("[Feature063D] malformed SettingsChangedEvent\n");
      return;
    }
    if (const auto& changed = m_callbacks.get<1>()) changed(payload[0], {payload[1], payload[2], payload[3], payload[4]});
  }
}

}  // namespace vortelpp
