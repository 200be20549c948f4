// The updaters' scaled clock over a real features file.
#include "common/util/fwu_clock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/paths.h"

namespace {

using namespace std::chrono_literals;
namespace clock = hvx::fwu::clock;
using hvx::testing::write_file;

class fwu_clock_test : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    clock::reset_for_testing();
  }
  void TearDown() override {
    clock::reset_for_testing();
    hvx::features::release();
    cadro_root_test::TearDown();
  }
  void write_features(const std::string& text) { write_file(hvx::util::paths::features_file(), text); }
};

TEST_F(fwu_clock_test, two_percent_makes_ten_seconds_two_hundred_milliseconds) {
  write_features("detailed_logging_enabled = yes\nfwu_time_percent = 2\n");
  EXPECT_EQ(clock::percent(), 2);
  EXPECT_EQ(clock::scaled(10s), 200ms);
  EXPECT_EQ(clock::scaled(1500ms), 30ms);
}

TEST_F(fwu_clock_test, without_the_flag_or_the_file_time_runs_at_full_length) {
  EXPECT_EQ(clock::percent(), 100);
  EXPECT_EQ(clock::scaled(10s), 10s);
  clock::reset_for_testing();
  write_features("local_update_enabled=true\n");
  EXPECT_EQ(clock::percent(), 100);
}

TEST_F(fwu_clock_test, values_that_are_no_positive_integer_fall_back_to_one_hundred) {
  for (const char* line : {"fwu_time_percent = 0", "fwu_time_percent = -5", "fwu_time_percent = abc",
                           "fwu_time_percent = \"5\"", "fwu_time_percent = 2.5",
                           "fwu_time_percent = 99999999999", "fwu_time_percent = true"}) {
    SCOPED_TRACE(line);
    clock::reset_for_testing();
    write_features(std::string(line) + "\n");
    EXPECT_EQ(clock::percent(), 100);
    EXPECT_EQ(clock::scaled(10s), 10s);
  }
}

TEST_F(fwu_clock_test, the_file_is_read_once_until_reset) {
  write_features("fwu_time_percent = 3\n");
  EXPECT_EQ(clock::percent(), 3);
  write_features("fwu_time_percent = 7\n");
  EXPECT_EQ(clock::percent(), 3);
  clock::reset_for_testing();
  EXPECT_EQ(clock::percent(), 7);
}

TEST_F(fwu_clock_test, a_program_that_read_its_flags_shares_them) {
  write_features("fwu_time_percent = 4\n");
  hvx::features::create();
  write_features("fwu_time_percent = 9\n");  // the program's flags were read before
  EXPECT_EQ(clock::percent(), 4);
}

TEST_F(fwu_clock_test, the_test_seam_sets_the_scale_and_refuses_no_positive_value) {
  clock::set_percent_for_testing(5);
  EXPECT_EQ(clock::scaled(1min), 3s);
  clock::set_percent_for_testing(0);
  EXPECT_EQ(clock::percent(), 100);
}

TEST_F(fwu_clock_test, spans_too_long_to_scale_stay_the_longest) {
  clock::set_percent_for_testing(250);
  EXPECT_EQ(clock::scaled(10s), 25s);
  EXPECT_EQ(clock::scaled(clock::duration::max()), clock::duration::max());
  EXPECT_EQ(clock::deadline_after(clock::duration::max()), clock::time_point::max());
}

TEST_F(fwu_clock_test, deadlines_and_asio_timers_end_after_the_scaled_span) {
  clock::set_percent_for_testing(1);
  const auto before = clock::now();
  const auto deadline = clock::deadline_after(10s);
  boost::asio::io_context io;
  boost::asio::steady_timer timer(io);
  clock::expires_after(timer, 10s);
  const auto after = clock::now();
  EXPECT_GE(deadline, before + 100ms);
  EXPECT_LE(deadline, after + 100ms);
  EXPECT_GE(timer.expiry(), before + 100ms);
  EXPECT_LE(timer.expiry(), after + 100ms);
  EXPECT_LE(clock::remaining(deadline), 100ms);
  EXPECT_EQ(clock::remaining(before), clock::duration::zero());
  EXPECT_TRUE(clock::expired(before));
}

TEST_F(fwu_clock_test, sleeps_and_condition_waits_take_the_scaled_time) {
  clock::set_percent_for_testing(1);
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;

  auto start = clock::now();
  clock::sleep_for(10s);
  auto slept = clock::now() - start;
  EXPECT_GE(slept, 100ms);
  EXPECT_LT(slept, 5s);  // far below the unscaled ten seconds

  std::unique_lock<std::mutex> lock(mutex);
  start = clock::now();
  EXPECT_FALSE(clock::wait_for(cv, lock, 10s, [&] { return ready; }));
  auto waited = clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 5s);

  std::thread notifier([&] {
    std::lock_guard<std::mutex> guard(mutex);
    ready = true;
    cv.notify_all();
  });
  EXPECT_TRUE(clock::wait_until(cv, lock, clock::deadline_after(1h), [&] { return ready; }));
  lock.unlock();
  notifier.join();
}

}  // namespace
