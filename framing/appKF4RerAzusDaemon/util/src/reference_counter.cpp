// The counter of outstanding users and its holders.
#include "hvx/util/reference_counter.hpp"

#include <chrono>
#include <stdexcept>

namespace hvx::util {

// Counts outstanding users under one mutex and lets threads sleep until none are left. A change to
// the count is made under the lock and then wakes the waiters, which look at the count again. A
// holder ties one count to its own lifetime, through its constructor and destructor, so the
// counter must outlive its holders.
void reference_counter::increment() {
  std::lock_guard lock(mutex_);
  ++reference_count_;
  changed_.notify_all();
}

void reference_counter::decrement() {
  std::lock_guard lock(mutex_);
  // Tested before the subtraction, so a surplus decrement throws and leaves the count at zero.
  if (reference_count_ == 0) throw std::out_of_range("Attempt to decrement past zero.");
  --reference_count_;
  changed_.notify_all();
}

void reference_counter::wait_for_zero() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return reference_count_ == 0; });
}

bool reference_counter::wait_for_zero(int timeout_ms) {
  std::unique_lock lock(mutex_);
  if (reference_count_ == 0) return true;
  // The count is looked at first, so a zero or negative timeout makes this a plain poll that never
  // sleeps.
  if (timeout_ms <= 0) return false;
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms));
  return reference_count_ == 0;
}

bool reference_counter::is_zero() {
  std::lock_guard lock(mutex_);
  return reference_count_ == 0;
}

// Takes no lock, so it also works where mutex_ is already held; the relaxed load orders no other
// memory.
bool reference_counter::_is_zero() const { return reference_count_.load(std::memory_order_relaxed) == 0; }

std::shared_ptr<hvx::util::reference_holder> reference_counter::reference_holder() {
  return hvx::util::reference_holder::create_shared(this);
}

reference_holder::reference_holder(reference_counter* counter) : counter_(counter) { counter_->increment(); }

// Every holder counted itself in, so the count is above zero here.
reference_holder::~reference_holder() { counter_->decrement(); }

std::shared_ptr<reference_holder> reference_holder::create_shared(reference_counter* counter) {
  return std::make_shared<reference_holder>(counter);
}

}  // namespace hvx::util
