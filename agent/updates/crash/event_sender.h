// The sender of crash events: each queued event's folder becomes one envelope posted to
// the crash-report service of the event's project; an event counts as sent only when the
// service answers with its id. Events that are not sent stay queued and are tried again on
// the next pass, 300 s later.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/updates/networking/uploader.h"
#include "common/util/thread_retry.h"

namespace hvx::sentry {

struct queued_event {
  std::string event_id;
  std::string project_name;
};

// The sender's waits; tests shorten them.
struct sender_timing {
  std::chrono::milliseconds pass_period{300000};  // between two passes over events left behind
  hvx::uploader::limits upload;
};

class event_sender {
 public:
  using done_function = std::function<void(const queued_event&)>;
  using timing = sender_timing;

  // done is called, on the worker, for every event the sender is finished with.
  explicit event_sender(done_function done, timing waits = timing{});
  // Ends the worker after the event it is sending.
  ~event_sender();
  event_sender(const event_sender&) = delete;
  event_sender& operator=(const event_sender&) = delete;

  // Adds the events behind the queued ones and starts a new worker.
  void enqueue(const std::vector<queued_event>& events);

 private:
  void worker_loop(std::shared_future<void> wake);
  // True when the queue is empty afterwards.
  bool send_pass();
  bool send_event(const queued_event& event, const std::string& base_url, const std::string& ingest_host);
  void wake_worker();
  // With the mutex held: false, with the system's reason, when the worker's thread is refused.
  bool start_locked(std::string& refusal);

  done_function done_;
  timing waits_;
  std::list<queued_event> queue_;
  std::atomic<bool> finished_{true};
  std::atomic<bool> closing_{false};
  std::thread worker_;
  std::mutex mutex_;
  std::promise<void> wake_;
  std::shared_future<void> wake_future_;  // the worker's side of wake_
  bool wake_fired_ = false;
  // Tries the worker's start again while the system refuses its thread.
  std::unique_ptr<hvx::util::thread_start_retry> start_;
};

}  // namespace hvx::sentry
