// A request and its outcome.
#include "agent/devices/vexo/protocol/command.h"

namespace vexo {

namespace {
bool finished(CommandStatus status) { return status == CommandStatus::Completed || status == CommandStatus::Failed; }
}  // namespace

Command::Command(std::vector<std::uint8_t> request, int timeout_ms, ResponseParser parser)
    : m_parser(std::move(parser)), m_timeout_ms(timeout_ms), m_request(std::move(request)) {}

Command::Command(CommandStatus status) : m_status(status) {}

CommandStatus Command::get_status() const {
  std::lock_guard lock(m_status_mutex);
  return m_status;
}

CommandError Command::get_error() const {
  std::lock_guard lock(m_status_mutex);
  return m_error;
}

void Command::set_status(CommandStatus status, CommandError error) {
  {
    std::lock_guard lock(m_status_mutex);
    m_error = error;
    m_status = status;
    if (!finished(status)) return;  // nobody waits for a command to start
    if (m_end_action) m_end_action();
  }
  m_done.notify_all();
}

void Command::set_response(std::vector<std::uint8_t> response) {
  std::lock_guard lock(m_response_mutex);
  m_response = std::move(response);
}

std::vector<std::uint8_t> Command::get_response() const {
  std::lock_guard lock(m_response_mutex);
  return m_response;
}

void Command::set_end_action(std::function<void()> action) {
  std::lock_guard lock(m_status_mutex);
  m_end_action = std::move(action);
}

void Command::wait_until_complete() {
  std::unique_lock lock(m_status_mutex);
  m_done.wait(lock, [this] { return finished(m_status); });
}

}  // namespace vexo
