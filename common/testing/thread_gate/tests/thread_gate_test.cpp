// The gate the thread sweeps rely on: the n-th start from a point is refused as a task limit
// refuses it, with std::thread's own error, and the starts around it go through.
#include <gtest/gtest.h>

#include <cerrno>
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

}  // namespace
}  // namespace hvx::testing
