// The gate the thread sweeps rely on: the n-th start from a point is refused as a task limit
// refuses it, with std::thread's own error, and the starts around it go through.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "common/testing/thread_gate/thread_gate.h"

namespace hvx::testing {
namespace {

// Whether a std::thread could be started (and joined) now.
bool start_one() {
  try {
    std::thread thread([] {});
    thread.join();
    return true;
  } catch (const std::system_error& refusal) {
    EXPECT_EQ(refusal.code().value(), EAGAIN);
    return false;
  }
}

TEST(ThreadGate, RefusesOnlyTheNthStartFromThePointItIsSet) {
  ThreadGate gate;
  gate.RefuseNth(3);
  EXPECT_TRUE(start_one());
  EXPECT_TRUE(start_one());
  EXPECT_FALSE(gate.NthRefused());
  EXPECT_FALSE(start_one());
  EXPECT_TRUE(gate.NthRefused());
  EXPECT_TRUE(start_one());
  EXPECT_EQ(gate.Asked(), 4);
}

TEST(ThreadGate, AClosedGateRefusesEveryStartUntilItOpens) {
  ThreadGate gate;
  const int before = gate.Refused();
  gate.Close();
  EXPECT_FALSE(start_one());
  EXPECT_FALSE(start_one());
  gate.Open();
  EXPECT_TRUE(start_one());
  EXPECT_EQ(gate.Refused() - before, 2);
}

// A limit with two tasks spare: two threads that run hold them, a third start is refused, and
// the end of one gives its task back.
TEST(ThreadGate, ALimitWithTasksSpareRefusesAStartOnlyWhileThatManyRun) {
  ThreadGate gate;
  std::promise<void> first_may_end;
  std::promise<void> second_may_end;
  gate.Spare(2);
  std::thread first([ended = first_may_end.get_future()] { ended.wait(); });
  std::thread second([ended = second_may_end.get_future()] { ended.wait(); });
  EXPECT_FALSE(start_one());
  first_may_end.set_value();
  first.join();
  EXPECT_TRUE(start_one());
  EXPECT_TRUE(start_one());
  second_may_end.set_value();
  second.join();
  gate.Open();
}

TEST(ThreadGate, AThreadThatRefusesItsOwnStartsLeavesTheOthersAlone) {
  ThreadGate gate;
  std::promise<bool> refused_there;
  std::thread other([&] {
    ThreadGate::RefuseOnThisThread(true);
    refused_there.set_value(!start_one());
  });
  EXPECT_TRUE(refused_there.get_future().get());
  EXPECT_TRUE(start_one());
  other.join();
}

}  // namespace
}  // namespace hvx::testing
