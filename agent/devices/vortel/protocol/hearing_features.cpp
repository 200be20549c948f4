// Hearing protection, call and in-ear features.
#include "agent/devices/vortel/protocol/hearing_features.h"

#include "agent/devices/vortel/protocol/device_control_features.h"
#include "common/util/log.h"

namespace vortelpp {

void Feature060CiAntiStartle::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (function == 0) deliver_byte_event(m_callback, payload, "[Feature060CiAntiStartle] malformed event\n");
}

void Feature060DiNoiseExposure::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (function == 0) deliver_byte_event(m_callback, payload, "[Feature060DiNoiseExposure] malformed event\n");
}

void Feature060FiAutoCallAnswer::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (function == 0) deliver_byte_event(m_callback, payload, "[Feature060FiAutoCallAnswer] malformed event\n");
}

void Feature0610iAutoMuteOnCall::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (function == 0) deliver_byte_event(m_callback, payload, "[Feature0610iAutoMuteOnCall] malformed event\n");
}

void Feature0613iTWBudsInEarDetection::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (function == 0) deliver_byte_event(m_callback, payload, "[Feature0613iTWBudsInEarDetection] malformed event\n");
}

void Feature060EiAINoiseReduction::subscribe(std::function<void(std::uint8_t)> state, std::function<void(std::uint8_t)> level) {
  std::lock_guard lock(m_mutex);
  std::swap(m_state, state);
  std::swap(m_level, level);
  state = nullptr;
  level = nullptr;
}

void Feature060EiAINoiseReduction::unsubscribe() {
  std::lock_guard lock(m_mutex);
  m_state = nullptr;
  m_level = nullptr;
}

void Feature060EiAINoiseReduction::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_mutex);
  if (function > 1) return;
  if (payload.empty()) {
    hvx::util::log_error(function == 0 ? "[Feature060EiAINoiseReduction] malformed AINoiseReductionChange event\n"
                                       : "[Feature060EiAINoiseReduction] malformed AINoiseReductionLevelChange event\n");
    return;
  }
  const auto& callback = function == 0 ? m_state : m_level;
  if (callback) callback(payload[0]);
}

}  // namespace vortelpp
