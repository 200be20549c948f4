// Battery, auto-sleep and voice-prompt features.
#include "agent/devices/vortel/protocol/battery_sleep_earcon.h"

#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {

BatteryStatus battery_of(const std::vector<std::uint8_t>& data) { return {data[0], data[1], data[2]}; }

// The three timer values of an answer or event that is not empty: bytes 3 to 5 multiply bytes 0 to 2.
void decode_timers(const std::vector<std::uint8_t>& data, std::uint16_t& first, std::optional<std::uint16_t>& second,
                   std::optional<std::uint16_t>& third) {
  const std::size_t n = data.size();
  auto value = [&](std::size_t i) {
    return static_cast<std::uint16_t>(n > i + 3 ? data[i] * data[i + 3] : data[i]);
  };
  first = value(0);
  second = n >= 2 ? std::optional<std::uint16_t>(value(1)) : std::nullopt;
  third = n >= 3 ? std::optional<std::uint16_t>(value(2)) : std::nullopt;
}

// The largest value the extended format carries: a multiplier of 255 minutes of 60.
constexpr unsigned extended_limit = 60 * 256;

}  // namespace

bool Feature0104iBatterySOC::getBatteryStatus(BatteryStatus& status) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target)) return false;
  if (answer.size() < 3) {
    vpp_log_error("[Vortel++][Feature0104iBatterySOC::getBatteryStatus] Response size [%zu]\n", answer.size());
    return false;
  }
  status = battery_of(answer);
  return true;
}

void Feature0104iBatterySOC::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callback.mutex());
  if (function != 0 || !m_callback.is_set()) return;
  if (payload.size() < 3) {
    vpp_log_error("[Vortel++][Feature0104iBatterySOC::onEvent] Payload size [%zu]\n", payload.size());
    return;
  }
  m_callback.call(battery_of(payload));
}

bool Feature0108iAutoSleep::getSleepTimer(std::uint16_t& first, std::optional<std::uint16_t>& second,
                                          std::optional<std::uint16_t>& third) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target) || answer.empty()) return false;
  decode_timers(answer, first, second, third);
  return true;
}

bool Feature0108iAutoSleep::setSleepTimer(std::uint16_t first, std::optional<std::uint16_t> second,
                                          std::optional<std::uint16_t> third) {
  bool extended = false;
  {
    std::lock_guard lock(m_mutex);
    extended = m_extended;
  }
  const unsigned limit = extended ? extended_limit - 1 : 255;
  for (auto value : {std::optional<std::uint16_t>(first), second, third}) {
    if (value && *value > limit) {
      vpp_log_error("[Vortel++][Feature0108iAutoSleep::setSleepTimer] Value [%u] does not fit the format\n", *value);
      return false;
    }
  }
  std::vector<std::uint8_t> params;
  if (!extended) {
    params.push_back(static_cast<std::uint8_t>(first));
    if (second) params.push_back(static_cast<std::uint8_t>(*second));
    if (third) {
      if (!second) params.push_back(0x00);
      params.push_back(static_cast<std::uint8_t>(*third));
    }
  } else {
    auto s = [](std::optional<std::uint16_t> v) -> std::uint8_t {
      if (!v) return 0;
      return static_cast<std::uint8_t>(*v < 256 ? *v : 60);
    };
    auto m = [](std::optional<std::uint16_t> v) -> std::uint8_t {
      if (!v || *v == 0) return 0;
      return static_cast<std::uint8_t>(*v < 256 ? 1 : *v / 60);
    };
    params = {s(first), s(second), s(third), m(first), m(second), m(third)};
  }
  std::vector<std::uint8_t> answer;
  return sendRequestSync(1, params, answer, default_timeout, device_target);
}

void Feature0108iAutoSleep::subscribe(Callback callback, bool extendedFormat) {
  std::lock_guard lock(m_mutex);
  m_extended = extendedFormat;
  std::swap(m_callback, callback);
  callback = nullptr;
}

void Feature0108iAutoSleep::unsubscribe() {
  std::lock_guard lock(m_mutex);
  m_callback = nullptr;
}

void Feature0108iAutoSleep::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_mutex);
  if (function != 0 || !m_callback || payload.empty()) return;
  std::uint16_t first = 0;
  std::optional<std::uint16_t> second;
  std::optional<std::uint16_t> third;
  decode_timers(payload, first, second, third);
  m_callback(first, second, third);
}

bool Feature0109iEarcon::getSupportedLanguages(std::vector<std::uint8_t>& languages) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(4, {}, answer, default_timeout, device_target) || answer.size() < 4) return false;
  const std::uint32_t mask = be32(answer, 0);
  languages.clear();
  for (std::uint8_t id = 0; id < 32; ++id)
    if (mask & (1u << id)) languages.push_back(id);
  return true;
}

void Feature0109iEarcon::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callback.mutex());
  if (function != 0 || !m_callback.is_set()) return;
  if (payload.empty()) {
    vpp_log_error("[Vortel++][Feature0109iEarcon::onEvent] Empty payload\n");
    return;
  }
  m_callback.call(payload[0]);
}

}  // namespace vortelpp
