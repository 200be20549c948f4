// See fake_brakmor_service.h.
#include "agent/updates/provisioning/tests/fake_brakmor_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace hvx::provisioning_testing {

using hvx::protocol::sync_brakmor::ClientHello;
using hvx::protocol::sync_brakmor::ClientMessage;
using hvx::protocol::sync_brakmor::ServerMessage;

std::string fake_brakmor_service::frame_of(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + body;
}

fake_brakmor_service::fake_brakmor_service(std::filesystem::path path) : path_(std::move(path)) {
  std::filesystem::create_directories(path_.parent_path());
  std::filesystem::remove(path_);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

fake_brakmor_service::~fake_brakmor_service() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  thread_.join();
  for (auto& s : sessions_) {
    if (s.fd >= 0) ::close(s.fd);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  std::filesystem::remove(path_);
}

void fake_brakmor_service::serve() {
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    int current = -1;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (!sessions_.empty() && !sessions_.back().ended) current = sessions_.back().fd;
    }
    if (current >= 0) fds.push_back({current, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 100) < 0) continue;
    if (fds[0].revents != 0) return;
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard lock(mutex_);
        // One client at a time, as the real service keeps one session.
        if (!sessions_.empty() && !sessions_.back().ended) {
          ::shutdown(sessions_.back().fd, SHUT_RDWR);
          sessions_.back().ended = true;
        }
        session accepted;
        accepted.fd = fd;
        sessions_.push_back(std::move(accepted));
        changed_.notify_all();
      }
    }
    if (current >= 0 && fds.size() > 2 && fds[2].revents != 0) {
      std::lock_guard lock(mutex_);
      if (!sessions_.empty() && sessions_.back().fd == current) read_from(sessions_.back());
    }
  }
}

void fake_brakmor_service::read_from(session& s) {
  char chunk[65536];
  const auto n = ::recv(s.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
  if (n <= 0) {
    s.ended = true;
    changed_.notify_all();
    return;
  }
  s.buffer.append(chunk, static_cast<std::size_t>(n));
  while (s.buffer.size() >= 4) {
    const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s.buffer[i])); };
    const std::uint32_t length = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    if (s.buffer.size() < 4 + length) break;
    s.frames.push_back(s.buffer.substr(4, length));
    s.buffer.erase(0, 4 + length);
  }
  changed_.notify_all();
}

int fake_brakmor_service::sessions() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(sessions_.size());
}

int fake_brakmor_service::ended_sessions() {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& s : sessions_) n += s.ended;
  return n;
}

std::vector<std::string> fake_brakmor_service::frames(int session) {
  std::lock_guard lock(mutex_);
  if (session < 0 || session >= static_cast<int>(sessions_.size())) return {};
  return sessions_[session].frames;
}

std::vector<ClientMessage> fake_brakmor_service::messages(int session) {
  std::vector<ClientMessage> out;
  auto all = frames(session);
  for (std::size_t i = 1; i < all.size(); ++i) {
    ClientMessage m;
    m.ParseFromString(all[i]);
    out.push_back(std::move(m));
  }
  return out;
}

ClientHello fake_brakmor_service::hello(int session) {
  ClientHello hello;
  auto all = frames(session);
  if (!all.empty()) hello.ParseFromString(all[0]);
  return hello;
}

bool fake_brakmor_service::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= end) {
      lock.unlock();
      return condition();
    }
  }
  return true;
}

bool fake_brakmor_service::send_raw(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (sessions_.empty() || sessions_.back().ended) return false;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = ::send(sessions_.back().fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool fake_brakmor_service::send(const google::protobuf::MessageLite& message) {
  return send_raw(frame_of(message.SerializeAsString()));
}

bool fake_brakmor_service::send_hello() {
  hvx::protocol::sync_brakmor::ServerHello hello;
  hello.set_server_sw_version("1.0.0");
  hello.set_server_proto_version("0.3.4");
  return send(hello);
}

bool fake_brakmor_service::send_status(const hvx::protocol::sync_brakmor::ProvisionStatus& status) {
  ServerMessage m;
  *m.mutable_data()->mutable_provision_status() = status;
  return send(m);
}

bool fake_brakmor_service::send_policies(const hvx::protocol::sync_brakmor::Policies& policies) {
  ServerMessage m;
  *m.mutable_data()->mutable_policies() = policies;
  return send(m);
}

void fake_brakmor_service::close_session() {
  std::lock_guard lock(mutex_);
  if (sessions_.empty() || sessions_.back().ended) return;
  ::shutdown(sessions_.back().fd, SHUT_RDWR);
  sessions_.back().ended = true;
  changed_.notify_all();
}

}  // namespace hvx::provisioning_testing
