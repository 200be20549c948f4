// See fake_log_source.hpp.
#include "platform/log_stream/fake_log_source.hpp"

#include "platform/log_stream/log_predicate.hpp"

#include <algorithm>
#include <chrono>

namespace hvx::platform::log_stream {

// Queues posted events and has one delivery thread hand each to the activated streams whose
// predicate matches. deliver_loop picks the handlers under the source's mutex and calls them with
// it released, so a handler may itself post or change a stream. The streams share the source's
// mutex, records and live list through a reference, so the source has to outlive them. One
// condition variable signals new events, the end and a finished delivery.
struct fake_log_source::stream : live_stream {
  stream(fake_log_source& source, std::size_t index) : source(source), index(index) {}
  ~stream() override { invalidate(); }

  void set_flags(std::uint64_t flags) override {
    std::lock_guard lock(source.mutex_);
    source.records_[index].flags = flags;
  }
  bool set_filter_predicate(const std::string& text) override {
    std::lock_guard lock(source.mutex_);
    source.records_[index].predicate = text;
    // Text that does not parse leaves predicate null, and deliver_loop passes over such a stream;
    // the record keeps the text either way.
    predicate = log_predicate::parse(text);
    return predicate != nullptr;
  }
  void set_event_handler(std::function<void(const log_event&)> h) override {
    std::lock_guard lock(source.mutex_);
    handler = std::move(h);
  }
  void set_invalidation_handler(std::function<void(int)>) override {}
  void set_dropped_event_handler(std::function<void(std::uint64_t)>) override {}
  void activate() override {
    std::lock_guard lock(source.mutex_);
    // A second entry in live_ would deliver each event twice, and an invalidated stream must not
    // come back.
    if (active || source.records_[index].invalidated) return;
    active = true;
    source.records_[index].active = true;
    source.live_.push_back(this);
  }
  void invalidate() override {
    std::unique_lock lock(source.mutex_);
    source.records_[index].invalidated = true;
    auto& live = source.live_;
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    active = false;
    // A handler that runs now finishes before the stream is gone.
    if (source.delivery_.get_id() != std::this_thread::get_id()) {
      // Skipped on the delivery thread: busy_ is cleared there only after the handlers return, so
      // a handler that invalidates its own stream would wait for itself forever.
      source.changed_.wait(lock, [&] { return !source.busy_; });
    }
  }

  fake_log_source& source;
  std::size_t index;
  std::unique_ptr<log_predicate> predicate;
  std::function<void(const log_event&)> handler;
  bool active = false;
};

fake_log_source::fake_log_source() {
  delivery_ = std::thread([this] { deliver_loop(); });
  install(this);
}

fake_log_source::~fake_log_source() {
  install(nullptr);
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    changed_.notify_all();
  }
  delivery_.join();
}

std::unique_ptr<live_stream> fake_log_source::open(open_failure& why, std::string& detail) {
  std::lock_guard lock(mutex_);
  if (failure != open_failure::none) {
    why = failure;
    detail = failure == open_failure::framework_missing ? "The bundle could not be loaded" : "";
    return nullptr;
  }
  records_.push_back(stream_record{});
  // The stream gets an index and not a pointer, since a later push_back may move the records.
  return std::make_unique<stream>(*this, records_.size() - 1);
}

void fake_log_source::post(const log_event& event) {
  std::lock_guard lock(mutex_);
  queue_.push_back(event);
  changed_.notify_all();
}

void fake_log_source::post_message(const std::string& process, const std::string& category,
                                   const std::string& message) {
  log_event event;
  event.process = process;
  event.category = category;
  event.composed_message = message;
  event.date = std::chrono::system_clock::now();
  post(event);
}

bool fake_log_source::flush() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: deliver_loop pops an event before its handlers run, and busy_
  // covers that span. False means ten seconds passed first, as they would when a handler calls
  // this.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return queue_.empty() && !busy_; });
}

std::vector<fake_log_source::stream_record> fake_log_source::streams() {
  std::lock_guard lock(mutex_);
  return records_;
}

void fake_log_source::deliver_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    // Tested before the queue is read, so events still waiting at the end are dropped.
    if (ending_) return;
    log_event const event = queue_.front();
    queue_.pop_front();
    std::vector<std::function<void(const log_event&)>> handlers;
    for (auto* s : live_) {
      if (s->handler && s->predicate && s->predicate->matches(event)) handlers.push_back(s->handler);
    }
    busy_ = true;
    lock.unlock();
    for (auto const& h : handlers) h(event);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace hvx::platform::log_stream
