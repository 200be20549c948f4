// The io_context scheduler.
#include "detection/scheduler.hpp"

#include <map>
#include <memory>

#include <boost/asio.hpp>

#include "common/util/guarded_call.h"
#include "common/util/main_runloop.h"

namespace device_detection {
namespace {

// Runs detection's tasks and timers on an io_context. The map owns each timer while the wait
// handlers hold only weak references, so erasing an entry ends its timer. The map has no lock, so
// timers must be started and cancelled on the thread that runs the context.
class io_context_scheduler final : public scheduler {
 public:
  explicit io_context_scheduler(boost::asio::io_context& io) : m_io(io) {}
  ~io_context_scheduler() override {
    for (auto& [id, timer] : m_timers) timer->cancel();
  }

  // The tasks and timers run on the main run loop: whatever one throws stops at its handler,
  // logged, and the loop goes on.
  void post(std::function<void()> task) override {
    boost::asio::post(m_io, [task = std::move(task)] { hvx::util::guarded_call(task, "detection"); });
  }

  timer_id start_timer(std::chrono::milliseconds delay, std::function<void()> task, bool repeat) override {
    timer_id id = m_next++;
    auto timer = std::make_shared<boost::asio::steady_timer>(m_io);
    m_timers[id] = timer;
    arm(id, timer, delay, std::make_shared<std::function<void()>>(std::move(task)), repeat);
    return id;
  }

  void cancel_timer(timer_id id) override {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    // Cancelling does not recall a handler that is already queued with success; erasing the entry
    // is what stops that one.
    it->second->cancel();
    m_timers.erase(it);
  }

  bool on_scheduler_thread() const override { return m_io.get_executor().running_in_this_thread(); }

 private:
  void arm(timer_id id, std::shared_ptr<boost::asio::steady_timer> timer, std::chrono::milliseconds delay,
           std::shared_ptr<std::function<void()>> task, bool repeat) {
    timer->expires_after(delay);
    std::weak_ptr<boost::asio::steady_timer> weak = timer;
    timer->async_wait([this, id, weak, delay, task, repeat](boost::system::error_code ec) {
      auto alive = weak.lock();
      // The order matters: once the scheduler is destroyed the weak reference is empty, and the
      // test ends before it touches the map through this.
      if (ec || !alive || !m_timers.count(id)) return;
      // Re-arming or erasing comes before the task runs, so a repeating task can cancel its own
      // timer, and a single-shot id is already gone when its task starts.
      if (repeat)
        arm(id, alive, delay, task, true);
      else
        m_timers.erase(id);
      hvx::util::guarded_call(*task, "detection timer");
    });
  }

  boost::asio::io_context& m_io;
  timer_id m_next = 1;
  std::map<timer_id, std::shared_ptr<boost::asio::steady_timer>> m_timers;
};

}  // namespace

std::unique_ptr<scheduler> make_io_context_scheduler(boost::asio::io_context& io) {
  return std::make_unique<io_context_scheduler>(io);
}

std::unique_ptr<scheduler> make_main_runloop_scheduler() {
  auto* loop = hvx::util::main_runloop::instance();
  // Callers must be ready for a null scheduler when there is no main run loop.
  if (!loop) return nullptr;
  return make_io_context_scheduler(loop->context());
}

}  // namespace device_detection
