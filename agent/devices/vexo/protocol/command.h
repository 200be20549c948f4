// One request to a Vexo device and its outcome, shared between the connection's queue, its
// command worker, the read thread that matches the reply and the sender that waits for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace vexo {

enum class CommandStatus : int { Pending = 0, Processing = 1, Completed = 2, Failed = 3 };

// 0: none; a positive value is the device's error code; the negative values are the
// connection's own.
using CommandError = int;
namespace command_error {
inline constexpr CommandError None = 0;
inline constexpr CommandError ParseFailed = -1;
inline constexpr CommandError Cancelled = -2;
inline constexpr CommandError Timeout = -3;
inline constexpr CommandError WriteFailed = -4;
}  // namespace command_error

class Command {
 public:
  using ResponseParser = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>;

  Command(std::vector<std::uint8_t> request, int timeout_ms, ResponseParser parser);
  // A command that only carries a status.
  explicit Command(CommandStatus status);

  CommandStatus get_status() const;
  CommandError get_error() const;
  // Stores error and status; on Completed or Failed runs the end action under the status
  // lock, then wakes every waiter.
  void set_status(CommandStatus status, CommandError error = command_error::None);
  const std::vector<std::uint8_t>& get_request() const { return m_request; }
  int get_timeout() const { return m_timeout_ms; }
  const ResponseParser& get_parser() const { return m_parser; }
  void set_response(std::vector<std::uint8_t> response);
  std::vector<std::uint8_t> get_response() const;
  void set_end_action(std::function<void()> action);
  // Blocks until the command is Completed or Failed.
  void wait_until_complete();

 private:
  const ResponseParser m_parser;
  const int m_timeout_ms = 0;
  const std::vector<std::uint8_t> m_request;
  mutable std::mutex m_response_mutex;
  std::vector<std::uint8_t> m_response;
  mutable std::mutex m_status_mutex;
  std::condition_variable m_done;
  CommandStatus m_status = CommandStatus::Pending;
  CommandError m_error = command_error::None;
  std::function<void()> m_end_action;
};

}  // namespace vexo
