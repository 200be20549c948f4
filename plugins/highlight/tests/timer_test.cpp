// The thread timer and thread names. Intervals are short; every check waits
// for the state it needs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "utils/thread_name.h"
#include "utils/timer.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using hvx::testing::eventually;
using utils::timer::SingleShotTimer;
using utils::timer::Timer;

// The times of the callback's calls.
struct calls {
    std::mutex mutex;
    std::vector<clock_type::time_point> at;
    void add() {
        std::lock_guard lock(mutex);
        at.push_back(clock_type::now());
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return at.size();
    }
};

std::string kernel_name() {
    std::ifstream comm("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadName, ALongNameIsCutForTheSystemAndKeptWhole) {
    std::string whole, system;
    bool threw = false;
    std::thread([&] {
        try {
            utils::threading::SetThreadName("(Single Shot Timer) Highlight manager timer");
            whole = utils::threading::GetThreadName();
            system = kernel_name();
        } catch (...) {
            threw = true;
        }
    }).join();
    EXPECT_FALSE(threw);
    EXPECT_EQ(whole, "(Single Shot Timer) Highlight manager timer");
    EXPECT_EQ(system, "(Single Shot Ti");
}

TEST(ThreadName, TheCutNeverSplitsACharacter) {
    std::string system, whole;
    std::thread([&] {
        // 14 bytes, then a two-byte character across the 15-byte limit.
        utils::threading::SetThreadName("abcdefghijklmn\xC3\xA9xyz");
        system = kernel_name();
        whole = utils::threading::GetThreadName();
    }).join();
    EXPECT_EQ(system, "abcdefghijklmn");
    EXPECT_EQ(whole, "abcdefghijklmn\xC3\xA9xyz");
}

TEST(ThreadName, ARenameByOtherMeansIsWhatIsRead) {
    std::string whole;
    std::thread([&] {
        utils::threading::SetThreadName("a name long enough to be cut");
        pthread_setname_np(pthread_self(), "other");
        whole = utils::threading::GetThreadName();
    }).join();
    EXPECT_EQ(whole, "other");
}

TEST(Timer, ASingleShotFiresOnceAfterItsInterval) {
    calls c;
    auto const started = clock_type::now();
    SingleShotTimer timer(50, [&] { c.add(); }, "once", true);
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_TRUE(timer.IsSingleShot());
    ASSERT_TRUE(eventually([&] { return c.count() == 1; }));
    EXPECT_GE(c.at[0] - started, 50ms);
    ASSERT_TRUE(eventually([&] { return !timer.IsRunning(); }));
    EXPECT_EQ(c.count(), 1u);
}

TEST(Timer, TwoStartsGiveTwoExpiriesOneIntervalApart) {
    // A round in which the machine held this thread until the first interval was over tells
    // nothing of the second start: it is played again.
    for (int round = 0; round < 20; ++round) {
        calls c;
        SingleShotTimer timer(100, [&] { c.add(); }, "twice", false);
        timer.Start();
        // Part of the interval gone: the second start begins it afresh.
        ASSERT_TRUE(eventually([&] { return timer.RemainingTime() <= 80ms; }));
        auto const second = clock_type::now();
        timer.Start();
        auto const restarted = clock_type::now();
        ASSERT_TRUE(eventually([&] { return c.count() == 2; }));
        ASSERT_TRUE(eventually([&] { return !timer.IsRunning(); }));
        if (c.at[0] < restarted) continue;
        EXPECT_GE(c.at[0] - second, 100ms);
        EXPECT_GE(c.at[1] - c.at[0], 100ms);
        EXPECT_EQ(c.count(), 2u);
        return;
    }
    FAIL() << "the second start never came within the first interval";
}

TEST(Timer, AStartFromTheCallbackFiresOnceMore) {
    calls c;
    SingleShotTimer* self = nullptr;
    SingleShotTimer timer(
        30,
        [&] {
            c.add();
            if (c.count() == 1) self->Start();
        },
        "again", false);
    self = &timer;
    timer.Start();
    ASSERT_TRUE(eventually([&] { return c.count() == 2; }));
    ASSERT_TRUE(eventually([&] { return !timer.IsRunning(); }));
    EXPECT_EQ(c.count(), 2u);
}

TEST(Timer, AStopFromTheCallbackReturnsAtOnceAndEndsTheTimer) {
    calls c;
    std::atomic<bool> stopped{false};
    Timer* self = nullptr;
    Timer timer(
        20,
        [&] {
            c.add();
            self->Stop();
            stopped = true;
        },
        "repeating", false, false);
    self = &timer;
    EXPECT_FALSE(timer.IsSingleShot());
    timer.Start();
    ASSERT_TRUE(eventually([&] { return stopped.load(); }));
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_FALSE(timer.IsSingleShot());
    std::this_thread::sleep_for(100ms);  // five intervals of a repeating timer
    EXPECT_EQ(c.count(), 1u);
}

TEST(Timer, ANewIntervalHoldsFromThenOnAlsoAfterAStop) {
    // Intervals far longer than any hold of this thread on a loaded machine.
    SingleShotTimer timer(60000, nullptr, "interval", false);
    timer.Start(30000);
    EXPECT_LE(timer.RemainingTime(), 30000ms);
    EXPECT_GT(timer.RemainingTime(), 0ms);
    timer.Stop();
    EXPECT_EQ(timer.RemainingTime(), 0ms);
    EXPECT_FALSE(timer.IsRunning());
    timer.Start();
    EXPECT_LE(timer.RemainingTime(), 30000ms);
    EXPECT_GT(timer.RemainingTime(), 0ms);
}

TEST(Timer, SingleShotCannotBeChangedWhileRunning) {
    SingleShotTimer timer(1000, nullptr, "busy", true);
    try {
        timer.SetSingleShot(false);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "You cannot set the single shot property of a running timer!");
    }
    EXPECT_TRUE(timer.IsSingleShot());
    timer.Stop();
    timer.SetSingleShot(false);
    EXPECT_FALSE(timer.IsSingleShot());
    timer.SetSingleShot(true);
    EXPECT_TRUE(timer.IsSingleShot());
}

TEST(Timer, TheCallbackRunsOnTheNamedTimerThread) {
    std::mutex mutex;
    std::string whole, system;
    std::thread::id thread;
    SingleShotTimer timer(
        10,
        [&] {
            std::lock_guard lock(mutex);
            whole = utils::threading::GetThreadName();
            system = kernel_name();
            thread = std::this_thread::get_id();
        },
        "Highlight manager timer", true);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !whole.empty();
    }));
    EXPECT_EQ(whole, "(Single Shot Timer) Highlight manager timer");
    EXPECT_EQ(system, "(Single Shot Ti");
    EXPECT_NE(thread, std::this_thread::get_id());
}

// While the system refuses threads (a task limit reached) a started timer stays armed, nothing
// throws out of its start, and it fires once a thread can be had; one stopped or destroyed
// meanwhile never fires.
TEST(TimerAtALimit, ATimerRefusedItsThreadFiresOnceThreadsCanBeHad) {
    // The jobs' timer thread stands, as in a program that has run for a while.
    ASSERT_TRUE(hvx::testing::jobs_have_their_threads());

    hvx::testing::ThreadGate gate;
    calls fired, stopped, destroyed;
    std::unique_ptr<SingleShotTimer> timer, halted, gone;
    gate.Close();
    ASSERT_NO_THROW(timer = std::make_unique<SingleShotTimer>(50, [&] { fired.add(); }, "refused", true));
    ASSERT_NO_THROW(halted = std::make_unique<SingleShotTimer>(50, [&] { stopped.add(); }, "stopped", true));
    ASSERT_NO_THROW(gone = std::make_unique<SingleShotTimer>(50, [&] { destroyed.add(); }, "destroyed", true));
    EXPECT_GT(gate.Refused(), 0);
    EXPECT_TRUE(timer->IsRunning());
    halted->Stop();
    gone.reset();
    EXPECT_FALSE(halted->IsRunning());
    gate.Open();
    ASSERT_TRUE(eventually([&] { return fired.count() == 1; })) << "the armed timer never fired";

    // A witness started after the gate opened fires after the stopped one would have.
    calls witness;
    SingleShotTimer after(100, [&] { witness.add(); }, "witness", true);
    ASSERT_TRUE(eventually([&] { return witness.count() == 1; }));
    EXPECT_EQ(stopped.count(), 0u);
    EXPECT_EQ(destroyed.count(), 0u);
    EXPECT_EQ(fired.count(), 1u);
}

}  // namespace
