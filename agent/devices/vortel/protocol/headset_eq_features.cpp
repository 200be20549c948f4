// Headset user equaliser and active equaliser.
#include "agent/devices/vortel/protocol/headset_eq_features.h"

#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {

// Converts the equaliser record between its wire bytes and EQSetting, and delivers equaliser
// events. The answer to getUserEQ and the change event go through the same parser, while setUserEQ
// writes the same layout in reverse. All three must change together if the record does. Both event
// handlers check for a listener under the mutex first, so without one even a malformed event
// passes unlogged.
constexpr std::size_t setting_bytes = 21;

bool parse_setting(const std::vector<std::uint8_t>& data, Feature0504iHeadsetParaEQ::EQSetting& setting) {
  if (data.size() < setting_bytes) {
    vpp_log_error("[Vortel++][Feature0504iHeadsetParaEQ][parsePayload] Payload too small [%zu]\n", data.size());
    return false;
  }
  setting.mode = data[0];
  for (std::size_t i = 0; i < setting.bands.size(); ++i) {
    auto& band = setting.bands[i];
    // The low byte comes first: 0xE8 then 0x03 gives 0x03E8, which is 1000.
    band.frequency = static_cast<std::uint16_t>(data[1 + 4 * i] | (data[2 + 4 * i] << 8));
    band.qualityFactor = data[3 + 4 * i];
    // The cast restores the sign, so 0xFD becomes -3.
    band.gain = static_cast<std::int8_t>(data[4 + 4 * i]);
  }
  // Byte 21 is an optional trailer. Assigning nullopt when it is absent clears any gain left in a
  // setting that the caller reuses.
  setting.masterGain = data.size() > setting_bytes ? std::optional<std::int8_t>(static_cast<std::int8_t>(data[21])) : std::nullopt;
  return true;
}

}  // namespace

bool Feature0504iHeadsetParaEQ::getUserEQ(EQSetting& setting) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target)) {
    vpp_log_error("[Vortel++][Feature0504iHeadsetParaEQ::getUserEQ] Failure\n");
    return false;
  }
  return parse_setting(answer, setting);
}

// Sends 21 bytes, or 22 when masterGain is set. An unset gain is omitted, not sent as zero.
bool Feature0504iHeadsetParaEQ::setUserEQ(const EQSetting& setting) {
  std::vector<std::uint8_t> params{setting.mode};
  for (const auto& band : setting.bands) {
    params.push_back(static_cast<std::uint8_t>(band.frequency & 0xFF));
    params.push_back(static_cast<std::uint8_t>(band.frequency >> 8));
    params.push_back(band.qualityFactor);
    params.push_back(static_cast<std::uint8_t>(band.gain));
  }
  if (setting.masterGain) params.push_back(static_cast<std::uint8_t>(*setting.masterGain));
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(1, params, answer, default_timeout, device_target)) {
    vpp_log_error("[Vortel++][Feature0504iHeadsetParaEQ::setUserEQ] Failure\n");
    return false;
  }
  return true;
}

void Feature0504iHeadsetParaEQ::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callback.mutex());
  if (function != 0 || !m_callback.is_set()) return;
  EQSetting setting;
  if (parse_setting(payload, setting)) m_callback.call(setting);
}

void Feature0514iHeadsetActiveEQ::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callback.mutex());
  if (function != 0 || !m_callback.is_set()) return;
  if (payload.empty()) {
    vpp_log_error("[Vortel++][Feature0514iHeadsetActiveEQ::onEvent] event without payload\n");
    return;
  }
  m_callback.call(payload[0]);
}

}  // namespace vortelpp
