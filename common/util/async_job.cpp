// Timer jobs on Boost.Asio: the ticks of one job run on its strand, the
// function on the pool beside them; see async_job.h.
#include "common/util/async_job.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "common/util/guarded_call.h"
#include "common/util/log.h"

namespace hvx::util {
namespace {

constexpr size_t pool_threads = 4;
// Delays beyond this are treated as "never" so that the clock cannot overflow.
constexpr uint64_t max_delay_ms = 100ULL * 365 * 24 * 3600 * 1000;

// Never destroyed: timers of jobs still alive at exit must not outlive their pool.
boost::asio::thread_pool& job_pool() {
  static auto* pool = new boost::asio::thread_pool(pool_threads);
  return *pool;
}

}  // namespace

struct async_job::state : std::enable_shared_from_this<async_job::state> {
  using strand_type = boost::asio::strand<boost::asio::thread_pool::executor_type>;

  explicit state(std::function<void()> fn) : function(std::move(fn)) {}

  void arm(uint64_t delay_ms) {
    timer->expires_after(std::chrono::milliseconds(std::min(delay_ms, max_delay_ms)));
    timer->async_wait([self = shared_from_this(), gen = generation](const boost::system::error_code& ec) {
      if (!ec) self->tick(gen);
    });
  }

  void tick(uint64_t gen) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!pending || gen != generation) return;
    if (period != 0 && period != no_repetition) {
      arm(period);
    } else {
      pending = false;
    }
    {
      std::lock_guard<std::mutex> group_lock(group_mutex);
      ++running;
    }
    boost::asio::post(job_pool(), [self = shared_from_this()] { self->run(); });
  }

  void run() {
    guarded_call(function, "async_job");
    std::lock_guard<std::mutex> group_lock(group_mutex);
    if (--running == 0) group_done.notify_all();
  }

  std::function<void()> function;
  std::mutex mutex;  // guards everything below but the group
  std::optional<strand_type> strand;
  std::optional<boost::asio::steady_timer> timer;
  bool pending = false;
  uint64_t generation = 0;  // ticks of an older schedule do nothing
  uint64_t period = no_repetition;

  std::mutex group_mutex;
  std::condition_variable group_done;
  int running = 0;
};

async_job::async_job(std::function<void()> function) : state_(std::make_shared<state>(std::move(function))) {}

std::unique_ptr<async_job> async_job::create(std::function<void()> function) {
  return std::unique_ptr<async_job>(new async_job(std::move(function)));
}

async_job::~async_job() { cancel(); }

void async_job::start(uint64_t delay_ms, uint64_t period_ms) {
  if (!state_->function) {
    log_error("async_job created with null function. Start request ignored.\n");
    return;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  try {
    if (!state_->strand) state_->strand.emplace(boost::asio::make_strand(job_pool().get_executor()));
    if (!state_->timer) state_->timer.emplace(*state_->strand);
  } catch (const std::exception&) {
    log_error("gcd timer creation failed.\n");
    return;
  }
  if (state_->pending) state_->timer->cancel();
  ++state_->generation;
  state_->pending = true;
  state_->period = period_ms;
  state_->arm(delay_ms);
}

void async_job::cancel() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->pending) {
      state_->timer->cancel();
      state_->pending = false;
    }
    ++state_->generation;
  }
  // A tick either ran to its end under the mutex (its run is counted) or will
  // see the new generation; so waiting for the count is enough.
  std::unique_lock<std::mutex> group_lock(state_->group_mutex);
  state_->group_done.wait(group_lock, [this] { return state_->running == 0; });
}

std::unique_ptr<async_job> start_async_job(std::function<void()> function, std::chrono::milliseconds delay) {
  auto job = async_job::create(std::move(function));
  job->start_once(static_cast<uint64_t>(std::max<int64_t>(0, delay.count())));
  return job;
}

std::unique_ptr<async_job> start_async_job(std::function<void()> function, std::chrono::seconds delay) {
  return start_async_job(std::move(function), std::chrono::duration_cast<std::chrono::milliseconds>(delay));
}

std::unique_ptr<async_job> make_periodic_job(std::function<void()> function, uint64_t period_ms) {
  auto job = async_job::create(std::move(function));
  job->start(period_ms, period_ms);
  return job;
}

}  // namespace hvx::util
