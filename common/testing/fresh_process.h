// Test support: a case that checks what the process keeps for its whole life (a counter that
// starts at the first use, a routing made once) runs in a fresh process of the test program, so
// that it holds however many tests ran before it and however often the program repeats them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace hvx::testing {

// Runs `body` in a fresh process: gtest's "threadsafe" death-test style starts the test program
// again for this test alone, and the case fails when the body records a failure there (its
// messages are in that process's output). That process ends without the fixture's TearDown, so a
// fixture that starts helper processes (servers, programs) does not suit: they would live on and
// hold the output the test waits on.
template <typename F>
void InFreshProcess(F&& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "the case failed in its own process";
}

}  // namespace hvx::testing
