// The downloader; see downloader.h.
#include "agent/updates/networking/downloader.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/updates/networking/curl_support.h"
#include "agent/updates/networking/proxy_resolution.h"
#include "common/util/async_job.h"
#include "common/util/log.h"
#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"
#include "platform/files.h"

namespace hvx::networking {

namespace {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

constexpr int max_retries = 3;

using clock_type = std::chrono::steady_clock;

class download_job {
 public:
  // The job's time bound counts from here, its arrival: a job that waits its turn spends it too.
  download_job(downloader::config config, const downloader::timing& timing)
      : config_(std::move(config)), timing_(timing), deadline_(clock_type::now() + config_.max_time) {}
  virtual ~download_job() = default;

  virtual void run() = 0;
  // Discards what the body sink received, before a new try.
  virtual void reset_output() = 0;
  // Writes one chunk of the body; the count written.
  virtual size_t write_body(const char* data, size_t size) = 0;

  void abort() {
    {
      std::lock_guard lock(abort_mutex_);
      aborted_ = true;
      // Wakes the transfer's wait, so that the abort ends it at once whatever it is at, not at
      // libcurl's next progress call (about a second apart while nothing moves).
      if (multi_ != nullptr) curl_multi_wakeup(multi_);
    }
    abort_changed_.notify_all();
  }

  // The job ends without a try, as one whose transfer cannot be set up: no thread can be had
  // to run it.
  void end_unstarted() { unstarted_ = true; }

  bool bounded() const { return config_.max_time.count() > 0; }
  clock_type::time_point deadline() const { return deadline_; }
  bool out_of_time() const { return bounded() && time_left().count() <= 0; }

 protected:
  int execute_download();
  const std::string& header_text() const { return header_buffer_; }

  downloader::config config_;

 private:
  bool is_aborted() {
    std::lock_guard lock(abort_mutex_);
    return aborted_;
  }
  // Waits before the next try, no longer than the job's time allows; true when aborted meanwhile.
  bool wait_aborted(std::chrono::milliseconds wait) {
    std::unique_lock lock(abort_mutex_);
    auto deadline = clock_type::now() + wait;
    if (bounded() && deadline_ < deadline) deadline = deadline_;
    return abort_changed_.wait_until(lock, deadline, [&] { return aborted_; });
  }
  // What is left of the job's time (bounded jobs only), rounded up: a transfer given it ends no
  // sooner than the bound.
  std::chrono::milliseconds time_left() const {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_type::now());
  }
  void log_out_of_time() const {
    log_error("Download of %s given up: not done within %lld ms\n", config_.url.c_str(),
              static_cast<long long>(config_.max_time.count()));
  }
  void final_progress() {
    if (!config_.progress) return;
    std::lock_guard lock(progress_mutex_);
    config_.progress(now_, total_);
  }
  void set_options(CURL* handle, curl_slist* header_list, const std::string& proxy);
  // One transfer, as curl_easy_perform runs it, on the job's multi handle that an abort wakes.
  CURLcode perform(CURL* handle, CURLM* multi);
  void set_multi(CURLM* multi) {
    std::lock_guard lock(abort_mutex_);
    multi_ = multi;
  }
  // The transfer's own time limit: what is left of the job's, 0 (none) for a job without one.
  long transfer_timeout_ms() const {
    return bounded() ? static_cast<long>(std::max<std::chrono::milliseconds::rep>(time_left().count(), 1)) : 0L;
  }
  void prepare_next_try() {
    header_buffer_.clear();
    reset_output();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* job) {
    return static_cast<download_job*>(job)->write_body(data, size * count);
  }
  static size_t on_header(char* data, size_t size, size_t count, void* job) {
    auto* self = static_cast<download_job*>(job);
    try {
      self->header_buffer_.append(data, size * count);
    } catch (...) {
      log_error("curl callback response_header_writer failed");
      return 0;
    }
    return size * count;
  }
  static int on_progress(void* job, curl_off_t download_total, curl_off_t download_now, curl_off_t, curl_off_t) {
    auto* self = static_cast<download_job*>(job);
    {
      std::lock_guard lock(self->progress_mutex_);
      self->now_ = download_now;
      self->total_ = download_total;
    }
    return self->is_aborted() ? 1 : 0;
  }

  const downloader::timing& timing_;
  bool unstarted_ = false;
  clock_type::time_point deadline_;  // of a job with a time bound, from its arrival
  std::mutex abort_mutex_;
  std::condition_variable abort_changed_;
  bool aborted_ = false;
  CURLM* multi_ = nullptr;  // the job's transfer while it has one; under the abort lock
  std::string header_buffer_;
  uint32_t wait_index_ = 0;
  int32_t retries_ = 0;
  std::mutex progress_mutex_;
  long long now_ = 0;
  long long total_ = 0;
  proxy_list proxies_;
};

void warn_refused(CURLoption option, CURLcode code) {
  log_warn("Failed to set option %d for a curl easy handle. Error code: %d\n", static_cast<int>(option),
           static_cast<int>(code));
}

template <class Value>
void set(CURL* handle, CURLoption option, Value value) {
  CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) warn_refused(option, code);
}

void download_job::set_options(CURL* handle, curl_slist* header_list, const std::string& proxy) {
  set(handle, CURLOPT_URL, config_.url.c_str());
  // An empty proxy also clears one an earlier try set, and keeps libcurl
  // from taking one from the environment.
  set(handle, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty()) log_info("Using proxy: %s\n", proxy.c_str());
  if (!config_.body.empty()) {
    set(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(config_.body.size()));
    set(handle, CURLOPT_POSTFIELDS, config_.body.data());
  }
  set(handle, CURLOPT_XFERINFOFUNCTION, &download_job::on_progress);
  set(handle, CURLOPT_XFERINFODATA, this);
  set(handle, CURLOPT_NOPROGRESS, 0L);
  set(handle, CURLOPT_LOW_SPEED_TIME, timing_.low_speed_time_s);
  set(handle, CURLOPT_LOW_SPEED_LIMIT, timing_.low_speed_limit);
  set(handle, CURLOPT_WRITEFUNCTION, &download_job::on_body);
  set(handle, CURLOPT_WRITEDATA, this);
  set(handle, CURLOPT_CONNECTTIMEOUT_MS, timing_.connect_timeout_ms);
  set(handle, CURLOPT_TIMEOUT_MS, transfer_timeout_ms());
  set(handle, CURLOPT_RANGE, static_cast<const char*>(nullptr));
  if (header_list != nullptr) set(handle, CURLOPT_HTTPHEADER, header_list);
  set(handle, CURLOPT_HEADERFUNCTION, &download_job::on_header);
  set(handle, CURLOPT_HEADERDATA, this);
}

// What a libcurl failure means for the job: its result code and whether it may be retried.
std::pair<int, bool> classify(CURLcode code) {
  switch (code) {
    case CURLE_FAILED_INIT: return {downloader::init_failed, true};
    case CURLE_COULDNT_CONNECT: return {downloader::connect_failed, true};
    case CURLE_PARTIAL_FILE: return {downloader::partial_file, false};
    case CURLE_WRITE_ERROR: return {downloader::write_failed, false};
    case CURLE_OPERATION_TIMEDOUT: return {downloader::timed_out, true};
    case CURLE_ABORTED_BY_CALLBACK: return {downloader::aborted, false};
    default: return {downloader::transfer_failed, true};
  }
}

int download_job::execute_download() {
  if (is_aborted()) return downloader::aborted;
  if (unstarted_) {
    log_error("Download of %s failed with %d\n", config_.url.c_str(), downloader::init_failed);
    return downloader::init_failed;
  }
  // Its time went while it waited its turn: it is answered without a try.
  if (out_of_time()) {
    log_out_of_time();
    log_error("Download of %s failed with %d\n", config_.url.c_str(), downloader::timed_out);
    return downloader::timed_out;
  }
  // A request without an address (a manifest's where no update service is deployed) is never
  // sent: every try would fail the same way, after the waits between them.
  if (config_.url.empty()) {
    log_error("Download failed with %d: the request names no address\n", downloader::transfer_failed);
    return downloader::transfer_failed;
  }
  CURL* handle = curl_easy_init();
  CURLM* multi = handle != nullptr ? curl_multi_init() : nullptr;
  if (multi == nullptr) {
    log_warn("Downloader: Unable to initialize curl %s\n", config_.url.c_str());
    if (handle != nullptr) curl_easy_cleanup(handle);
    return downloader::init_failed;
  }
  set_multi(multi);
  curl_slist* header_list = nullptr;
  for (const auto& line : config_.headers) {
    curl_slist* grown = curl_slist_append(header_list, line.c_str());
    if (grown == nullptr) break;
    header_list = grown;
  }
  // Once per handle: nothing but HTTP(S), no signals from resolver time-outs
  // in a threaded program, no proxy exceptions from the environment, no wait
  // for a name lookup still running when the transfer is given up (its thread
  // ends by itself), and the process's certificate store.
  set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  set(handle, CURLOPT_NOSIGNAL, 1L);
  set(handle, CURLOPT_NOPROXY, "");
  set(handle, CURLOPT_QUICK_EXIT, 1L);
  if (CURLcode code = detail::use_shared_trust(handle); code != CURLE_OK) warn_refused(CURLOPT_SSL_CTX_FUNCTION, code);

  proxies_ = resolve_proxies(config_.url, [](const std::string& message) {
    log_error("SystemProxySettings: %s\n", message.c_str());
  });
  size_t current = 0;
  int result = 0;
  for (;;) {
    // Reached after a wait between tries or a proxy's failure: a job whose time is up tries no more.
    if (out_of_time()) {
      log_out_of_time();
      result = downloader::timed_out;
      log_error("Download of %s failed with %d\n", config_.url.c_str(), result);
      final_progress();
      break;
    }
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Downloader: job url (%s)\n", config_.url.c_str());
    set_options(handle, header_list, current < proxies_.size() ? proxies_[current] : std::string());
    CURLcode code;
    {
      auto ticks = hvx::util::make_periodic_job(
          [this] {
            if (!config_.progress) return;
            std::lock_guard lock(progress_mutex_);
            config_.progress(now_, total_);
          },
          timing_.progress_period_ms);
      code = perform(handle, multi);
    }  // the timer stops here; a running tick is waited for

    if (code != CURLE_OK) {
      log_warn("CURL failure [%s] error [%d] attempt [%d]\n", config_.url.c_str(), static_cast<int>(code),
               retries_ + 1);
      bool retry = false;
      if (is_aborted()) {
        log_info("Aborting job [%d]\n", static_cast<int>(code));
        result = downloader::aborted;
      } else if (out_of_time()) {
        // The transfer was stopped at the job's bound (or failed just as it came).
        log_out_of_time();
        result = downloader::timed_out;
      } else {
        std::tie(result, retry) = classify(code);
        if (retry && retries_ >= max_retries) {
          result = downloader::no_more_attempts;
          retry = false;
        }
      }
      if (retry) {
        if (current + 1 < proxies_.size()) {
          ++current;
          prepare_next_try();
          continue;
        }
        current = 0;
        if (wait_aborted(timing_.retry_waits[wait_index_])) {
          log_info("Job aborted while waiting to retry [%d]\n", result);
          break;
        }
        wait_index_ = std::min<uint32_t>(wait_index_ + 1, 2);
        ++retries_;
        prepare_next_try();
        continue;
      }
      log_error("Download of %s failed with %d\n", config_.url.c_str(), result);
      final_progress();
      break;
    }

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    result = static_cast<int>(status);
    if (status == 200 || status == 206) {
      final_progress();
      break;
    }
    log_warn("Download of %s failed with %ld attempt %d\n", config_.url.c_str(), status, retries_ + 1);
    if (retries_ <= 2 && status != 204 && status != 400 && status != 404) {
      if (wait_aborted(timing_.retry_waits[wait_index_])) {
        log_info("Job aborted while waiting to retry [%d]\n", result);
      } else {
        wait_index_ = std::min<uint32_t>(wait_index_ + 1, 2);
        ++retries_;
        prepare_next_try();
        continue;
      }
    }
    log_error("No more attempts will be made\n");
    final_progress();
    break;
  }
  set_multi(nullptr);
  curl_multi_cleanup(multi);
  curl_slist_free_all(header_list);
  curl_easy_cleanup(handle);
  return result;
}

CURLcode download_job::perform(CURL* handle, CURLM* multi) {
  if (CURLMcode added = curl_multi_add_handle(multi, handle); added != CURLM_OK) {
    return added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  }
  CURLcode code = CURLE_OK;
  for (;;) {
    if (is_aborted()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    CURLMcode step = curl_multi_perform(multi, &running);
    bool done = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        code = message->data.result;
        done = true;
      }
    }
    if (done) break;
    // As curl_easy_perform has it: the multi handle's failures are the transfer's. A transfer
    // that stops running ends with a message, so that none is a failure too.
    if (step == CURLM_OK && running == 0) step = CURLM_INTERNAL_ERROR;
    if (step == CURLM_OK) step = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (step != CURLM_OK) {
      code = step == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
      break;
    }
  }
  curl_multi_remove_handle(multi, handle);
  return code;
}

class file_download_job : public download_job {
 public:
  file_download_job(downloader::config config, const downloader::timing& timing,
                    std::function<void(const downloader::file_download&)> done)
      : download_job(std::move(config), timing), done_(std::move(done)) {}
  ~file_download_job() override { close_file(); }

  void run() override {
    auto file = hvx::platform::create_temp_file("download-");
    if (file.fd < 0) {
      log_error("Downloader: no temporary file for %s: error %d\n", config_.url.c_str(), file.error);
    }
    fd_ = file.fd;
    int code = execute_download();
    close_file();
    done_({code, file.path.string()});
  }

  void reset_output() override {
    if (fd_ < 0) return;
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) close_file();
  }

  size_t write_body(const char* data, size_t size) override {
    if (fd_ < 0) return 0;
    return hvx::platform::write_all(fd_, std::string_view(data, size)) == 0 ? size : 0;
  }

 private:
  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::function<void(const downloader::file_download&)> done_;
  int fd_ = -1;
};

class memory_download_job : public download_job {
 public:
  memory_download_job(downloader::config config, const downloader::timing& timing,
                      std::function<void(downloader::memory_download&)> done)
      : download_job(std::move(config), timing), done_(std::move(done)) {}

  void run() override {
    int code = execute_download();
    if (too_large_) body_.clear();
    // The body moves into the result: a page is held once, not once by the job and once more by
    // its callback.
    downloader::memory_download result{code, header_text(), std::move(body_)};
    body_ = std::string();
    done_(result);
  }
  void reset_output() override { body_.clear(); }
  size_t write_body(const char* data, size_t size) override {
    if (config_.max_size != 0 && size > config_.max_size - body_.size()) {
      if (!too_large_) {
        log_error("Download of %s refused: its answer is larger than %zu bytes\n", config_.url.c_str(),
                  config_.max_size);
      }
      too_large_ = true;
      return 0;
    }
    try {
      body_.append(data, size);
    } catch (...) {
      return 0;
    }
    return size;
  }

 private:
  std::function<void(downloader::memory_download&)> done_;
  std::string body_;
  bool too_large_ = false;
};

void run_guarded(download_job& job) {
  try {
    job.run();
  } catch (const std::exception& e) {
    log_error("Downloader: job ended by an exception: %s\n", e.what());
  } catch (...) {
    log_error("Downloader: job ended by an exception\n");
  }
}

}  // namespace

class downloader::downloader_impl {
  using outcome = hvx::util::thread_start_retry::outcome;

 public:
  explicit downloader_impl(timing waits) : timing_(waits) {}

  // Ends the tries of a refused worker start before anything of the downloader goes.
  ~downloader_impl() {
    std::unique_ptr<hvx::util::thread_start_retry> retry;
    {
      std::lock_guard start_lock(worker_mutex_);
      std::lock_guard lock(mutex_);
      stopping_ = true;
      retry = std::move(worker_retry_);
    }
    retry.reset();  // outside the lock that its attempt takes
    if (worker_.joinable()) worker_.join();
  }

  void queue(std::unique_ptr<download_job> job, bool parallel) {
    if (parallel) {
      queue_parallel(std::move(job));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (worker_live_) return;
    }
    start_worker();
  }

  // Waits until the queue has no runner, unless called from the runner; what is queued then, with
  // no thread to be had for it, runs on this thread.
  void finish_queue() {
    std::unique_lock lock(mutex_);
    if (worker_live_ && runner_ == std::this_thread::get_id()) return;
    worker_idle_.wait(lock, [&] { return !worker_live_; });
    if (jobs_.empty()) return;
    worker_live_ = true;
    runner_ = std::this_thread::get_id();
    run_queue(lock);
  }

  void cancel_all() {
    std::vector<std::thread> lane_threads;
    std::thread timekeeper;
    {
      std::lock_guard lock(mutex_);
      for (auto& job : jobs_) job->abort();
      for (auto& job : waiting_) job->abort();
      // The aborted waiting jobs are the lanes' to end; the timekeeper stops.
      stop_timekeeper_ = true;
      waiting_changed_.notify_all();
      if (timekeeper_.joinable()) timekeeper = std::move(timekeeper_);
      for (auto& lane : lanes_) {
        if (lane.running != nullptr) lane.running->abort();
        // A job's callback that cancels cannot wait for its own lane: it is joined later.
        if (lane.thread.joinable() && lane.thread.get_id() != std::this_thread::get_id()) {
          lane_threads.push_back(std::move(lane.thread));
        }
      }
    }
    // The worker ends each aborted job at once; without one they end here.
    finish_queue();
    // The lanes run the aborted waiting jobs too: each ends at once and is called back.
    for (auto& thread : lane_threads) thread.join();
    join_all(take_finished());
    if (timekeeper.joinable()) {
      std::vector<std::thread> own;
      own.push_back(std::move(timekeeper));
      join_all(std::move(own));  // an expired job's callback that cancels ends its own timekeeper later
    }
    std::lock_guard lock(mutex_);
    stop_timekeeper_ = false;
  }

  const timing& waits() const { return timing_; }

 private:
  void work() {
    hvx::platform::set_current_thread_name("downloader");
    std::unique_lock lock(mutex_);
    runner_ = std::this_thread::get_id();
    run_queue(lock);
  }

  // The runner's loop, mutex_ held and the queue claimed (worker_live_): runs the queued jobs in
  // turn until none is left, then gives the queue up, its last touch of the downloader.
  void run_queue(std::unique_lock<std::mutex>& lock) {
    while (!jobs_.empty()) {
      download_job* head = jobs_.front().get();
      lock.unlock();
      run_guarded(*head);
      lock.lock();
      std::unique_ptr<download_job> finished = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      // Destroyed outside the lock: a callback's captures may own anything.
      finished.reset();
      lock.lock();
    }
    worker_live_ = false;
    runner_ = std::thread::id();
    worker_idle_.notify_all();
  }

  // A worker for the queue unless one runs. Refused, the jobs stay queued and the start is tried
  // again on the jobs' timer; the next job queued asks for the thread at once too.
  void start_worker() {
    std::unique_ptr<hvx::util::thread_start_retry> ended;
    std::lock_guard start_lock(worker_mutex_);
    std::string refusal;
    if (try_worker(refusal) != outcome::refused || worker_retrying_) return;
    worker_retrying_ = true;
    ended = std::move(worker_retry_);  // a retry that ended before: destroyed outside the lock
    worker_retry_ = std::make_unique<hvx::util::thread_start_retry>(
        "the downloader's worker", "its queued downloads", refusal, [this](std::string& refused) {
          std::lock_guard start_lock(worker_mutex_);
          const outcome tried = try_worker(refused);
          if (tried == outcome::refused) return tried;
          worker_retrying_ = false;
          // A worker that a download queued meanwhile got ends the refusal as well.
          return std::exchange(worker_recovered_, false) ? outcome::started : tried;
        });
  }

  // One start of the worker, worker_mutex_ held: started, refused, or unwanted when the queue has
  // a runner already, nothing is queued or the downloader ends.
  outcome try_worker(std::string& refusal) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return outcome::unwanted;
      if (worker_live_ || jobs_.empty()) return outcome::unwanted;
      worker_live_ = true;  // claimed: a job queued meanwhile is the new worker's
      runner_ = std::thread::id();
    }
    // An earlier worker has given the queue up, its last step.
    if (worker_.joinable()) worker_.join();
    if (hvx::util::try_start_thread(worker_, [this] { work(); }, &refusal)) {
      worker_recovered_ = worker_retrying_;
      return outcome::started;
    }
    {
      std::lock_guard lock(mutex_);
      worker_live_ = false;
    }
    // A caller that waits for the queue runs it itself.
    worker_idle_.notify_all();
    return outcome::refused;
  }

  // A worker of the parallel jobs. It takes the waiting jobs in turn until none is left; the
  // entry stays in the list until its thread is joined.
  struct lane {
    std::thread thread;
    download_job* running = nullptr;  // the job it runs now, owned by the lane's thread
    bool done = false;                // set by the thread as its last step
  };

  void queue_parallel(std::unique_ptr<download_job> job) {
    // Threads of lanes that have ended are joined here, at the next start, and by cancel_all.
    auto finished = take_finished();
    bool no_lane = false;
    {
      std::lock_guard lock(mutex_);
      const bool bounded = job->bounded();
      waiting_.push_back(std::move(job));
      const auto live = static_cast<size_t>(
          std::count_if(lanes_.begin(), lanes_.end(), [](const lane& l) { return !l.done; }));
      bool lane_started = false;
      if (live < parallel_lanes) {
        lane& added = lanes_.emplace_back();
        std::string refusal;
        if (hvx::util::try_start_thread(added.thread, [this, &added] { run_lane(added); }, &refusal)) {
          lane_started = true;
        } else {
          lanes_.pop_back();
          // A lane that runs takes the job in its turn; without one it would never run.
          if (live == 0) {
            job = std::move(waiting_.back());
            waiting_.pop_back();
            no_lane = true;
            log_error("Downloader: no thread for a lane (%s); the job is answered as a failed download\n",
                      refusal.c_str());
          } else {
            log_error("Downloader: no thread for another lane (%s); the job waits for one of %zu\n",
                      refusal.c_str(), live);
          }
        }
      }
      // A job with a time bound that waits for a lane is answered when its time is up, not when
      // a lane frees: pages that drip could hold every lane for as long as theirs.
      if (bounded && !no_lane && (!lane_started || waiting_.size() > 1)) keep_time_of_waiting_jobs();
    }
    join_all(std::move(finished));
    if (no_lane) {
      // Answered here, outside the lock, and destroyed there as a finished job is: its
      // callback's captures may own anything.
      job->end_unstarted();
      run_guarded(*job);
      job.reset();
    }
  }

  void run_lane(lane& self) {
    hvx::platform::set_current_thread_name("downloader");
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) {
      std::unique_ptr<download_job> job = std::move(waiting_.front());
      waiting_.pop_front();
      self.running = job.get();
      lock.unlock();
      run_guarded(*job);
      lock.lock();
      self.running = nullptr;
      lock.unlock();
      // Destroyed outside the lock: a callback's captures may own anything.
      job.reset();
      lock.lock();
    }
    self.done = true;  // the entry is not touched by this thread from here on
  }

  // Has the timekeeper watch the waiting jobs' time bounds, starting it when none runs; mutex_
  // held. Without a thread for it a waiting job is still answered as timed out, once a lane takes
  // it.
  void keep_time_of_waiting_jobs() {
    if (timekeeper_live_) {
      waiting_changed_.notify_all();
      return;
    }
    // One that has ended holds the lock no more: it is joined at once.
    if (timekeeper_.joinable()) timekeeper_.join();
    std::string refusal;
    if (hvx::util::try_start_thread(timekeeper_, [this] { keep_time(); }, &refusal)) {
      timekeeper_live_ = true;
    } else {
      log_error("Downloader: no thread to keep the waiting jobs' time (%s); each is answered when a lane takes it\n",
                refusal.c_str());
    }
  }

  // Answers the waiting jobs whose time is up, at their time, until no waiting job has a bound.
  void keep_time() {
    hvx::platform::set_current_thread_name("downloader");
    std::unique_lock lock(mutex_);
    while (!stop_timekeeper_) {
      std::optional<clock_type::time_point> earliest;
      for (const auto& job : waiting_) {
        if (job->bounded() && (!earliest || job->deadline() < *earliest)) earliest = job->deadline();
      }
      if (!earliest) break;
      if (clock_type::now() < *earliest) {
        waiting_changed_.wait_until(lock, *earliest);
        continue;
      }
      std::vector<std::unique_ptr<download_job>> expired;
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if ((*it)->out_of_time()) {
          expired.push_back(std::move(*it));
          it = waiting_.erase(it);
        } else {
          ++it;
        }
      }
      lock.unlock();
      // Each one sees its time gone and answers as timed out without a try; destroyed outside
      // the lock, as a finished job is.
      for (auto& job : expired) {
        run_guarded(*job);
        job.reset();
      }
      lock.lock();
      // A callback that cancelled let this thread go: it is no longer the downloader's timekeeper.
      if (timekeeper_.get_id() != std::this_thread::get_id()) break;
    }
    timekeeper_live_ = false;  // the thread touches nothing of the downloader from here on
  }

  // Removes the entries of ended lanes and hands back their threads to join.
  std::vector<std::thread> take_finished() {
    std::vector<std::thread> threads;
    std::lock_guard lock(mutex_);
    for (auto it = lanes_.begin(); it != lanes_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) threads.push_back(std::move(it->thread));
      it = lanes_.erase(it);
    }
    return threads;
  }

  static void join_all(std::vector<std::thread> threads) {
    for (auto& thread : threads) {
      if (thread.get_id() != std::this_thread::get_id()) {
        thread.join();
      } else {
        thread.detach();  // a job's own callback cancelling: its lane is already ending
      }
    }
  }

  const timing timing_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<download_job>> jobs_;
  std::deque<std::unique_ptr<download_job>> waiting_;  // parallel jobs not yet taken by a lane
  std::list<lane> lanes_;
  // Wakes the timekeeper: a bounded job waits, or cancel_all stops it.
  std::condition_variable waiting_changed_;
  std::thread timekeeper_;
  bool timekeeper_live_ = false;   // its loop runs; under mutex_
  bool stop_timekeeper_ = false;   // set by cancel_all while it joins it; under mutex_
  // The serial queue's runner: its worker thread, or a caller that runs the queue itself.
  bool worker_live_ = false;         // under mutex_
  std::thread::id runner_;           // the thread that runs it, once known; under mutex_
  std::condition_variable worker_idle_;  // the queue has lost its runner
  bool stopping_ = false;            // the downloader ends: no worker starts; under mutex_
  std::mutex worker_mutex_;          // the worker's start, its thread handle and its retry
  std::thread worker_;
  bool worker_retrying_ = false;     // worker_retry_ still tries; under worker_mutex_
  bool worker_recovered_ = false;    // a worker started while it tried; under worker_mutex_
  std::unique_ptr<hvx::util::thread_start_retry> worker_retry_;
};

downloader::downloader() : downloader(timing{}) {}

downloader::downloader(timing waits) : impl_(std::make_unique<downloader_impl>(waits)) {}

downloader::~downloader() { impl_->cancel_all(); }

void downloader::download_to_file(const config& request, std::function<void(const file_download&)> done) {
  impl_->queue(std::make_unique<file_download_job>(request, impl_->waits(), std::move(done)), request.parallel);
}

void downloader::download_to_memory(const config& request, std::function<void(memory_download&)> done) {
  impl_->queue(std::make_unique<memory_download_job>(request, impl_->waits(), std::move(done)), request.parallel);
}

namespace {

// A job of that kind run on the calling thread once the worker has ended.
template <class Job, class Result>
Result run_sync(downloader::downloader_impl& impl, const downloader::config& request, const downloader::timing& waits) {
  Result result;
  // Made first: its time bound counts the wait for the worker too.
  Job job(request, waits, [&](auto& r) { result = std::move(r); });
  impl.finish_queue();
  run_guarded(job);
  return result;
}

}  // namespace

downloader::file_download downloader::download_to_file_sync(const config& request) {
  return run_sync<file_download_job, file_download>(*impl_, request, impl_->waits());
}

downloader::memory_download downloader::download_to_memory_sync(const config& request) {
  return run_sync<memory_download_job, memory_download>(*impl_, request, impl_->waits());
}

void downloader::cancel_all() { impl_->cancel_all(); }

setup::setup() { curl_global_init(CURL_GLOBAL_ALL); }
setup::~setup() { curl_global_cleanup(); }

}  // namespace hvx::networking
