// One request to a Vortel device with its state, time-out and response, and the feed that keeps
// one queue (channel) per target: the device itself (0xFF) or a peripheral behind a bridge
// (0 to 15), of which only one request at a time may be on its way.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vortelpp {

enum class CommandStatus : int { Pending = 0, Processing = 1, Completed = 2, Failed = 3 };

// 1 to 255: the code of the device's error response; below 0 the host's own reasons.
enum class CommandError : int { NoError = 0, ResponseParseFailed = -1, Canceled = -2, Timeout = -3, WriteFailed = -4 };

inline constexpr std::uint8_t device_target = 0xFF;

class Command {
 public:
  using Parser = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>;
  using EndAction = std::function<void(std::uint8_t)>;
  // Whether the command's caller no longer waits for it (a peripheral's owner gives up the write
  // that the bridge carries): asked as the device's owner is asked, before the command's write,
  // while the write waits for the device, between its tries and while the answer is awaited,
  // never under the device's locks. Once it holds, the command fails as cancelled.
  using AbandonCheck = std::function<bool()>;

  Command(const std::vector<std::uint8_t>& request, std::uint16_t feature_header, int timeout, Parser parser,
          std::uint8_t target, AbandonCheck abandoned = nullptr);
  explicit Command(CommandStatus status);

  // Entering Completed or Failed runs the end action, once: a command that is failed after it
  // completed (a fragment whose write then failed) frees its channel only the first time.
  void set_status(CommandStatus status, CommandError error);
  CommandStatus get_status() const;
  CommandError get_error() const;
  const std::vector<std::uint8_t>& get_request() const { return m_request; }
  void set_response(std::vector<std::uint8_t> response);
  std::vector<std::uint8_t> get_response() const;
  // Blocks until the command is Completed or Failed.
  void wait_until_complete();
  int get_timeout() const { return m_timeout; }
  std::uint16_t get_feature_header() const { return m_feature_header; }
  std::uint8_t get_target() const { return m_target; }
  const Parser& get_parser() const { return m_parser; }
  // Set before the command is queued.
  void set_end_action(EndAction action) { m_end_action = std::move(action); }
  // The request is empty or its more-fragments flag is clear.
  bool is_end_of_sequence() const;
  // Whether its caller has given it up; false without a check.
  bool abandoned() const { return m_abandoned && m_abandoned(); }
  bool may_be_abandoned() const { return static_cast<bool>(m_abandoned); }

 private:
  Parser m_parser;
  // Fixed at construction; whoever gives one keeps what it asks alive as long as the command
  // may be asked (Feature::sendRequestSync empties its own before it returns).
  const AbandonCheck m_abandoned;
  int m_timeout = 0;
  CommandError m_error = CommandError::NoError;
  mutable std::mutex m_response_mutex;
  mutable std::mutex m_status_mutex;
  std::condition_variable m_status_changed;
  std::vector<std::uint8_t> m_request;
  std::vector<std::uint8_t> m_response;
  CommandStatus m_status = CommandStatus::Pending;
  std::uint8_t m_target = device_target;
  EndAction m_end_action;
  bool m_ended = false;
  std::uint16_t m_feature_header = 0;
};

class IPeripheralChannel {
 public:
  virtual ~IPeripheralChannel() = default;
  virtual bool requires_transmission() const = 0;
  virtual void finish_transmission() = 0;
  virtual void push_command(std::shared_ptr<Command> command) = 0;
  virtual std::shared_ptr<Command> pop_command() = 0;
  virtual void cancel_commands() = 0;
};

// First in, first out.
class PeripheralChannel : public IPeripheralChannel {
 public:
  bool requires_transmission() const override { return !m_queue.empty(); }
  void finish_transmission() override {}
  void push_command(std::shared_ptr<Command> command) override;
  std::shared_ptr<Command> pop_command() override;
  // Fails every queued command with Canceled, front first.
  void cancel_commands() override;

 protected:
  std::vector<std::shared_ptr<Command>> m_queue;
};

// Lets one command leave, then waits for finish_transmission.
class BridgedPeripheralChannel final : public PeripheralChannel {
 public:
  bool requires_transmission() const override { return !m_in_flight && !m_queue.empty(); }
  void finish_transmission() override { m_in_flight = false; }
  std::shared_ptr<Command> pop_command() override;
  void cancel_commands() override;

 private:
  bool m_in_flight = false;
};

class PeripheralChannelFactory {
 public:
  // A plain channel for the device itself, a bridged one for a peripheral.
  static std::unique_ptr<IPeripheralChannel> create(std::uint8_t index);
};

// Not thread-safe: the protocol device calls it under its queue mutex, and the end actions it
// gives its commands run where their status changes, under that mutex too.
class CommandFeed {
 public:
  CommandFeed();
  // Cancels the commands of every channel.
  ~CommandFeed();
  CommandFeed(const CommandFeed&) = delete;
  CommandFeed& operator=(const CommandFeed&) = delete;

  void push_command(std::shared_ptr<Command> command, std::uint8_t target);
  // The next command to write, peripherals (ascending) before the device itself.
  std::shared_ptr<Command> pop_command();
  bool is_ready_for_transmission() const;
  void finish_transmission(std::uint8_t target);
  void cancel_commands();
  void cancel_commands(std::uint8_t target);

 private:
  using channels = std::map<std::uint8_t, std::unique_ptr<IPeripheralChannel>>;
  // Shared with the end actions, which outlive the feed when a caller still holds a command.
  std::shared_ptr<channels> m_channels;
};

}  // namespace vortelpp
