// Errors with stack traces, the stack print routines and the assertion.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hvx/core/bad_any_cast.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx {
namespace {

using hvx::testing::LogCapture;

// Kept out of line so that the function has a stack frame of its own for the trace to name.
[[gnu::noinline]] void ThrowFromDeepInside() { throw RuntimeErrorWithStackTrace("deep failure"); }

// Returns a copy of the caught error, which keeps the trace of the original throw after the
// handler has ended. The last return is reached only if nothing was thrown.
[[gnu::noinline]] RuntimeErrorWithStackTrace CaughtError() {
  try {
    ThrowFromDeepInside();
  } catch (const RuntimeErrorWithStackTrace& e) {
    return e;
  }
  return RuntimeErrorWithStackTrace("not thrown");
}

TEST(ErrorsTest, what_is_the_message_alone_and_the_trace_names_the_throwing_function) {
  RuntimeErrorWithStackTrace error = CaughtError();
  EXPECT_STREQ(error.what(), "deep failure");
  // The casts choose one base at a time, so the message is checked through each of them as well as
  // through the error itself.
  EXPECT_STREQ(static_cast<const std::runtime_error&>(error).what(), "deep failure");
  EXPECT_STREQ(static_cast<const ErrorWithStackTrace&>(error).what(), "deep failure");
  std::string trace = error.StacktraceString();
  EXPECT_NE(trace.find("ThrowFromDeepInside"), std::string::npos) << trace;
  // A reverse search limited to position 0 tests for a prefix: the trace has to open with frame 0.
  EXPECT_EQ(trace.rfind(" 0# ", 0), 0u) << trace;
  EXPECT_EQ(trace.back(), '\n');
  EXPECT_EQ(std::string(error.what()).find("ThrowFromDeepInside"), std::string::npos);
}

TEST(ErrorsTest, errors_are_caught_through_either_base) {
  auto through_logic = [] {
    try {
      throw LogicErrorWithStackTrace(std::string("contract"));
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(through_logic(), "contract");
  try {
    throw RuntimeErrorWithStackTrace("either");
  } catch (const ErrorWithStackTrace& e) {
    EXPECT_STREQ(e.what(), "either");
    EXPECT_FALSE(e.StacktraceString().empty());
  }
}

TEST(ErrorsTest, copies_share_the_trace_and_a_moved_from_error_has_none) {
  RuntimeErrorWithStackTrace original = CaughtError();
  std::string trace = original.StacktraceString();
  RuntimeErrorWithStackTrace copy = original;
  EXPECT_EQ(copy.StacktraceString(), trace);
  std::string on_thread;
  // The lambda holds its own copy of the error, so the text is made on another thread from an
  // object other than the one that was thrown.
  std::thread([&, copy] { on_thread = copy.StacktraceString(); }).join();
  EXPECT_EQ(on_thread, trace);

  RuntimeErrorWithStackTrace moved = std::move(original);
  EXPECT_EQ(moved.StacktraceString(), trace);
  // Reading the moved-from error is intended: it must answer with a fixed text instead of touching
  // the trace it gave away. The lines below check the same for move assignment.
  EXPECT_EQ(original.StacktraceString(), "Stacktrace unavailable");
  LogicErrorWithStackTrace logic("x");
  LogicErrorWithStackTrace target("y");
  target = std::move(logic);
  EXPECT_EQ(logic.StacktraceString(), "Stacktrace unavailable");
  EXPECT_NE(target.StacktraceString(), "Stacktrace unavailable");
}

TEST(ErrorsTest, bad_any_cast_is_a_bad_cast_with_a_trace) {
  try {
    throw BadAnyCast();
  } catch (const std::bad_cast& e) {
    EXPECT_STREQ(e.what(), std::bad_cast().what());
    // The handler sees a std::bad_cast, which knows nothing of traces, so a dynamic_cast is needed
    // to reach the other base of the same object.
    auto* traced = dynamic_cast<const ErrorWithStackTrace*>(&e);
    ASSERT_NE(traced, nullptr);
    // GoogleTest puts the body of a test into a method named TestBody, so this is the name its
    // frame carries.
    EXPECT_NE(traced->StacktraceString().find("TestBody"), std::string::npos);
  }
}

TEST(ErrorsTest, the_print_routines_log_the_stack_at_their_levels) {
  LogCapture capture;
  // Two of the routines log at Info, so the mask is opened to keep those records from being
  // filtered out.
  logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
  PrintCurrentStacktrace();
  PrintCurrentStacktraceInfo();
  PrintCurrentStacktraceWarn();
  PrintCurrentStacktraceError();
  // The C-style name is expected to log under PrintCurrentStacktraceError, hence the two equal
  // last entries in the table.
  hvx_print_current_stacktrace_error();
  auto records = capture.records();
  ASSERT_EQ(records.size(), 5u);
  const std::pair<logger::LogLevel, const char*> expected[] = {
      {logger::LogLevel::Info, "PrintCurrentStacktrace"},
      {logger::LogLevel::Info, "PrintCurrentStacktraceInfo"},
      {logger::LogLevel::Warning, "PrintCurrentStacktraceWarn"},
      {logger::LogLevel::Error, "PrintCurrentStacktraceError"},
      {logger::LogLevel::Error, "PrintCurrentStacktraceError"},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, expected[i].first);
    EXPECT_EQ(records[i].function, expected[i].second);
    EXPECT_NE(records[i].text.find("TestBody"), std::string::npos) << records[i].text;
  }
}

// The process's anonymous resident memory in kB (RssAnon of /proc/self/status).
long AnonymousResidentKb() {
  // Gives 0 when the file or the field cannot be read, which the test below turns into a failure
  // before it relies on the number.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The offset 8 is the length of "RssAnon:"; strtol then skips the blanks and stops at the
    // unit.
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

// Naming the frames of a trace reads the debug information of the modules they lie in, some
// megabytes; threads that each turn a trace into text once and end, as a camera's threads do each
// time it comes back, must share what that reading keeps rather than leave a copy each.
TEST(ErrorsTest, threads_that_turn_a_trace_into_text_and_end_leave_no_symbolizer_state_behind) {
  // Makes one trace into text before the first measurement, so that the debug information read
  // once for the whole process is not counted as growth.
  const std::string here = CaughtError().StacktraceString();
  ASSERT_NE(here.find("ThrowFromDeepInside"), std::string::npos) << here;
  const long before = AnonymousResidentKb();
  ASSERT_GT(before, 0);

  constexpr int kThreads = 24;
  for (int i = 0; i < kThreads; ++i) {
    std::string text;
    std::string printed;
    // Each thread is joined before the next one starts, so the growth measured afterwards is what
    // ended threads left behind and not memory in use at the same time. The results go out through
    // `text` and `printed`, because an ASSERT inside the lambda would leave the lambda alone and
    // not the test.
    std::thread([&] {
      LogCapture capture;
      logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
      text = CaughtError().StacktraceString();
      PrintCurrentStacktraceError();
      if (!capture.records().empty()) printed = capture.records().back().text;
    }).join();
    ASSERT_NE(text.find("ThrowFromDeepInside"), std::string::npos) << "thread " << i << ": " << text;
    ASSERT_NE(printed.find("TestBody"), std::string::npos) << "thread " << i << ": " << printed;
  }
  // Each thread kept some 15 to 20 MB before; a few stray pages of the allocator stay below this.
  const long grown = AnonymousResidentKb() - before;
  // The limit is 32 MB for all threads together. At 15 MB each, 24 threads would leave some 360
  // MB, far above it.
  EXPECT_LT(grown, 32 * 1024) << kThreads << " threads left " << grown << " kB";
}

// Several threads name frames at once through the one state, each getting its own whole text.
TEST(ErrorsTest, traces_turned_into_text_on_threads_at_once_are_each_whole) {
  const RuntimeErrorWithStackTrace error = CaughtError();
  const std::string expected = error.StacktraceString();
  // The vector has its full size before any thread starts, so the references the threads hold stay
  // valid and each thread writes to its own element.
  std::vector<std::string> texts(8, expected);
  std::vector<std::thread> threads;
  for (std::string& text : texts) {
    threads.emplace_back([&error, &expected, &text] {
      // Stops at the first text that differs and leaves it in place, so the comparison after the
      // joins reports it instead of a later good round overwriting it.
      for (int round = 0; round < 20 && text == expected; ++round) text = error.StacktraceString();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, expected);
}

class AssertTest : public ::testing::Test {
 protected:
  // In this style the death test's child runs the test binary anew up to the statement, instead of
  // going on from a bare fork, which is unreliable once other threads exist.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The statement runs in a child process, so the feed and the mask it sets do not reach other
// tests. The pattern fixes the order: the fatal line, the logged stack, then the assertion text
// that comes before SIGABRT.
TEST_F(AssertTest, assert_logs_the_fatal_message_and_the_stack_then_aborts) {
  EXPECT_EXIT(
      {
        logger::MessageLogger::Get().RegisterLogFeed(logger::StandardFileLogger(stderr));
        logger::MessageLogger::Get().SetMask(logger::LogLevel::Error);
        Assert(HVX_LOG_CONTEXT, "m", "d");
      },
      ::testing::KilledBySignal(SIGABRT),
      "FTL: m  \\|  d\t\\[errors_test\\.cpp:[0-9]+ func:TestBody\\]\n.*ERR: .*func:PrintCurrentStacktraceError\\]\n"
      ".*errors_test\\.cpp:[0-9]+: .*TestBody.*: Assertion `m \\| d' failed\\.");
}

// With no details given, the separator has to be absent too: the line reads "only" and not "only |
// ".
TEST_F(AssertTest, assert_without_details_passes_the_message_alone) {
  EXPECT_EXIT(
      {
        logger::MessageLogger::Get().RegisterLogFeed(logger::StandardFileLogger(stderr));
        Assert(HVX_LOG_CONTEXT, "only");
      },
      ::testing::KilledBySignal(SIGABRT), "FTL: only\t.*Assertion `only' failed\\.");
}

// The mask names Trace alone, yet the fatal line must still arrive. Three pieces are expected in
// turn: the streamed message, a second fatal line with the fixed text, and the assertion made from
// that text.
TEST_F(AssertTest, a_fatal_message_is_delivered_under_any_mask_then_ends_the_process) {
  EXPECT_EXIT(
      {
        logger::MessageLogger::Get().RegisterLogFeed(logger::StandardFileLogger(stderr));
        logger::MessageLogger::Get().SetMask(logger::LogLevel::Trace);
        HVX_LOG_FATAL() << "broken" << 42;
      },
      ::testing::KilledBySignal(SIGABRT),
      "FTL: broken 42\t.*FTL: \\(Fatal failure - details logged\\)\t.*Assertion `\\(Fatal failure - details "
      "logged\\)' failed\\.");
}

}  // namespace
}  // namespace hvx
