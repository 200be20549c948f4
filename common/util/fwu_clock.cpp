// See fwu_clock.h.
#include "common/util/fwu_clock.h"

#include <atomic>
#include <limits>
#include <thread>

#include "common/util/features.h"
#include "common/util/log.h"

namespace hvx::fwu::clock {
namespace {

constexpr const char* percent_flag = "fwu_time_percent";

// 0 until the features file has been read (or a test has set a value).
std::atomic<int> cached_percent{0};

int checked(int value) { return value >= 1 ? value : default_percent; }

int read_percent() {
  int value = default_percent;
  try {
    // A program that has read its flags shares them; any other reads the file.
    if (const features* flags = features::instance()) {
      value = flags->get_int(percent_flag, default_percent);
    } else {
      value = features().get_int(percent_flag, default_percent);
    }
  } catch (const std::exception& e) {
    util::log_error("Reading %s failed: %s\n", percent_flag, e.what());
    return default_percent;
  }
  if (value < 1) {
    util::log_error("%s = %d is no positive percent; time runs at 100 %%\n", percent_flag, value);
    return default_percent;
  }
  return value;
}

}  // namespace

int percent() {
  int value = cached_percent.load(std::memory_order_acquire);
  if (value != 0) return value;
  value = read_percent();
  // Two first users read the same file; the first one's value stays.
  int expected = 0;
  if (!cached_percent.compare_exchange_strong(expected, value)) return expected;
  return value;
}

void set_percent_for_testing(int value) { cached_percent.store(checked(value)); }

void reset_for_testing() { cached_percent.store(0); }

duration scaled(duration d) {
  const int p = percent();
  if (p == default_percent) return d;
  using rep = duration::rep;
  const rep count = d.count();
  const rep limit = std::numeric_limits<rep>::max() / p;
  if (count > limit) return duration::max();
  if (count < -limit) return duration::min();
  return duration(count * p / default_percent);
}

time_point deadline_after(duration d) {
  const time_point start = now();
  const duration span = scaled(d);
  if (span <= duration::zero()) return start;  // already due
  if (span > time_point::max() - start) return time_point::max();
  return start + span;
}

duration remaining(time_point deadline) {
  const time_point t = now();
  return deadline > t ? deadline - t : duration::zero();
}

void sleep_for(duration d) {
  const duration span = scaled(d);
  if (span > duration::zero()) std::this_thread::sleep_for(span);
}

}  // namespace hvx::fwu::clock
