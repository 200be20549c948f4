// See posix_pipe_server_port.h.
#include "common/ipc/transport/posix_pipe_server_port.h"

#include <unistd.h>

#include "common/util/guarded_call.h"
#include "common/util/log.h"
#include "common/util/thread_start.h"
#include "platform/files.h"

namespace hvx::ipc {

// Launches a child and presents its two pipes as a single connection, read on one thread. start
// arranges the reader, and loop opens the connection, forwards the output until it ends and then
// reports the close. stop withdraws a pending start first, then stops the child's pipes and joins
// the reader. start_mutex_ covers stopping_, start_ and the creation of the thread; started_ is
// atomic, so send tests it without the lock.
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

posix_pipe_server_port::~posix_pipe_server_port() { stop(); }

// While the system refuses the reader, the child's output waits in its pipe.
void posix_pipe_server_port::start(server_port_observer& observer) {
  // The exchange lets one of several concurrent callers through. The flag is not reset by stop, so
  // a port serves once.
  if (started_.exchange(true)) return;
  using outcome = hvx::util::thread_start_retry::outcome;
  auto start = std::make_unique<hvx::util::thread_start_retry>(
      "the reader of a child's pipe", "the child's messages", [this, &observer](std::string& refusal) {
        std::lock_guard lock(start_mutex_);
        // A try that gets the lock after stop has set the flag creates no thread, so none appears
        // behind the join.
        if (stopping_) return outcome::unwanted;
        const bool started = hvx::util::try_start_thread(
            thread_,
            [this, &observer] {
              platform::set_current_thread_name("pipe_reader");
              hvx::util::guarded_call([&] { loop(observer); }, "pipe_reader");
            },
            &refusal);
        return started ? outcome::started : outcome::refused;
      });
  // Locked only after the retry is built: its callback takes the same mutex, which is not
  // recursive.
  std::lock_guard lock(start_mutex_);
  start_ = std::move(start);
}

void posix_pipe_server_port::loop(server_port_observer& observer) {
  // One object serves the whole loop, so the observer sees the same pointer at open, data and
  // close.
  auto connection = std::make_shared<generic_connection>();
  observer.on_connection_opened(connection, static_cast<std::uint32_t>(::geteuid()));
  process_->read([&](std::string const& text) {
    hvx::util::guarded_call([&] { observer.on_data(connection, text); }, "pipe_reader");
  });
  observer.on_connection_closed(connection);
}

void posix_pipe_server_port::stop() {
  std::unique_ptr<hvx::util::thread_start_retry> start;
  {
    std::lock_guard lock(start_mutex_);
    stopping_ = true;
    start = std::move(start_);
  }
  // Reset outside the lock, since a try under way may be waiting for it.
  start.reset();
  process_->stop();
  if (thread_.joinable()) thread_.join();
}

void posix_pipe_server_port::send(std::weak_ptr<generic_connection>, std::string const& text) {
  if (!started_) return;
  process_->write(text);
}

}  // namespace hvx::ipc
