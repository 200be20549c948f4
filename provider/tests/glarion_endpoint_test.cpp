// The highlight endpoint in this process over the stand-in library, with the
// router's own broadcasts: what a presentation status hands the library, and
// the keyboard tracker it starts and ends.
#include "provider/glarion/glarion_endpoint.h"

#include "common/ipc/router.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "platform/input/fake_event_tap.hpp"
#include "platform/log_stream/fake_log_source.hpp"
#include "platform/queries/fake_window_system.h"
#include "platform/screens/fake_screens.h"
#include "proto/hvx/protocol/presentation.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace hvx::provider {
namespace {

namespace screens = hvx::platform::screens;
using hvx::protocol::presentation::PresentationState;
using hvx::testing::eventually;

class glarion_endpoint_test : public hvx::ipc_testing::router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        make_router("glarion", false, true);
        ::setenv("GLARION_STUB_LOG", stub_log().c_str(), 1);
        fake_screens.set_screens(screens::fake_screens::side_by_side(1, 1920, 1080, 1.0, 412));
        screens::install(&fake_screens);
        endpoint = std::make_unique<glarion_endpoint>(STUB_GLARION);
    }
    void TearDown() override {
        endpoint.reset();
        screens::install(nullptr);
        ::unsetenv("GLARION_STUB_LOG");
        router_test::TearDown();
    }

    std::filesystem::path stub_log() const { return root() / "stub.log"; }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(stub_log());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool called(std::string const& line) const {
        return eventually([&] {
            auto const all = calls();
            return std::find(all.begin(), all.end(), line) != all.end();
        });
    }
    static void report(bool presenting, std::int32_t screen) {
        PresentationState state;
        state.set_in_presentation(presenting);
        state.set_audience_screen_nr(screen);
        hvx::router::broadcast(glarion_paths::set_presentation_status, state);
    }

    hvx::platform::desktop::fake_window_system windows;
    screens::fake_screens fake_screens;
    hvx::platform::log_stream::fake_log_source logs;
    hvx::platform::input::fake_tap_source taps;
    std::unique_ptr<glarion_endpoint> endpoint;
};

TEST_F(glarion_endpoint_test, a_presentation_status_reaches_the_library_and_starts_or_ends_the_keyboard_tracker) {
    report(true, 412);
    ASSERT_TRUE(called("glarion_set_presentation_status 1 412"));
    ASSERT_TRUE(eventually([&] { return taps.running() == 1; }));
    // Key down, key up and flags changed only: no mouse events while presenting.
    EXPECT_EQ(taps.masks().back(), 0x1C00u);

    report(false, -1);
    ASSERT_TRUE(called("glarion_set_presentation_status 0 -1"));
    EXPECT_TRUE(eventually([&] { return taps.running() == 0; }));
}

TEST_F(glarion_endpoint_test, a_refused_tap_leaves_the_presentation_without_a_tracker) {
    taps.refuse = true;
    report(true, 412);
    ASSERT_TRUE(called("glarion_set_presentation_status 1 412"));
    drain_main_loop();
    EXPECT_EQ(taps.running(), 0);
    EXPECT_EQ(count_log("[input_event_tracker_osx] Failed to create tap event, check Accessibility permissions"), 1);
}

// A tracker refused its tap thread (a task limit reached) leaves the presentation without one, as
// a refused tap does, and the next status asks again.
TEST_F(glarion_endpoint_test, a_tracker_refused_its_thread_is_asked_for_again_at_the_next_status) {
    hvx::testing::ThreadGate gate;
    gate.Close();
    report(true, 412);
    ASSERT_TRUE(called("glarion_set_presentation_status 1 412"));
    drain_main_loop();
    gate.Open();
    EXPECT_EQ(taps.running(), 0);
    EXPECT_EQ(count_log("[input_event_tracker_osx] No thread for the event tap (Resource temporarily unavailable): "
                        "input event tracking is disabled"),
              1);
    report(true, 412);
    drain_main_loop();
    EXPECT_TRUE(eventually([&] { return taps.running() == 1; }));
}

}  // namespace
}  // namespace hvx::provider
