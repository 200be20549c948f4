// Timer jobs on Boost.Asio: the ticks of every job run on one timer thread, each run of a
// function on a worker thread of its own; see async_job.h.
#include "common/util/async_job.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/util/guarded_call.h"
#include "common/util/log.h"
#include "common/util/main_runloop.h"
#include "common/util/thread_start.h"
#include "platform/files.h"

namespace hvx::util {
namespace {

// Delays beyond this are treated as "never" so that the clock cannot overflow.
constexpr uint64_t max_delay_ms = async_job::longest_delay_ms;
// Far more than the programs ever run at once; a bound only against a runaway.
constexpr size_t max_workers = 256;
// A worker that found nothing to do for this long ends.
constexpr std::chrono::seconds idle_worker_life{30};

boost::asio::io_context& timer_context();

// The runs of job functions. A run never waits for another: when every worker is busy a new
// one starts, so jobs that block for long (scans, recoveries, network waits) hold back
// neither each other nor the timers. Runs may overlap, also runs of one job.
class job_runner {
 public:
  void post(std::function<void()> run) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(run));
    if (waiting() == 0) {
      wake_.notify_one();
      return;
    }
    if (workers_ >= max_workers) {
      if (!cap_reported_) log_warn("async_job: %zu runs at once, further runs wait for a free worker\n", workers_);
      cap_reported_ = true;
      return;
    }
    start_worker();
  }

 private:
  // Under the lock. When the system refuses the thread (a task limit reached), the run waits in
  // the queue for a worker that frees itself or for one that a retry starts: nothing else would
  // take it up once threads can be had again.
  void start_worker() {
    std::string refusal;
    if (start_thread(refusal) || retrying_) return;
    const size_t busy = workers_ - idle_ - starting_;
    log_error("async_job: no thread for a run (%s); %zu %s for a thread beside %zu busy %s\n", refusal.c_str(),
              waiting(), waiting() == 1 ? "run waits" : "runs wait", busy, busy == 1 ? "worker" : "workers");
    retrying_ = true;
    arm_retry();
  }

  // Under the lock; false, with the system's reason, when the thread is refused.
  bool start_thread(std::string& refusal) {
    std::thread worker;
    if (!try_start_thread(worker, [this] { work(); }, &refusal)) return false;
    worker.detach();
    ++workers_;
    ++starting_;
    return true;
  }

  // Queued runs that no idle or starting worker will take.
  size_t waiting() const {
    const size_t taken = idle_ + starting_;
    return queue_.size() > taken ? queue_.size() - taken : 0;
  }

  void arm_retry() {
    auto& context = timer_context();
    if (!retry_timer_) retry_timer_.emplace(context);
    retry_timer_->expires_after(thread_retry_period);
    retry_timer_->async_wait([this](const boost::system::error_code& ec) {
      if (!ec) retry();
    });
  }

  // On the timer thread: as many workers as the waiting runs need, or another try later.
  void retry() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string refusal;
    while (waiting() > 0 && workers_ < max_workers) {
      if (!start_thread(refusal)) {
        arm_retry();
        return;
      }
    }
    retrying_ = false;
    log_info("async_job: threads can be had again; the runs that waited are taken up\n");
  }

  void work() {
    platform::set_current_thread_name("async_job");
    std::unique_lock<std::mutex> lock(mutex_);
    --starting_;
    for (;;) {
      ++idle_;
      const bool has_work = wake_.wait_for(lock, idle_worker_life, [this] { return !queue_.empty(); });
      --idle_;
      if (!has_work) {
        --workers_;
        return;
      }
      std::function<void()> run = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  size_t workers_ = 0;
  size_t idle_ = 0;
  size_t starting_ = 0;  // workers started that have not yet taken the lock
  bool cap_reported_ = false;
  bool retrying_ = false;  // a retry is armed for runs that found no thread
  std::optional<boost::asio::steady_timer> retry_timer_;
};

// The timers of all jobs, on one thread; a tick only hands the run to the runner. The thread is
// started by the first caller that needs a timer. While the system refuses it (a task limit
// reached), the timers armed meanwhile wait in the context, and the start is tried again by every
// later caller that needs a timer and, every retry period, by the program's main run loop where
// it runs one: so the ticks and retries that wait get the thread once threads can be had, though
// nothing else asks for a timer. Once the thread runs, what waited ticks, at once when due.
class timer_service {
 public:
  timer_service() : guard_(io_.get_executor()) {}
  boost::asio::io_context& context() { return io_; }

  // Starts the timer thread unless it runs; never throws.
  void ensure_running() noexcept {
    if (running_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_.load(std::memory_order_relaxed)) return;
    std::string refusal;
    const bool started = try_start_thread(
        thread_,
        [this] {
          platform::set_current_thread_name("async_timers");
          io_.run();
        },
        &refusal);
    if (!started) {
      if (!refused_) {
        log_error("async_job: no thread for the timers (%s); their ticks and retries wait for one\n",
                  refusal.c_str());
      }
      refused_ = true;
      ask_from_main_loop();
      return;
    }
    running_.store(true, std::memory_order_release);
    if (refused_) log_info("async_job: the timers have their thread; the ticks and retries that waited are taken up\n");
    refused_ = false;
  }

 private:
  // Under mutex_: the main run loop, if the program runs one, tries the start again a retry
  // period from now (and then again, while it is refused). The loop needs no thread of its own.
  void ask_from_main_loop() noexcept {
    if (main_loop_asks_) return;
    try {
      main_loop_asks_ = main_runloop::post_to_instance([this] { arm_main_loop_ask(); });
    } catch (const std::exception&) {
      // No memory for the request: the next caller that needs a timer asks again.
    }
  }

  // On the main thread.
  void arm_main_loop_ask() {
    try {
      if (auto* loop = main_runloop::instance()) {
        auto timer = std::make_shared<boost::asio::steady_timer>(loop->context(), thread_retry_period);
        timer->async_wait([this, timer](const boost::system::error_code& ec) {
          if (ec) return;
          main_loop_asked();
          ensure_running();
        });
        return;
      }
    } catch (const std::exception&) {
    }
    // No loop to ask from after all: the next caller that needs a timer asks.
    main_loop_asked();
  }

  void main_loop_asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    main_loop_asks_ = false;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::mutex mutex_;  // guards the start
  std::atomic<bool> running_{false};
  bool refused_ = false;  // the last start was refused, and said so; under mutex_
  bool main_loop_asks_ = false;  // the main run loop has a try of the start to make; under mutex_
  std::thread thread_;
};

// Never destroyed: timers and runs of jobs still alive at exit must not outlive them.
job_runner& runner() {
  static auto* instance = new job_runner();
  return *instance;
}

timer_service& timers() {
  static auto* instance = new timer_service();
  return *instance;
}

// The context of the timers, its thread started (or asked for again) for the caller's timer.
boost::asio::io_context& timer_context() {
  auto& service = timers();
  service.ensure_running();
  return service.context();
}

}  // namespace

void run_on_worker(std::function<void()> function) {
  if (!function) return;
  runner().post([function = std::move(function)] { guarded_call(function, "async_job"); });
}

struct async_job::state : std::enable_shared_from_this<async_job::state> {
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
    runner().post([self = shared_from_this()] { self->run(); });
  }

  void run() {
    guarded_call(function, "async_job");
    std::lock_guard<std::mutex> group_lock(group_mutex);
    if (--running == 0) group_done.notify_all();
  }

  std::function<void()> function;
  std::mutex mutex;  // guards everything below but the group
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
    // Asked at every start: the timers' thread may have been refused so far.
    auto& context = timer_context();
    if (!state_->timer) state_->timer.emplace(context);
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

struct timer_retry::state : std::enable_shared_from_this<timer_retry::state> {
  state(std::chrono::milliseconds every, std::function<bool()> fn) : period(every), attempt(std::move(fn)) {}

  // Under the mutex.
  void arm() {
    timer->expires_after(period);
    timer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->tick();
    });
  }

  // On the timer thread; the attempt runs under the mutex, so that once the owner has set
  // stopped none runs any more.
  void tick() {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return;
    bool done = false;
    try {
      done = attempt();
    } catch (const std::exception& e) {
      log_error("timer_retry: the attempt failed: %s\n", e.what());
    } catch (...) {
      log_error("timer_retry: the attempt failed\n");
    }
    if (!done) arm();
  }

  const std::chrono::milliseconds period;
  const std::function<bool()> attempt;
  std::mutex mutex;
  bool stopped = false;
  std::optional<boost::asio::steady_timer> timer;
};

timer_retry::timer_retry(std::chrono::milliseconds period, std::function<bool()> attempt)
    : state_(std::make_shared<state>(period, std::move(attempt))) {
  // Without the mutex: the state is the constructor's alone until it is armed, and an owner may
  // make its retry under the lock that its attempt takes, which a tick takes inside the mutex.
  try {
    // Without the timers' thread the retry waits for it, armed: the next caller that needs a
    // timer asks for the thread again.
    state_->timer.emplace(timer_context());
  } catch (const std::exception& e) {
    log_error("timer_retry: no timer for the retry: %s\n", e.what());
    state_->stopped = true;
    return;
  }
  state_->arm();
}

timer_retry::~timer_retry() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stopped = true;
  if (state_->timer) state_->timer->cancel();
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
