// The library's own main thread on the X11 backends of a private Xvfb. It is made once a
// process, at the first PFEnsureRuntime.
#include "macos/PFDesktop.h"
#include "macos/PFMainQueue.h"
#include "macos/PFRuntime.h"

#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "platform/x11/testing/x_session.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace hvx::highlights {
namespace {

using hvx::testing::eventually;

class highlight_runtime : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        log = std::make_unique<hvx::testing::log_capture>(root() / "logs");
        session = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
        ASSERT_TRUE(session->started());
    }
    void TearDown() override {
        session.reset();
        log.reset();
        cadro_root_test::TearDown();
    }
    long count(std::string const& message) {
        auto const messages = log->messages();
        return std::count(messages.begin(), messages.end(), message);
    }

    std::unique_ptr<hvx::testing::log_capture> log;
    std::unique_ptr<hvx::x11_testing::x_session> session;
};

// What the main queue's blocks hand back; shared with a block that may run after the test.
struct block_record {
    std::mutex mutex;
    bool ran = false;
    std::string thread;
};

// A main thread the system refuses (a task limit reached) throws nothing and is asked for again
// on the jobs' timer: the block queued meanwhile runs on it once threads can be had, and the
// refusal is told once for the whole spell.
TEST_F(highlight_runtime, a_main_thread_refused_runs_the_blocks_queued_meanwhile_once_threads_can_be_had) {
    // The jobs' timer thread stands, as in a program that has run for a while.
    std::promise<void> ticked;
    auto job = hvx::util::start_async_job([&] { ticked.set_value(); }, std::chrono::milliseconds(0));
    ASSERT_EQ(ticked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    hvx::testing::ThreadGate gate;
    gate.Close();
    ASSERT_NO_THROW(PFEnsureRuntime());
    ASSERT_NE(PFCurrentDesktop().queue, nullptr);
    auto record = std::make_shared<block_record>();
    PFMainQueueGet().async([record] {
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(record->mutex);
        record->ran = true;
        record->thread = name;
    });
    gate.Open();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(record->mutex);
        return record->ran;
    }));
    EXPECT_EQ(record->thread, "glarion main");
    EXPECT_TRUE(eventually(
        [&] { return count("the highlight library's main queue has its thread: what waited for it is taken up") == 1; }));
    EXPECT_EQ(count("No thread for the highlight library's main queue (Resource temporarily unavailable): its "
                    "blocks wait for one"),
              1);
}

}  // namespace
}  // namespace hvx::highlights
