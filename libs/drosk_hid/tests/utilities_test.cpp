// The library's threading utilities and its log: the bounded mailbox, the message handler, the
// process-wide logger and the timing overrides.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "blocking_queue.hpp"
#include "handler.hpp"
#include "library_logger.hpp"
#include "timings.hpp"
#include "common/testing/cadro_root_test.h"

namespace hvx::drosk {
namespace {

using namespace std::chrono_literals;

TEST(BlockingQueue, TimedPopAndPushAndClose) {
  blocking_queue q;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.pop(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

  for (int i = 0; i < 16; ++i) ASSERT_TRUE(q.push({static_cast<std::uint8_t>(i)}, 0ms));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.push({16}, 100ms));  // full, nobody takes
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(q.pop(0ms), bytes{0});  // oldest first

  // A waiting pop wakes for a push; a push waiting for room wakes for a pop.
  blocking_queue r;
  auto popped = std::async(std::launch::async, [&] { return r.pop(10s); });
  ASSERT_TRUE(r.push({7}, 0ms));
  EXPECT_EQ(popped.get(), bytes{7});

  // Closing ends every wait at once and leaves the entries unreachable.
  blocking_queue c;
  auto waiting = std::async(std::launch::async, [&] { return c.pop(10s); });
  auto other = std::async(std::launch::async, [&] { return c.pop(10s); });
  std::this_thread::sleep_for(20ms);  // let both wait (either way they must end at once)
  start = std::chrono::steady_clock::now();
  c.close();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(other.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(c.push({1}, 0ms));
  q.close();
  EXPECT_FALSE(q.pop(0ms));  // entries left, but closed
}

class recording_callback : public handler_callback {
 public:
  void on_message(const message& m) override {
    std::unique_lock lock(mutex);
    seen.push_back(m.data);
    if (block_first && seen.size() == 1) released.wait(lock, [&] { return release; });
  }
  std::mutex mutex;
  std::condition_variable released;
  bool block_first = false;
  bool release = false;
  std::vector<bytes> seen;
};

TEST(Handler, DeliversInOrderAndANewNoticeReplacesTheWaitingOnes) {
  recording_callback cb;
  cb.block_first = true;
  {
    handler h(&cb);
    h.post(message(1, 0, 0, 0ms, {1}));
    ASSERT_TRUE(hvx::testing::eventually([&] { std::lock_guard l(cb.mutex); return cb.seen.size() == 1; }));
    // While the worker is busy: three notices of type 1 leave only the last; type 2 stays.
    h.post(message(1, 0, 0, 0ms, {2}));
    h.post(message(2, 0, 0, 0ms, {20}));
    h.post(message(1, 0, 0, 0ms, {3}));
    h.post(message(1, 0, 0, 0ms, {4}));
    {
      std::lock_guard l(cb.mutex);
      cb.release = true;
    }
    cb.released.notify_all();
    ASSERT_TRUE(hvx::testing::eventually([&] { std::lock_guard l(cb.mutex); return cb.seen.size() == 3; }));
  }
  EXPECT_EQ(cb.seen, (std::vector<bytes>{{1}, {20}, {4}}));
}

TEST(Handler, DestructionWaitsForTheRunningCallback) {
  recording_callback cb;
  cb.block_first = true;
  std::atomic<bool> destroyed{false};
  auto h = std::make_unique<handler>(&cb);
  h->post(message(1, 0, 0, 0ms, {1}));
  ASSERT_TRUE(hvx::testing::eventually([&] { std::lock_guard l(cb.mutex); return cb.seen.size() == 1; }));
  auto destroying = std::async(std::launch::async, [&] {
    h.reset();
    destroyed = true;
  });
  EXPECT_EQ(destroying.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(destroyed);
  {
    std::lock_guard l(cb.mutex);
    cb.release = true;
  }
  cb.released.notify_all();
  destroying.get();
  EXPECT_TRUE(destroyed);
}

struct captured {
  std::mutex mutex;
  std::vector<std::pair<log_level, std::string>> lines;
  library_logger::callback sink() {
    return [this](log_level l, const std::string& t) {
      std::lock_guard lock(mutex);
      lines.emplace_back(l, t);
    };
  }
};

TEST(LibraryLogger, ThresholdCallbackAndFormatting) {
  library_logger::set(log_level::trace, nullptr);
  log(log_level::error, "goes to nobody");  // no callback: dropped, nothing breaks

  captured c;
  library_logger::set(log_level::info, c.sink());
  log(log_level::trace, "t");
  log(log_level::debug, "d");
  log(log_level::info, "Using Library version : %s", "3.0.7");
  log(log_level::warning, "Failed to write: %d, retrying.. (%d)", 6, 5);
  log(log_level::error, "Invalid command_id = %04hX", static_cast<std::uint16_t>(2));
  log(log_level::error, "Error in read : %ls", L"device gone");
  ASSERT_EQ(c.lines.size(), 4u);
  EXPECT_EQ(c.lines[0], (std::pair<log_level, std::string>{log_level::info, "Using Library version : 3.0.7"}));
  EXPECT_EQ(c.lines[1].second, "Failed to write: 6, retrying.. (5)");
  EXPECT_EQ(c.lines[2].second, "Invalid command_id = 0002");
  EXPECT_EQ(c.lines[3].second, "Error in read : device gone");

  captured everything;
  library_logger::set(log_level::trace, everything.sink());
  log(log_level::trace, "Started Interrupt polling");
  ASSERT_EQ(everything.lines.size(), 1u);
  EXPECT_EQ(everything.lines[0], (std::pair<log_level, std::string>{log_level::trace, "Started Interrupt polling"}));
  library_logger::set(log_level::error, nullptr);
}

TEST(LibraryLogger, ReplacingTheCallbackWhileThreadsLogLosesNoLineAndTearsNone) {
  captured first, second;
  library_logger::set(log_level::trace, first.sink());
  std::atomic<bool> stop{false};
  std::atomic<int> emitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        log(log_level::info, "line %d", 42);
        ++emitted;
      }
    });
  ASSERT_TRUE(hvx::testing::eventually([&] { return emitted > 1000; }));
  library_logger::set(log_level::trace, second.sink());
  ASSERT_TRUE(hvx::testing::eventually([&] { std::lock_guard l(second.mutex); return second.lines.size() > 1000; }));
  stop = true;
  for (auto& t : threads) t.join();
  library_logger::set(log_level::error, nullptr);
  std::size_t total = first.lines.size() + second.lines.size();
  EXPECT_EQ(total, static_cast<std::size_t>(emitted.load()));
  for (const auto& line : second.lines) ASSERT_EQ(line.second, "line 42");
}

TEST(Timings, DefaultsAndOverrides) {
  std::vector<std::string> ignored;
  timings d = timings::parse("", ignored);
  EXPECT_EQ(d.hid_wait, 5000ms);
  EXPECT_EQ(d.poll, 20ms);
  EXPECT_EQ(d.transport_ack_wait, 5000ms);
  EXPECT_EQ(d.handshake_push, 5000ms);
  EXPECT_EQ(d.session_ack_wait, 10000ms);
  EXPECT_EQ(d.mailbox_push, 5000ms);
  EXPECT_EQ(d.ready_pause, 1000ms);
  EXPECT_TRUE(ignored.empty());

  timings t = timings::parse("ready_pause=5,ack_wait=250,,bogus=1,poll=x,session_ack_wait=-3,hid_wait=900", ignored);
  EXPECT_EQ(t.ready_pause, 5ms);
  EXPECT_EQ(t.transport_ack_wait, 250ms);
  EXPECT_EQ(t.hid_wait, 900ms);
  EXPECT_EQ(t.poll, 20ms);
  EXPECT_EQ(t.session_ack_wait, 10000ms);
  EXPECT_EQ(ignored, (std::vector<std::string>{"bogus=1", "poll=x", "session_ack_wait=-3"}));
}

}  // namespace
}  // namespace hvx::drosk
