// The progress reporter: what reaches the framework's callback, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/util/fwu_clock.h"
#include "fwupdaters/rerazu/catalog.h"

namespace hvx {
namespace {

class seen_values {
 public:
  void add(int v) {
    std::lock_guard lock(m_mutex);
    m_values.push_back(v);
    m_changed.notify_all();
  }
  // Waits until `count` values arrived; the values so far.
  std::vector<int> wait_for(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_values.size() >= count; });
    return m_values;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_values;
};

TEST(ProgressReporter, HandsZeroFirstThenChangesAndRepeatsAnUnchangedValue) {
  fwu::clock::set_percent_for_testing(5);  // the 2-second repeat lasts 100 ms
  seen_values seen;
  {
    progress_reporter reporter([&](int v) { seen.add(v); });
    EXPECT_EQ(seen.wait_for(1), (std::vector<int>{0}));
    for (int ignored : {0, -1, -2, 101, 500}) reporter.set_progress(ignored);
    reporter.set_progress(40);
    const auto values = seen.wait_for(4);
    EXPECT_EQ(values[0], 0);
    auto first_40 = std::find(values.begin(), values.end(), 40);
    ASSERT_NE(first_40, values.end());
    for (auto it = values.begin(); it != first_40; ++it) EXPECT_EQ(*it, 0);
    for (auto it = first_40; it != values.end(); ++it) EXPECT_EQ(*it, 40);
  }
  fwu::clock::reset_for_testing();
}

TEST(ProgressReporter, ZeroComesFirstAndTheLastValueBeforeTheEndIsNotLost) {
  for (int round = 0; round < 20; ++round) {
    std::vector<int> values;
    std::mutex mutex;
    {
      progress_reporter reporter([&](int v) {
        std::lock_guard lock(mutex);
        values.push_back(v);
      });
      reporter.set_progress(30);
      reporter.set_progress(100);
    }
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0) << round;
    EXPECT_EQ(values.back(), 100) << round;
  }
}

}  // namespace
}  // namespace hvx
