// See posix_pipe_server_port.h.
#include "common/ipc/transport/posix_pipe_server_port.h"

#include <unistd.h>

#include "common/util/guarded_call.h"
#include "common/util/log.h"
#include "platform/files.h"

namespace hvx::ipc {

std::unique_ptr<posix_pipe_server_port> posix_pipe_server_port::create(const std::string& path,
                                                                       const std::vector<std::string>& arguments) {
  auto process = subprocess::launch(path, arguments);
  if (!process) {
    hvx::util::log_error("Failed to create subprocess [%s]\n", path.c_str());
    return nullptr;
  }
  return std::unique_ptr<posix_pipe_server_port>(new posix_pipe_server_port(std::move(process)));
}

posix_pipe_server_port::posix_pipe_server_port(std::unique_ptr<subprocess> process) : process_(std::move(process)) {}

posix_pipe_server_port::~posix_pipe_server_port() {
  process_->stop();
  if (thread_.joinable()) thread_.join();
}

void posix_pipe_server_port::start(server_port_observer& observer) {
  if (started_.exchange(true)) return;
  thread_ = std::thread([this, &observer] {
    platform::set_current_thread_name("pipe_reader");
    hvx::util::guarded_call([&] { loop(observer); }, "pipe_reader");
  });
}

void posix_pipe_server_port::loop(server_port_observer& observer) {
  auto connection = std::make_shared<generic_connection>();
  observer.on_connection_opened(connection, static_cast<std::uint32_t>(::geteuid()));
  process_->read([&](std::string const& text) {
    hvx::util::guarded_call([&] { observer.on_data(connection, text); }, "pipe_reader");
  });
  observer.on_connection_closed(connection);
}

void posix_pipe_server_port::stop() {
  process_->stop();
  if (thread_.joinable()) thread_.join();
}

void posix_pipe_server_port::send(std::weak_ptr<generic_connection>, std::string const& text) {
  if (!started_) return;
  process_->write(text);
}

}  // namespace hvx::ipc
