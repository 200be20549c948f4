// Hearing protection, call and in-ear features.
#include "agent/devices/vortel/protocol/hearing_features.h"

#include "agent/devices/vortel/protocol/device_control_features.h"
#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

// Routes change events of the one-byte hearing and call settings to their listeners. The handlers
// with a single callback accept event 0, ignore other numbers and leave delivery to a shared
// helper, giving it a log text that names the feature. AI noise reduction has two events, so it
// locks, checks and selects the callback itself.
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

// Event 0 reports the state and event 1 the level. The payload is checked before the listener, so
// an empty event is logged even without a subscriber.
void Feature060EiAINoiseReduction::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callbacks.mutex());
  if (function > 1) return;
  if (payload.empty()) {
    vpp_log_error(function == 0 ? "[Feature060EiAINoiseReduction] malformed AINoiseReductionChange event\n"
                                       : "[Feature060EiAINoiseReduction] malformed AINoiseReductionLevelChange event\n");
    return;
  }
  // The slots follow the argument order of subscribe; both have the same type, so the compiler
  // would not notice a swap.
  const auto& callback = function == 0 ? m_callbacks.get<0>() : m_callbacks.get<1>();
  if (callback) callback(payload[0]);
}

}  // namespace vortelpp
