// The event loop: start and stop rules, order of tasks, the drain after Stop, waiting callers and
// what the loop logs for a task that throws.
#include "hvx/keen_frame/web_cam/event_loop.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "hvx/core/errors.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using hvx::testing::ErrorOf;

TEST(EventLoopTest, StartTwiceThrowsAndKeepsTheRunningLoop) {
  EventLoop loop;
  loop.Start();
  EXPECT_TRUE(loop.IsStarted());
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { loop.Start(); }), "Cannot start EventLoop: already running");
  // The refused second Start must leave the first thread serving tasks.
  EXPECT_EQ(loop.QueueEventAndWaitForResult([] { return 42; }), 42);
  loop.Stop();
  EXPECT_FALSE(loop.IsStarted());
}

TEST(EventLoopTest, StopOnANeverStartedLoopAndStopTwiceReturn) {
  EventLoop loop;
  // No thread has been created yet, so there is nothing to join and the call just returns. The
  // second Stop further down meets the same condition after the join.
  loop.Stop();
  loop.Start();
  loop.Stop();
  loop.Stop();
  EXPECT_FALSE(loop.IsStarted());
}

TEST(EventLoopTest, TasksQueuedWhileIdleRunAfterTheNextStartInOrder) {
  EventLoop loop;
  std::vector<int> order;
  loop.QueueEvent([&] { order.push_back(1); });
  loop.QueueEvent(std::function<void()>());  // dropped
  loop.QueueEvent([&] { order.push_back(2); });
  loop.Start();
  // An empty task used as a barrier: it is queued last, so once it has finished, the earlier tasks
  // have run and order can be read.
  loop.QueueEventAndWaitForResult([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  loop.Stop();
  // Queued after Stop has joined the thread, so it waits in the queue until the next Start.
  loop.QueueEvent([&] { order.push_back(3); });
  loop.Start();
  loop.QueueEventAndWaitForResult([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoopTest, ATaskQueuedByATaskRunsInTheSameDrainAfterTheQueuedOnes) {
  EventLoop loop;
  std::vector<std::string> order;
  loop.QueueEvent([&] {
    order.push_back("a");
    // By now "b" is already waiting, so "c" lands behind it and the order is a, b, c.
    loop.QueueEvent([&] { order.push_back("c"); });
  });
  loop.QueueEvent([&] { order.push_back("b"); });
  loop.Start();
  loop.Stop();  // the drain runs to the end before the thread leaves
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(EventLoopTest, StopDuringADrainRunsEveryQueuedTaskFirst) {
  EventLoop loop;
  loop.Start();
  // The first promise tells the test that task 1 is running and the second holds it there, so
  // tasks 2 and 3 are certain to be queued in the middle of a drain.
  std::promise<void> running;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<int> done;
  loop.QueueEvent([&] {
    running.set_value();
    released.wait();
    done.push_back(1);
  });
  running.get_future().wait();
  loop.QueueEvent([&] { done.push_back(2); });
  loop.QueueEvent([&] { done.push_back(3); });
  // Stop blocks until the loop's thread ends, so it runs on a thread of its own while this one
  // releases task 1. Whichever happens first, 2 and 3 are already queued and the same drain takes
  // them.
  auto stopper = std::async(std::launch::async, [&] { loop.Stop(); });
  release.set_value();
  stopper.get();
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
  // Queued after the loop left: kept for the next start.
  loop.QueueEvent([&] { done.push_back(4); });
  EXPECT_EQ(done.size(), 3u);
  loop.Start();
  loop.QueueEventAndWaitForResult([] {});
  EXPECT_EQ(done.back(), 4);
}

TEST(EventLoopTest, EscapingExceptionsAreLoggedAndTheNextTaskRuns) {
  hvx::testing::LogCapture log;
  EventLoop loop;
  // One task for each of the loop's three handlers: an error with a stack trace, a plain standard
  // exception and a thrown int.
  loop.QueueEvent([] { throw RuntimeErrorWithStackTrace("with trace"); });
  loop.QueueEvent([] { throw std::runtime_error("x"); });
  loop.QueueEvent([] { throw 7; });
  bool ran = false;
  loop.QueueEvent([&] { ran = true; });
  loop.Start();
  loop.Stop();
  EXPECT_TRUE(ran);
  auto errors = log.texts(logger::LogLevel::Error);
  ASSERT_EQ(errors.size(), 3u);
  // Compares only the beginning, because the stack trace that follows differs between builds.
  EXPECT_EQ(errors[0].rfind("Uncaught exception: with trace, stacktrace:\n", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1], "Uncaught exception: x");
  EXPECT_EQ(errors[2], "Unknown error");
}

TEST(EventLoopTest, AWaitingCallerGetsTheResultOrTheExceptionAndTheLoopLogsNothing) {
  hvx::testing::LogCapture log;
  EventLoop loop;
  loop.Start();
  EXPECT_EQ(loop.QueueEventAndWaitForResult([] { return 42; }), 42);
  // The exception is handed to the waiting caller instead of escaping the task, which is why the
  // error log stays empty.
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [&] { loop.QueueEventAndWaitForResult([]() -> int { throw std::invalid_argument("bad"); }); }),
            "bad");
  loop.Stop();
  EXPECT_TRUE(log.texts(logger::LogLevel::Error).empty());
}

TEST(EventLoopTest, DestroyingAStartedLoopJoinsItAndDropsWhatIsLeft) {
  auto counter = std::make_shared<int>(0);
  {
    EventLoop loop;
    loop.Start();
    loop.QueueEventAndWaitForResult([] {});
    loop.Stop();
    loop.QueueEvent([counter] { ++*counter; });
    loop.Start();
    loop.QueueEventAndWaitForResult([] {});
    loop.Stop();
    loop.QueueEvent([counter] { ++*counter; });
    // One owner is the local variable and the other is the capture of the task still queued; the
    // task that ran has released its copy.
    EXPECT_EQ(counter.use_count(), 2);
  }
  // The last task was destroyed with the queue without running: one increment, and no owner left
  // but the local variable.
  EXPECT_EQ(*counter, 1);
  EXPECT_EQ(counter.use_count(), 1);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
