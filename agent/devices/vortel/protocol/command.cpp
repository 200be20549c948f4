// Commands, channels and the command feed.
#include "agent/devices/vortel/protocol/command.h"

namespace vortelpp {

Command::Command(const std::vector<std::uint8_t>& request, std::uint16_t feature_header, int timeout, Parser parser,
                 std::uint8_t target, AbandonCheck abandoned)
    : m_parser(std::move(parser)),
      m_abandoned(std::move(abandoned)),
      m_timeout(timeout),
      m_request(request),
      m_target(target),
      m_feature_header(feature_header) {}

Command::Command(CommandStatus status) : m_status(status) {}

void Command::set_status(CommandStatus status, CommandError error) {
  {
    std::lock_guard lock(m_status_mutex);
    m_error = error;
    m_status = status;
    const bool final = status == CommandStatus::Completed || status == CommandStatus::Failed;
    if (!final) return;  // nobody waits for a command to start
    if (!m_ended) {
      m_ended = true;
      if (m_end_action) m_end_action(m_target);
    }
  }
  m_status_changed.notify_all();
}

CommandStatus Command::get_status() const {
  std::lock_guard lock(m_status_mutex);
  return m_status;
}

CommandError Command::get_error() const {
  std::lock_guard lock(m_status_mutex);
  return m_error;
}

void Command::set_response(std::vector<std::uint8_t> response) {
  std::lock_guard lock(m_response_mutex);
  m_response = std::move(response);
}

std::vector<std::uint8_t> Command::get_response() const {
  std::lock_guard lock(m_response_mutex);
  return m_response;
}

void Command::wait_until_complete() {
  std::unique_lock lock(m_status_mutex);
  m_status_changed.wait(lock, [this] { return m_status == CommandStatus::Completed || m_status == CommandStatus::Failed; });
}

bool Command::is_end_of_sequence() const { return m_request.empty() || (m_request[0] & 0x01) == 0; }

void PeripheralChannel::push_command(std::shared_ptr<Command> command) { m_queue.push_back(std::move(command)); }

std::shared_ptr<Command> PeripheralChannel::pop_command() {
  if (m_queue.empty()) return nullptr;
  auto command = std::move(m_queue.front());
  m_queue.erase(m_queue.begin());
  return command;
}

void PeripheralChannel::cancel_commands() {
  while (auto command = PeripheralChannel::pop_command()) command->set_status(CommandStatus::Failed, CommandError::Canceled);
}

std::shared_ptr<Command> BridgedPeripheralChannel::pop_command() {
  if (!requires_transmission()) return nullptr;
  m_in_flight = true;
  return PeripheralChannel::pop_command();
}

void BridgedPeripheralChannel::cancel_commands() {
  m_in_flight = false;
  PeripheralChannel::cancel_commands();
}

std::unique_ptr<IPeripheralChannel> PeripheralChannelFactory::create(std::uint8_t index) {
  if (index == device_target) return std::make_unique<PeripheralChannel>();
  return std::make_unique<BridgedPeripheralChannel>();
}

CommandFeed::CommandFeed() : m_channels(std::make_shared<channels>()) {}

CommandFeed::~CommandFeed() { cancel_commands(); }

void CommandFeed::push_command(std::shared_ptr<Command> command, std::uint8_t target) {
  auto& channel = (*m_channels)[target];
  if (!channel) channel = PeripheralChannelFactory::create(target);
  std::weak_ptr<channels> weak = m_channels;
  command->set_end_action([weak](std::uint8_t finished) {
    auto alive = weak.lock();
    if (!alive) return;
    auto it = alive->find(finished);
    if (it != alive->end()) it->second->finish_transmission();
  });
  channel->push_command(std::move(command));
}

std::shared_ptr<Command> CommandFeed::pop_command() {
  for (auto& [target, channel] : *m_channels) {
    if (auto command = channel->pop_command()) return command;
  }
  return nullptr;
}

bool CommandFeed::is_ready_for_transmission() const {
  for (const auto& [target, channel] : *m_channels) {
    if (channel->requires_transmission()) return true;
  }
  return false;
}

void CommandFeed::finish_transmission(std::uint8_t target) {
  auto it = m_channels->find(target);
  if (it != m_channels->end()) it->second->finish_transmission();
}

void CommandFeed::cancel_commands() {
  for (auto& [target, channel] : *m_channels) channel->cancel_commands();
}

void CommandFeed::cancel_commands(std::uint8_t target) {
  auto it = m_channels->find(target);
  if (it != m_channels->end()) it->second->cancel_commands();
}

}  // namespace vortelpp
