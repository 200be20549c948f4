// The suite's programs end to end: the device emulator, CadroUpdater and CadroAgent as
// processes under one CADRO_ROOT, the agent taking its devices from the emulator's bus, and a
// user-interface connection on the agent's API socket. Every family's end-to-end tests and
// arrival benchmarks run on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator_process.hpp"
#include "proto/hvx/protocol/message.pb.h"

namespace hvx::testing {

using hvx::protocol::Message;
using namespace std::chrono_literals;

// One program of the suite, ended with SIGTERM (SIGKILL when it hangs). Its standard output
// and error go to the output file when one is given (appended).
class program {
 public:
  // `environment` ("NAME=value") is added to the test's own.
  explicit program(std::vector<std::string> argv, const std::filesystem::path& output = {},
                   const std::vector<std::string>& environment = {});
  ~program();
  program(const program&) = delete;
  program& operator=(const program&) = delete;
  bool running() const { return pid_ != 0; }
  pid_t pid() const { return pid_; }
  // Whether it has ended by itself (reaped then: its status is what stop and wait give).
  bool ended() { return pid_ == 0 || reaped(); }
  // The exit status once it ended by itself within the limit; -1 otherwise.
  int wait(std::chrono::milliseconds limit = 10s);
  int stop();
  // Sends the signal, then the exit status once it ended within the limit (SIGKILL after it: -1).
  int stop(int signal, std::chrono::milliseconds limit);

 private:
  bool reaped();
  pid_t pid_ = 0;
  int status_ = -1;
};

// How long the agent's stop may take beside a device that never answers the write under way:
// less than the bus's 5 s answer time-out, which the stop does not wait out.
inline constexpr std::chrono::milliseconds prompt_stop_limit{4000};

// The three processes. The caller has set CADRO_ROOT to a fresh folder; the suite writes
// its program table (with the calling executable as the user interface) and features.
class suite {
 public:
  suite(std::filesystem::path root, const nlohmann::json& scenario, const std::string& features = {});
  ~suite();

  bool emulator_ready() const { return emulator_.ready(); }
  emulator_process& emulator() { return emulator_; }
  bool start();  // updater, then agent; true once the agent's socket is there
  bool start_agent();  // true once its socket is there; false at once when it ends first
  // Variables ("NAME=value") that the agent gets beside the test's own environment, from its
  // next start (a preloaded library, its steering file).
  void set_agent_environment(std::vector<std::string> environment) { agent_environment_ = std::move(environment); }
  // Where the agent's standard output and error go from its next start (appended); nowhere
  // of their own when empty.
  void set_agent_output(std::filesystem::path output) { agent_output_ = std::move(output); }
  // Whether the agent has ended by itself; stop_agent then gives its exit status.
  bool agent_ended() { return agent_ && agent_->ended(); }
  int stop_agent();
  // SIGTERM, then the agent's exit status once it ended within the limit (SIGKILL after it: -1).
  int stop_agent(std::chrono::milliseconds limit);
  pid_t agent_pid() const { return agent_ ? agent_->pid() : 0; }
  std::filesystem::path socket_path() const;
  std::filesystem::path agent_log() const;
  // The user settings as "--decrypt-settings" exports them (the agent must be stopped).
  nlohmann::json exported_settings();
  // The stored values of one device entry of "devicesSettings", by name; empty when none.
  nlohmann::json device_entry(const std::string& key);

 private:
  std::filesystem::path root_;
  emulator_process emulator_;
  std::unique_ptr<program> updater_;
  std::unique_ptr<program> agent_;
  std::vector<std::string> agent_environment_;
  std::filesystem::path agent_output_;
};

// A user-interface connection: requests with their replies, and the broadcasts of the
// routes it subscribed to.
class api_client {
 public:
  explicit api_client(const std::filesystem::path& socket);
  ~api_client();
  api_client(const api_client&) = delete;
  api_client& operator=(const api_client&) = delete;
  bool connected() const { return fd_ >= 0; }
  // The session id the next messages carry (0 at start).
  void set_session_id(std::uint32_t id) { session_id_ = id; }

  // The reply to a new request; nothing when it does not come in time. Other messages
  // that come meanwhile are kept for wait_for.
  std::optional<Message> ask(Message::Verb verb, const std::string& path,
                             const google::protobuf::Message* payload = nullptr, std::chrono::milliseconds limit = 10s);
  bool subscribe(const std::string& path);
  // Sends without waiting for anything (a BROADCAST gets no reply).
  bool post(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr);
  // The first kept or incoming message the predicate takes, removed from the kept ones.
  std::optional<Message> wait_for(const std::function<bool(const Message&)>& wanted,
                                  std::chrono::milliseconds limit = 10s);
  std::optional<Message> wait_for_broadcast(const std::string& path, std::chrono::milliseconds limit = 10s);
  // The kept messages, oldest first.
  std::vector<Message> kept() const { return {kept_.begin(), kept_.end()}; }
  void forget_kept() { kept_.clear(); }

 private:
  std::optional<Message> read(std::chrono::milliseconds limit);
  bool send(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload, std::string& id);
  int fd_ = -1;
  int next_id_ = 1;
  std::uint32_t session_id_ = 0;
  std::string buffer_;
  std::deque<Message> kept_;
};

// A process's memory (resident_kb) once it has settled: the largest of a few readings a moment apart.
long settled_resident_kb(pid_t pid);
// A fresh temporary folder, made the process's CADRO_ROOT (for the benchmarks); empty when
// it cannot be made.
std::filesystem::path fresh_cadro_root(const std::string& prefix);

}  // namespace hvx::testing
