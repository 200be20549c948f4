// Equaliser features.
#include "agent/devices/vortel/protocol/eq_features.h"

#include <algorithm>

#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {

constexpr std::size_t eq_bytes = 6;
constexpr std::size_t eq_record = 12;

// The first bytes of data into the setting, in field order.
void fill_setting(EQSetData& setting, const std::vector<std::uint8_t>& data) {
  const std::size_t n = std::min(data.size(), eq_bytes);
  if (n > 0) setting.presetId = data[0];
  for (std::size_t i = 1; i < n; ++i) setting.gains[i - 1] = static_cast<std::int8_t>(data[i]);
}

}  // namespace

bool Feature0201iEQSet::getEQSet(EQSetData& setting) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target) || answer.empty()) return false;
  fill_setting(setting, answer);
  return true;
}

bool Feature0201iEQSet::setEQSet(EQSetData setting) {
  std::vector<std::uint8_t> params{setting.presetId};
  for (auto gain : setting.gains) params.push_back(static_cast<std::uint8_t>(gain));
  std::vector<std::uint8_t> answer;
  return sendRequestSync(1, params, answer, default_timeout, device_target);
}

bool Feature0201iEQSet::getEQSetList(std::vector<std::uint8_t>& list) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(2, {}, answer, default_timeout, device_target) || answer.empty()) return false;
  list.assign(answer.begin() + 1, answer.end());
  return true;
}

void Feature0201iEQSet::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callback.mutex());
  if (function != 0) return;
  if (payload.empty()) {
    vpp_log_error("[Feature0201iEQSet] malformed event\n");
    return;
  }
  if (!m_callback.is_set()) return;
  EQSetData setting;
  fill_setting(setting, payload);
  m_callback.call(setting);
}

bool Feature020DiAdvancedParaEQ::getEQInfo(std::vector<EQInfo>& list) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target)) {
    vpp_log_error("[Feature020DiAdvancedParaEQ] getEQInfo failure");
    return false;
  }
  if (answer.empty()) {
    vpp_log_error("[Feature020DiAdvancedParaEQ] getEQInfo empty response");
    return false;
  }
  const std::size_t n = answer[0];
  if (eq_record * n >= answer.size()) {
    vpp_log_error("[Feature020DiAdvancedParaEQ] getEQInfo wrong size [%zu]", answer.size());
    return false;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t record = 1 + eq_record * k;
    list.push_back({static_cast<std::uint8_t>(answer[record] >> 4), answer[record + 8]});
  }
  return true;
}

bool Feature020DiAdvancedParaEQ::getActiveEq(std::uint8_t position, std::uint8_t& selection) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(3, {position}, answer, default_timeout, device_target)) {
    vpp_log_error("[Feature020DiAdvancedParaEQ] getActiveEq failure");
    return false;
  }
  if (answer.empty()) {
    vpp_log_error("[Feature020DiAdvancedParaEQ] getActiveEq empty response");
    return false;
  }
  selection = answer[0];
  return true;
}

bool Feature020DiAdvancedParaEQ::setActiveEq(std::uint8_t position, std::uint8_t selection) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(4, {position, selection}, answer, default_timeout, device_target)) {
    vpp_log_error("[Feature020DiAdvancedParaEQ] setActiveEq failure");
    return false;
  }
  return true;
}

void Feature020DiAdvancedParaEQ::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callback.mutex());
  if (function != 1) return;
  if (payload.size() < 2) {
    vpp_log_error("[Feature020DiAdvancedParaEQ] ActiveEQChangedEvent wrong size [%zu]", payload.size());
    return;
  }
  m_callback.call(payload[0], payload[1]);
}

}  // namespace vortelpp
