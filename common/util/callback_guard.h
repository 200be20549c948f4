// A stable context handed to system callbacks in place of an object that may
// die first: the guard outlives its owner by at least 600 s and tells a late
// callback that the owner is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

namespace hvx::util {

struct callback_guard {
  // How long a released guard stays valid at least.
  static constexpr std::chrono::seconds lifetime{600};

  // Callbacks lock this and use owner only while it is not null.
  std::mutex mutex;
  void* owner = nullptr;

  static callback_guard* create(void* owner);
  // The owner clears `owner` under `mutex` first, then releases.
  static void release(callback_guard* guard);

  // For tests: the clock the registry reads (null restores the steady clock)
  // and the number of guards not freed yet.
  using clock_function = std::chrono::steady_clock::time_point (*)();
  static void set_clock(clock_function now);
  static size_t registered_count();
};

// Gives the derived object a guard for its whole life. The guard holds this base, not the
// derived object: while this constructor runs T is not built yet and may not be named, so the
// step down to T is taken only by owner_of, when a callback comes, under the guard's mutex.
template <class T>
class enable_context_from_this {
 public:
  callback_guard* context() const { return guard_; }
  // The owner of a guard that an enable_context_from_this<T> made, or null once it is gone. The
  // caller holds the guard's mutex.
  static T* owner_of(const callback_guard* guard) {
    if (guard == nullptr || guard->owner == nullptr) return nullptr;
    return static_cast<T*>(static_cast<enable_context_from_this*>(guard->owner));
  }

 protected:
  enable_context_from_this() : guard_(callback_guard::create(static_cast<enable_context_from_this*>(this))) {}
  ~enable_context_from_this() {
    {
      std::lock_guard<std::mutex> lock(guard_->mutex);
      guard_->owner = nullptr;
    }
    callback_guard::release(guard_);
  }
  enable_context_from_this(const enable_context_from_this&) = delete;
  enable_context_from_this& operator=(const enable_context_from_this&) = delete;

 private:
  callback_guard* guard_;
};

}  // namespace hvx::util
