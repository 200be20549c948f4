// See event_sender.h.
#include "agent/updates/crash/event_sender.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <utility>

#include "agent/updates/crash/crash_files.h"
#include "agent/updates/crash/crash_projects.h"
#include "agent/updates/crash/envelope.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/thread_start.h"

namespace hvx::sentry {

namespace {

using hvx::util::log_info;
using hvx::util::log_warn;

}  // namespace

// Sends queued crash events on a worker thread that makes passes over the queue until it is empty
// or the worker is told to stop. enqueue stops and joins the previous worker before it touches
// queue_, so the worker can use the queue without a lock. finished_ and closing_ carry the stop
// request, and the wake promise cuts short the wait between passes. mutex_ guards starting and
// stopping, and the worker's own code does not take it, so joining under it cannot deadlock.
event_sender::event_sender(done_function done, timing waits) : done_(std::move(done)), waits_(waits) {}

event_sender::~event_sender() {
  std::unique_ptr<hvx::util::thread_start_retry> start;
  {
    std::lock_guard guard(mutex_);
    closing_ = true;
    // Moved out under the lock but destroyed after it, since the retry's function locks mutex_
    // itself. closing_ is already set, so a retry that still runs starts nothing.
    start = std::move(start_);
  }
  start.reset();
  std::lock_guard guard(mutex_);
  // finished_ is set before the wake, so the woken loop sees it and ends. If it was already true,
  // no worker is waiting.
  if (!finished_.exchange(true)) wake_worker();
  if (worker_.joinable()) worker_.join();
}

void event_sender::wake_worker() {
  // A promise can be set only once; a second set_value would throw.
  if (wake_fired_) return;
  wake_fired_ = true;
  wake_.set_value();
}

void event_sender::enqueue(const std::vector<queued_event>& events) {
  // A retry of an earlier start goes after the lock: it finds this start's worker and ends.
  std::unique_ptr<hvx::util::thread_start_retry> earlier;
  std::lock_guard guard(mutex_);
  if (closing_) return;
  earlier = std::move(start_);
  if (!finished_.exchange(true)) wake_worker();
  // Blocks until the event being sent is over. The done function runs on this worker, so it must
  // not call enqueue: the thread would be joining itself.
  if (worker_.joinable()) worker_.join();
  queue_.insert(queue_.end(), events.begin(), events.end());
  // Must be cleared before the start, or the new worker would leave its loop at once. The new
  // promise gives that worker a wake that has not fired.
  finished_ = false;
  wake_ = std::promise<void>();
  wake_fired_ = false;
  wake_future_ = wake_.get_future().share();
  std::string refusal;
  if (start_locked(refusal)) return;
  // While the system refuses the thread, the events wait in the queue.
  using outcome = hvx::util::thread_start_retry::outcome;
  start_ = std::make_unique<hvx::util::thread_start_retry>(
      "the crash reports' sender", "the crash reports", refusal, [this](std::string& why) {
        std::lock_guard retry_guard(mutex_);
        // A worker that has ended stays joinable until it is joined, so this also holds back a
        // second start for the same queue.
        if (closing_ || worker_.joinable()) return outcome::unwanted;
        return start_locked(why) ? outcome::started : outcome::refused;
      });
}

bool event_sender::start_locked(std::string& refusal) {
  return hvx::util::try_start_thread(worker_, [this, wake = wake_future_] { worker_loop(wake); }, &refusal);
}

void event_sender::worker_loop(std::shared_future<void> wake) {
  while (!finished_) {
    if (closing_) return;
    if (send_pass()) {
      finished_ = true;
      return;
    }
    wake.wait_for(waits_.pass_period);
  }
}

bool event_sender::send_pass() {
  const auto service = crash_service();
  if (!hvx::uploader::check_connection(service.base_url)) {
    log_warn("[sentry][sender thread] Failed to connect with %s\n", service.base_url.c_str());
    return false;
  }
  log_info("[sentry][sender thread] Preparing to send crash reports\n");
  std::set<std::string> done_ids;
  for (const auto& event : queue_) {
    // True here makes worker_loop return; it does not mean that the queue is empty.
    if (closing_) return true;
    // enqueue is waiting to join. Leaving by break still reaches the removal below, so events
    // already sent are not handed to the next worker.
    if (finished_) break;
    // An event queued twice goes out once.
    if (done_ids.count(event.event_id) != 0) continue;
    const auto folder = hvx::util::paths::crash_events_folder() / event.project_name / event.event_id;
    if (!hvx::util::fs::exists(folder)) {
      log_warn("[sentry][sender thread] Event doesn't exist: %s\n", folder.c_str());
      if (done_) done_(event);
      continue;
    }
    if (!hvx::util::fs::is_directory(folder)) {
      log_warn("[sentry][sender thread] Not a directory: %s\n", folder.c_str());
      if (done_) done_(event);
      continue;
    }
    if (find_project(event.project_name).type == project_type::unknown) {
      log_warn("[sentry][sender thread] Failed to read project name from event: %s\n", folder.c_str());
      if (done_) done_(event);
      done_ids.insert(event.event_id);
      continue;
    }
    if (send_event(event, service.base_url, service.ingest_host)) {
      if (done_) done_(event);
      done_ids.insert(event.event_id);
    }
  }
  // Drops the copies too: with a, b, a queued and only a sent, b alone is left for the next pass.
  queue_.remove_if([&](const queued_event& e) { return done_ids.count(e.event_id) != 0; });
  return queue_.empty();
}

// True when the event is done with: sent, or without a minidump to send.
bool event_sender::send_event(const queued_event& event, const std::string& base_url, const std::string& ingest_host) {
  const auto folder = hvx::util::paths::crash_events_folder() / event.project_name / event.event_id;
  event_files files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (is_minidump(entry.path())) {
      files.minidump = entry.path();
    } else if (is_valid_file(entry.path())) {
      files.attachments.push_back(entry.path());
    }
  }
  if (files.minidump.empty()) {
    log_warn("[sentry][sender thread] no minidump in %s\n", folder.c_str());
    return true;
  }
  log_info("[sentry][sender thread] Preparing to send crash report: %s\n", folder.c_str());
  const auto project = find_project(event.project_name);
  const std::string event_id = folder.filename().string();
  // The envelope is built anew on each attempt, so its timestamp is the time of sending in
  // seconds, not that of the crash.
  const auto request = make_envelope_request(
      project, base_url,
      make_envelope(event_id, project, ingest_host, files, static_cast<std::uint64_t>(std::time(nullptr))));
  hvx::uploader::response answer;
  const bool posted = hvx::uploader::upload(request, answer, waits_.upload);
  const api::response reply(answer.body);
  // A successful post is not enough: a reply that is not a JSON object, or has no text id, yields
  // an empty id and the event stays queued.
  if (posted && reply.valid() && reply.id() == event_id) {
    log_info("[sentry][sender thread] Crash report sent successfully: %s\n", folder.c_str());
    return true;
  }
  log_warn("[sentry][sender thread] Failed to send event %s\n", folder.c_str());
  log_warn("[sentry][sender thread] server_response %s:\n", answer.body.c_str());
  return false;
}

}  // namespace hvx::sentry
