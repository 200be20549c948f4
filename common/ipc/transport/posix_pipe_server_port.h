// A server port over one child process, so that an IPC endpoint can treat the
// child like a connected client: the child's output is the data of one
// connection and send writes to the child's input.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/transport/server_port.h"
#include "common/ipc/transport/subprocess.h"
#include "common/util/thread_retry.h"

namespace hvx::ipc {

class posix_pipe_server_port : public server_port {
 public:
  // Launches the child at once; nothing (logged) when that fails.
  static std::unique_ptr<posix_pipe_server_port> create(const std::string& path,
                                                        const std::vector<std::string>& arguments);
  ~posix_pipe_server_port() override;

  // Starts the reader thread, which reports one connection with the
  // process's effective user id as session id, its data, and its close when
  // the child's output ends or the port stops.
  void start(server_port_observer& observer) override;
  void stop() override;
  // Writes to the child's input on the caller's thread; the connection is not used.
  void send(std::weak_ptr<generic_connection> connection, std::string const& text) override;

  // The child's process id; 0 once stopped or killed.
  pid_t pid() const { return process_->pid(); }
  // Kills the child and waits for it.
  void kill() { process_->kill(); }

 private:
  explicit posix_pipe_server_port(std::unique_ptr<subprocess> process);
  void loop(server_port_observer& observer);

  std::unique_ptr<subprocess> process_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::mutex start_mutex_;  // over the start and its retry
  bool stopping_ = false;
  std::unique_ptr<hvx::util::thread_start_retry> start_;
};

}  // namespace hvx::ipc
