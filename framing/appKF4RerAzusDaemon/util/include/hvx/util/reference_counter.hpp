// A count of outstanding users of an object, so that its owner can wait until none is left;
// each holder counts for the time it lives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace hvx::util {

class reference_holder;

class reference_counter {
 public:
  reference_counter() = default;
  virtual ~reference_counter() = default;
  reference_counter(const reference_counter&) = delete;
  reference_counter& operator=(const reference_counter&) = delete;

  void increment();
  // Throws std::out_of_range "Attempt to decrement past zero." at 0, which stays 0.
  void decrement();
  // Blocks until the count is 0.
  void wait_for_zero();
  // True at once at 0; false at once for a timeout of 0 or less; otherwise one wait of at most
  // timeout_ms, which also ends at the first change of the count, then whether the count is 0.
  bool wait_for_zero(int timeout_ms);
  bool is_zero();
  // Read without the lock.
  bool _is_zero() const;

  // A new holder of this counter.
  std::shared_ptr<hvx::util::reference_holder> reference_holder();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Changed under the mutex; atomic so that _is_zero may read it without.
  std::atomic<std::int32_t> reference_count_{0};
};

class reference_holder {
 public:
  // Counts one more user of the counter until destroyed.
  explicit reference_holder(reference_counter* counter);
  virtual ~reference_holder();
  reference_holder(const reference_holder&) = delete;
  reference_holder& operator=(const reference_holder&) = delete;

  static std::shared_ptr<reference_holder> create_shared(reference_counter* counter);

 private:
  reference_counter* counter_;
};

}  // namespace hvx::util
