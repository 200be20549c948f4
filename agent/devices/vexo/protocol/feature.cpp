// The feature base and the Root feature.
#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

namespace {

std::vector<std::uint8_t> without_header(const std::vector<std::uint8_t>& reply) {
  return reply.size() <= 2 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(reply.begin() + 2, reply.end());
}

}  // namespace

std::vector<std::uint8_t> Feature::request_bytes(std::uint8_t function, const std::vector<std::uint8_t>& parameters) {
  std::vector<std::uint8_t> request;
  request.reserve(parameters.size() + 2);
  request.push_back(static_cast<std::uint8_t>(m_index));
  request.push_back(static_cast<std::uint8_t>((function << 4) | (m_device.getSWId() & 0x0F)));
  request.insert(request.end(), parameters.begin(), parameters.end());
  return request;
}

std::shared_ptr<Command> Feature::sendCommand(std::uint8_t function, const std::vector<std::uint8_t>& parameters,
                                              int timeout_ms) {
  return m_device.sendCommand(request_bytes(function, parameters), timeout_ms, without_header);
}

bool Feature::sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& parameters,
                              std::vector<std::uint8_t>& response, CommandError& error, int timeout_ms) {
  auto command = m_device.sendCommandAndWait(request_bytes(function, parameters), timeout_ms, without_header);
  if (command->get_status() == CommandStatus::Failed) {
    error = command->get_error();
    return false;
  }
  response = command->get_response();
  return true;
}

bool Feature::sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& parameters,
                              std::vector<std::uint8_t>& response, int timeout_ms) {
  CommandError ignored = command_error::None;
  return sendRequestSync(function, parameters, response, ignored, timeout_ms);
}

bool Feature::actionSimple(std::uint8_t function) {
  CommandError ignored = command_error::None;
  return actionSimple(function, ignored);
}

bool Feature::actionSimple(std::uint8_t function, CommandError& error) {
  std::vector<std::uint8_t> dropped;
  return sendRequestSync(function, {}, dropped, error, simple_action_timeout_ms);
}

bool Feature::request(std::uint8_t function, const std::vector<std::uint8_t>& parameters,
                      std::vector<std::uint8_t>& response, std::size_t min_size, CommandError& error, int timeout_ms) {
  error = command_error::None;
  return sendRequestSync(function, parameters, response, error, timeout_ms) && response.size() >= min_size;
}

void ExternalChangeCallback::subscribe(Callback on_external_change) {
  std::lock_guard held(m_external_mutex);
  m_on_external_change = std::move(on_external_change);
}

void ExternalChangeCallback::unsubscribe() {
  std::lock_guard held(m_external_mutex);
  m_on_external_change = nullptr;
}

bool ExternalChangeCallback::notifyExternalChange(std::uint8_t function, std::initializer_list<std::uint8_t> setters,
                                                  std::uint8_t last) {
  if (function > last) return false;
  for (std::uint8_t setter : setters) {
    if (setter != function) continue;
    std::lock_guard held(m_external_mutex);
    if (m_on_external_change) m_on_external_change();
  }
  return true;
}

bool Feature0000Root::getFeature(std::uint16_t feature_id, FeatureInfo& info, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {static_cast<std::uint8_t>(feature_id >> 8), static_cast<std::uint8_t>(feature_id)}, reply, 3, error,
               timeout_ms))
    return false;
  info.index = reply[0];
  info.type = reply[1];
  info.version = reply[2];
  return true;
}

bool Feature0000Root::getProtocolVersion(std::uint8_t ping, std::uint8_t& echo, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {0x00, 0x00, ping}, reply, 3, error, timeout_ms)) return false;
  echo = reply[2];
  return true;
}

}  // namespace vexo
