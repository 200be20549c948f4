// A stand-in for the cloud-sync service: a Unix stream socket server that
// speaks the service's frames (4-byte big-endian length, binary protobuf),
// one client at a time, recording what each session sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proto/hvx/protocol/sync_brakmor.pb.h"

namespace hvx::provisioning_testing {

class fake_brakmor_service {
 public:
  // Listens on the path (its folder is created) and serves in a thread.
  explicit fake_brakmor_service(std::filesystem::path path);
  ~fake_brakmor_service();
  fake_brakmor_service(const fake_brakmor_service&) = delete;
  fake_brakmor_service& operator=(const fake_brakmor_service&) = delete;

  // Sessions accepted so far, and those the client has ended.
  int sessions();
  int ended_sessions();
  // The frames received in a session (0 = the first), in order.
  std::vector<std::string> frames(int session);
  // The frames after the hello of a session, as client messages.
  std::vector<hvx::protocol::sync_brakmor::ClientMessage> messages(int session);
  hvx::protocol::sync_brakmor::ClientHello hello(int session);

  // Waits until the condition holds (checked whenever something arrives).
  bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until the session (0 = the first) has sent its hello.
  bool wait_for_hello(int session) {
    return wait_for([&] { return !frames(session).empty(); });
  }

  // Writes to the current session; false when there is none.
  bool send_raw(const std::string& bytes);
  bool send(const google::protobuf::MessageLite& message);
  bool send_hello();
  bool send_status(const hvx::protocol::sync_brakmor::ProvisionStatus& status);
  bool send_policies(const hvx::protocol::sync_brakmor::Policies& policies);
  // Closes the current session from the service's side.
  void close_session();

  static std::string frame_of(const std::string& body);

 private:
  struct session {
    int fd = -1;
    std::string buffer;
    std::vector<std::string> frames;
    bool ended = false;
  };
  void serve();
  void read_from(session& s);

  std::filesystem::path path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<session> sessions_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hvx::provisioning_testing
