// See fake_event_tap.hpp.
#include "platform/input/fake_event_tap.hpp"

#include <algorithm>
#include <chrono>

namespace hvx::platform::input {

struct fake_tap_source::tap : event_tap {
  tap(fake_tap_source& source, std::uint64_t mask, std::function<void(const tap_event&)> callback)
      : source(source), mask(mask), callback(std::move(callback)) {}

  ~tap() override { leave(); }

  void run(const std::function<void()>& ready) override {
    {
      std::lock_guard lock(source.mutex_);
      if (!stopped) source.taps_.push_back(this);
    }
    if (ready) ready();
    std::unique_lock lock(source.mutex_);
    if (stopped) return;
    for (;;) {
      source.changed_.wait(lock, [&] { return stopped || !queue.empty(); });
      if (stopped) break;
      tap_event event = queue.front();
      lock.unlock();
      if ((event.type < 0 || (mask & tap_mask_bit(event.type))) && callback) callback(event);
      lock.lock();
      queue.pop_front();
      source.changed_.notify_all();
    }
    lock.unlock();
    leave();
  }

  void stop() override {
    std::lock_guard lock(source.mutex_);
    stopped = true;
    source.changed_.notify_all();
  }

  void enable() override {
    std::lock_guard lock(source.mutex_);
    ++source.enables_;
  }

  void leave() {
    std::lock_guard lock(source.mutex_);
    auto& taps = source.taps_;
    taps.erase(std::remove(taps.begin(), taps.end(), this), taps.end());
    source.changed_.notify_all();
  }

  fake_tap_source& source;
  std::uint64_t mask;
  std::function<void(const tap_event&)> callback;
  bool stopped = false;
  std::deque<tap_event> queue;
};

fake_tap_source::fake_tap_source() { install_tap_source(this); }

fake_tap_source::~fake_tap_source() { install_tap_source(nullptr); }

std::unique_ptr<event_tap> fake_tap_source::create_tap(std::uint64_t mask,
                                                      std::function<void(const tap_event&)> callback) {
  std::lock_guard lock(mutex_);
  masks_.push_back(mask);
  if (refuse) return nullptr;
  return std::make_unique<tap>(*this, mask, std::move(callback));
}

void fake_tap_source::emit(const tap_event& event) {
  std::lock_guard lock(mutex_);
  for (auto* t : taps_) t->queue.push_back(event);
  changed_.notify_all();
}

bool fake_tap_source::wait_delivered() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
    return std::all_of(taps_.begin(), taps_.end(), [](tap* t) { return t->queue.empty(); });
  });
}

int fake_tap_source::enables() {
  std::lock_guard lock(mutex_);
  return enables_;
}

int fake_tap_source::running() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(taps_.size());
}

std::vector<std::uint64_t> fake_tap_source::masks() {
  std::lock_guard lock(mutex_);
  return masks_;
}

}  // namespace hvx::platform::input
