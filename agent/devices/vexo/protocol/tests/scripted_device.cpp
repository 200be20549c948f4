// The scripted connection.
#include "scripted_device.h"

namespace vexo::testing {

// The command is already finished when it is returned, so nothing is left to wait for. The request
// is recorded first and therefore counts even if it fails.
std::shared_ptr<Command> scripted_device::sendCommand(const bytes& request, int timeout_ms, ResponseParser parser) {
  requests.push_back(request);
  timeouts.push_back(timeout_ms);
  auto command = std::make_shared<Command>(request, timeout_ms, parser);
  if (m_answers.empty()) {
    command->set_status(CommandStatus::Failed, command_error::Timeout);
    return command;
  }
  // Moved out before pop_front destroys the queued element.
  answer next = std::move(m_answers.front());
  m_answers.pop_front();
  if (next.error != 0) {
    command->set_status(CommandStatus::Failed, next.error);
    return command;
  }
  // Byte by byte: GCC 12 warns falsely on inserting a range into a short vector.
  bytes message{request.at(0), request.at(1)};
  for (std::uint8_t b : next.payload) message.push_back(b);
  // The response is stored before the status changes, so a completed command already holds its
  // answer.
  command->set_response(parser ? parser(message) : message);
  command->set_status(CommandStatus::Completed);
  return command;
}

std::shared_ptr<Feature> scripted_device::fetchExistingFeature(std::uint16_t feature_id) {
  auto it = m_features.find(feature_id);
  return it == m_features.end() ? nullptr : it->second;
}

bool scripted_device::getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int) {
  ++index_lookups;
  auto it = m_offered.find(feature_id);
  // On failure the caller's index stays untouched.
  if (it == m_offered.end()) return false;
  index = it->second;
  return true;
}

void scripted_device::markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) {
  // emplace keeps the first feature registered for an id; a second one is ignored.
  m_features.emplace(feature_id, std::move(feature));
}

}  // namespace vexo::testing
