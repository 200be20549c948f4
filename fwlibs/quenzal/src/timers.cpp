// The timer queue and the main-queue stand-in.
#include "timers.h"

#include <boost/asio.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/util/fwu_clock.h"
#include "state.h"

namespace quenzal {
namespace {

struct timer_queue {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::thread thread;
  timer_queue() {
    thread = std::thread([this] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (...) {
          // A firing that threw: the queue goes on.
        }
      }
    });
    thread.detach();  // serves the process to its end
  }
};

timer_queue& queue() {
  static auto* q = new timer_queue;
  return *q;
}

}  // namespace

struct repeating_timer::shared : std::enable_shared_from_this<repeating_timer::shared> {
  explicit shared(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  std::function<void()> on_fire;
  std::chrono::steady_clock::duration period{};
  std::mutex mutex;
  std::condition_variable idle;
  bool cancelled = false;
  bool running = false;
  std::thread::id firing_thread;

  void arm() {
    hvx::fwu::clock::expires_after(timer, period);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (error) return;
      {
        std::lock_guard lock(self->mutex);
        if (self->cancelled) return;
        self->running = true;
        self->firing_thread = std::this_thread::get_id();
      }
      self->on_fire();
      std::lock_guard lock(self->mutex);
      self->running = false;
      self->idle.notify_all();
      if (!self->cancelled) self->arm();
    });
  }
};

std::unique_ptr<repeating_timer> repeating_timer::start(int seconds, std::function<void()> on_fire) {
  try {
    auto s = std::make_shared<shared>(queue().io);
    s->on_fire = std::move(on_fire);
    s->period = std::chrono::seconds(seconds);
    boost::asio::post(queue().io, [s] {
      std::lock_guard lock(s->mutex);
      if (!s->cancelled) s->arm();
    });
    return std::unique_ptr<repeating_timer>(new repeating_timer(std::move(s)));
  } catch (...) {
    debug_log(1, "Failed to create timer");
    return nullptr;
  }
}

void repeating_timer::cancel() {
  auto s = m_shared;
  std::unique_lock lock(s->mutex);
  if (!s->cancelled) {
    s->cancelled = true;
    boost::asio::post(queue().io, [s] { s->timer.cancel(); });
  }
  if (s->firing_thread != std::this_thread::get_id() || !s->running)
    s->idle.wait(lock, [&] { return !s->running || s->firing_thread == std::this_thread::get_id(); });
}

repeating_timer::~repeating_timer() { cancel(); }

namespace {
struct main_queue_stand_in {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
};
main_queue_stand_in& main_queue() {
  static auto* queue = new main_queue_stand_in;  // serves the process to its end
  return *queue;
}
}  // namespace

void pump_main_queue(int seconds) {
  auto& queue = main_queue();
  queue.io.restart();
  queue.io.run_for(hvx::fwu::clock::scaled(std::chrono::seconds(seconds)));
}

// Posted, so that a stop asked for before the pump began still ends that pump.
void stop_main_queue() {
  auto& queue = main_queue();
  boost::asio::post(queue.io, [&queue] { queue.io.stop(); });
}

}  // namespace quenzal
