// The main run loop on Boost.Asio; see main_runloop.h.
#include "common/util/main_runloop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <optional>

#include "common/util/autorelease_pool.h"
#include "common/util/guarded_call.h"
#include "common/util/log.h"

namespace hvx::util {

struct main_runloop::impl {
  boost::asio::io_context context{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_alive;
  std::mutex exit_mutex;
  std::function<void()> exit_handler;
  std::mutex stop_mutex;
  std::uint64_t stops = 0;
};

main_runloop::main_runloop() : impl_(std::make_unique<impl>()), application_mode_(std::make_unique<std::atomic<bool>>(false)) {}

main_runloop::~main_runloop() = default;

void main_runloop::prepare(bool application_mode) {
  application_mode_->exchange(application_mode);
  if (!impl_->keep_alive) impl_->keep_alive.emplace(impl_->context.get_executor());
}

void main_runloop::run() {
  if (impl_->context.stopped()) impl_->context.restart();
  run_context();
}

std::uint64_t main_runloop::stop_count() const {
  std::lock_guard<std::mutex> lock(impl_->stop_mutex);
  return impl_->stops;
}

void main_runloop::run_unless_stopped_since(std::uint64_t count) {
  {
    // A stop after this check stops the context run below; one before it is seen here.
    std::lock_guard<std::mutex> lock(impl_->stop_mutex);
    if (impl_->stops != count) return;
    if (impl_->context.stopped()) impl_->context.restart();
  }
  run_context();
}

void main_runloop::run_context() {
  impl_->context.run();
  if (application_mode_->load()) {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(impl_->exit_mutex);
      handler = impl_->exit_handler;
    }
    if (handler) handler();
  }
}

void main_runloop::stop() {
  std::lock_guard<std::mutex> lock(impl_->stop_mutex);
  ++impl_->stops;
  impl_->context.stop();
}

void main_runloop::post(std::function<void()> function) {
  if (!function) {
    log_error("main_runloop::post with an empty function\n");
    return;
  }
  boost::asio::post(impl_->context, [f = std::move(function)] {
    [[maybe_unused]] autorelease_pool pool;
    guarded_call(f, "main_runloop");
  });
}

void main_runloop::set_exit_handler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(impl_->exit_mutex);
  impl_->exit_handler = std::move(handler);
}

boost::asio::io_context& main_runloop::context() { return impl_->context; }

}  // namespace hvx::util
