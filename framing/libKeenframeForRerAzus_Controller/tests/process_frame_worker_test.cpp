// The frame-processing worker on a scripted processor and the manual clock.
#include "hvx/keen_frame/web_cam/process_frame_worker.hpp"

#include <gtest/gtest.h>

#include <future>

#include "hvx/image/memory_frame.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using namespace std::chrono_literals;

// Takes the time code of each fed frame; Process may be held at a gate or made to throw.
struct ScriptedProcessor {
  void FeedFrame(const image::Frame& frame) { fed.push_back(frame.time_code().count); }
  // Returns the time code fed last, so a result names the frame it came from. The exchange clears
  // throw_next before throwing, so one setting fails one call only and the next cycle works again.
  std::int64_t Process() {
    if (gate) gate->wait();
    if (throw_next) {
      const int kind = std::exchange(throw_next, 0);
      if (kind == 1) throw RuntimeErrorWithStackTrace("with trace");
      if (kind == 2) throw std::runtime_error("x");
      throw 5;
    }
    return fed.back();
  }
  std::vector<std::int64_t> fed;
  // Points at a future in the test's body, so the worker must be stopped before that body ends.
  std::shared_future<void>* gate = nullptr;
  int throw_next = 0;
};

image::MemoryFrame Frame(std::int64_t code) {
  image::MemoryFrame frame;
  frame.SetTimeCode(Timecode{code});
  return frame;
}

class WorkerTest : public ::testing::Test {
 protected:
  // Both callbacks run on the worker's thread, hence the lock and the notification. The name has
  // 25 characters, more than the 15 a Linux thread name can hold.
  WorkerTest()
      : worker_(
            processor_,
            [this](std::int64_t&& result, const std::optional<Rect>& roi) {
              std::lock_guard lock(mutex_);
              results_.push_back(result);
              rois_.push_back(roi);
              changed_.notify_all();
            },
            [this] {
              std::lock_guard lock(mutex_);
              ++errors_;
              changed_.notify_all();
            },
            "KFTestWorkerWithALongName") {}

  void WaitForResults(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return results_.size() >= n; });
  }
  // The count is never reset, so a test with several errors must wait for a rising number.
  void WaitForErrors(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return errors_ >= n; });
  }

  ManualClock clock_;
  ScopedClock in_place_{clock_};
  ScriptedProcessor processor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> results_;
  std::vector<std::optional<Rect>> rois_;
  int errors_ = 0;
  // Declared last and so destroyed first, while the processor, mutex and vectors its thread uses
  // still exist.
  ProcessFrameWorker<ScriptedProcessor> worker_;
};

// The worker holds one pending frame and keeps the older: frame 1 waits for Start with its ROI,
// frame 2 is refused. A second Start throws, a second Stop does nothing.
TEST_F(WorkerTest, AFrameFedBeforeStartIsProcessedFirstAndLaterOnesAreDropped) {
  worker_.FeedFrame(Frame(1), Rect{1, 2, 3, 4});
  worker_.FeedFrame(Frame(2), std::nullopt);
  worker_.Start();
  WaitForResults(1);
  EXPECT_EQ(results_, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(rois_[0], (Rect{1, 2, 3, 4}));
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>([&] { worker_.Start(); }),
            "Cannot start ProcessFrameWorker - already running");
  worker_.Stop();
  worker_.Stop();
}

TEST_F(WorkerTest, ABusyWorkerDropsFramesAndANewTimeoutAppliesFromTheNextCycle) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  // Holds Process, so the first cycle cannot end before the test has fed frame 2.
  processor_.gate = &gate;
  worker_.Start();
  worker_.SetProcessingTimeout(200ms);
  worker_.FeedFrame(Frame(1), std::nullopt);
  worker_.FeedFrame(Frame(2), std::nullopt);  // back to back: dropped
  open.set_value();
  WaitForResults(1);
  clock_.WaitForSleepers(1);  // the timeout task ran at the start of this cycle
  worker_.FeedFrame(Frame(3), std::nullopt);  // during the sleep: dropped
  // The manual clock stood still during processing, so the full 200 ms remain to be slept: 199 ms
  // leave the sleeper in place and one more wakes it.
  clock_.Advance(199ms);
  EXPECT_EQ(clock_.Sleepers(), 1u);
  clock_.Advance(1ms);
  // Frame pending is cleared once the sleep is over; then the next frame is taken.
  while (processor_.fed.size() < 2) {
    worker_.FeedFrame(Frame(4), std::nullopt);
    std::this_thread::yield();
  }
  WaitForResults(2);
  clock_.WaitForSleepers(1);
  // Ends the sleep that follows frame 4, so that Stop does not meet a thread asleep on a clock
  // nothing else moves.
  clock_.Advance(200ms);
  worker_.Stop();
  EXPECT_EQ(results_, (std::vector<std::int64_t>{1, 4}));
}

// Each kind of exception must give one log line and one error callback, and end the thread. Stop
// is then needed before Start is accepted again.
TEST_F(WorkerTest, ErrorsAreLoggedReportedAndEndTheThreadUntilItIsStoppedAndStartedAgain) {
  hvx::testing::LogCapture log;
  struct Case {
    int kind;
    std::string prefix;
  };
  int errors = 0;
  for (const Case& c : {Case{1, "ProcessFrameWorker: runtime error caught: with trace \nStacktrace:\n"},
                        Case{2, "ProcessFrameWorker: error caught: x"},
                        Case{3, "ProcessFrameWorker: unknown error caught"}}) {
    log.clear();
    // Set while no thread is running, because the Stop of the previous round has joined it.
    processor_.throw_next = c.kind;
    worker_.Start();
    worker_.FeedFrame(Frame(c.kind), std::nullopt);
    WaitForErrors(++errors);
    // Read as soon as the error count rises, so the worker has to log before it calls the error
    // callback.
    auto lines = log.texts(logger::LogLevel::Error);
    ASSERT_EQ(lines.size(), 1u);
    // Compares only the start of the line, since a stack trace follows in the first case.
    EXPECT_EQ(lines[0].rfind(c.prefix, 0), 0u) << lines[0];
    EXPECT_THROW(worker_.Start(), LogicErrorWithStackTrace);  // the ended thread is not joined yet
    worker_.Stop();
  }
  worker_.Start();
  worker_.FeedFrame(Frame(9), std::nullopt);
  WaitForResults(1);
  // Only frame 9 is here: the three frames that threw produced no result.
  EXPECT_EQ(results_, (std::vector<std::int64_t>{9}));
}

// A new task takes the place of a queued one of the same kind, so four calls leave two tasks, 3
// and 4. They run once the worker is started and fed.
TEST_F(WorkerTest, QueuedTasksRunAtTheStartOfACycleAndAreBounded) {
  std::vector<int> order;
  worker_.AppendTask([&](ScriptedProcessor&) { order.push_back(1); }, WorkerTaskKind::Reseed);
  worker_.AppendTask([&](ScriptedProcessor&) { order.push_back(2); }, WorkerTaskKind::Reset);
  worker_.AppendTask([&](ScriptedProcessor&) { order.push_back(3); }, WorkerTaskKind::Reseed);  // replaces 1
  worker_.AppendTask([&](ScriptedProcessor&) { order.push_back(4); }, WorkerTaskKind::Reset);   // replaces 2
  EXPECT_EQ(worker_.QueuedTaskCount(), 2u);
  worker_.Start();
  worker_.FeedFrame(Frame(1), std::nullopt);
  WaitForResults(1);
  // Joins the thread before order is read, as the tasks write to it without a lock.
  worker_.Stop();
  EXPECT_EQ(order, (std::vector<int>{3, 4}));
  auto counter = std::make_shared<int>(0);
  {
    ScriptedProcessor processor;
    // Null callbacks will do because this worker is never started.
    ProcessFrameWorker<ScriptedProcessor> other(processor, nullptr, nullptr, "KFOther");
    other.AppendTask([counter](ScriptedProcessor&) { ++*counter; });
  }
  EXPECT_EQ(*counter, 0);  // destroyed unrun
  // The task's copy of the pointer is gone too, so the queue released the task along with the
  // worker.
  EXPECT_EQ(counter.use_count(), 1);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
