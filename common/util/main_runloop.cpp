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
#include "common/util/look_for_work.h"

namespace hvx::util {

struct main_runloop::impl {
  boost::asio::io_context context{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_alive;
  std::mutex exit_mutex;
  std::function<void()> exit_handler;
  std::mutex stop_mutex;
  std::uint64_t stops = 0;
  // Main thread only: until when the loop looks for work before it sleeps.
  std::chrono::steady_clock::time_point awake_until{};
  // What the loop watches while it looks: functions posted and not yet run
  // (posted counts them when posted, ran on the main thread when they run),
  // and stops.
  std::atomic<std::uint64_t> posted{0};
  std::uint64_t ran = 0;
  std::atomic<std::uint64_t> stop_requests{0};
};

main_runloop::main_runloop() : impl_(std::make_unique<impl>()), application_mode_(std::make_unique<std::atomic<bool>>(false)) {}

namespace {

// Held by stop_instance while it stops the published loop (and post_to_instance while it posts to
// it), and by the loop's destructor, which runs once release has emptied the slot: a stop that
// found the loop ends before it goes.
std::mutex instance_stops;

}  // namespace

main_runloop::~main_runloop() { std::lock_guard<std::mutex> wait_for_stops(instance_stops); }

void main_runloop::stop_instance() {
  std::lock_guard<std::mutex> lock(instance_stops);
  if (main_runloop* loop = instance()) loop->stop();
}

bool main_runloop::post_to_instance(std::function<void()> function) {
  std::lock_guard<std::mutex> lock(instance_stops);
  main_runloop* loop = instance();
  if (loop == nullptr) return false;
  loop->post(std::move(function));
  return true;
}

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
  auto& context = impl_->context;
  // As context.run(), with a short look for posted work after the functions
  // that asked for it. Timers and the loop's transports are seen once it
  // sleeps again, at most that moment later.
  // The stops are counted before each function runs: a stop that comes while it runs is one
  // the look must see, and the function is what asks the loop to stay awake.
  for (;;) {
    auto const stops = impl_->stop_requests.load(std::memory_order_acquire);
    if (context.run_one() == 0) break;
    if (std::chrono::steady_clock::now() >= impl_->awake_until) continue;
    look_for_work(
        [&] {
          return impl_->posted.load(std::memory_order_acquire) != impl_->ran ||
                 impl_->stop_requests.load(std::memory_order_acquire) != stops;
        },
        impl_->awake_until);
  }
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
  impl_->stop_requests.fetch_add(1, std::memory_order_release);  // a loop that looks for work stops looking
}

void main_runloop::post(std::function<void()> function) {
  if (!function) {
    log_error("main_runloop::post with an empty function\n");
    return;
  }
  // Counted before it is queued: the loop never counts more run than posted.
  impl_->posted.fetch_add(1, std::memory_order_release);
  boost::asio::post(impl_->context, [f = std::move(function), state = impl_.get()] {
    ++state->ran;
    [[maybe_unused]] autorelease_pool pool;
    guarded_call(f, "main_runloop");
  });
}

void main_runloop::stay_awake_for(std::chrono::microseconds period) {
  auto const until = std::chrono::steady_clock::now() + period;
  if (until > impl_->awake_until) impl_->awake_until = until;
}

void main_runloop::set_exit_handler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(impl_->exit_mutex);
  impl_->exit_handler = std::move(handler);
}

boost::asio::io_context& main_runloop::context() { return impl_->context; }

}  // namespace hvx::util
