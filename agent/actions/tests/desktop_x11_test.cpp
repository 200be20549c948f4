// The desktop's window system on a private Xvfb with openbox: minimize and
// maximize of the front window through the system-control executor, and the
// foreground watcher following xdotool between the clients of two bundles.
#include "agent/actions/executors/system_executors.h"
#include "agent/actions/foreground/foreground_app_watcher.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "platform/x11/testing/x_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace ae = hvx::action_engine;
namespace desktop = hvx::platform::desktop;
using hvx::testing::eventually;
using strings = std::vector<std::string>;

class desktop_x11 : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        session = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
        ASSERT_TRUE(session->started());
        ASSERT_TRUE(session->start_window_manager());
    }
    void TearDown() override {
        clients.clear();
        session.reset();
        cadro_root_test::TearDown();
    }
    // Starts a client from the given program and answers its window id.
    std::string start_client(std::filesystem::path const& program, std::string const& name) {
        auto const output = root() / (name + ".out");
        clients.push_back(std::make_unique<hvx::testing::test_process>(strings{program.string(), name}, output));
        if (!clients.back()->wait_for_output("window 0x")) return {};
        auto text = clients.back()->output();
        auto at = text.find("window ");
        auto id = text.substr(at + 7, text.find('\n', at) - at - 7);
        // Mapped and managed by the window manager.
        eventually([&] { return session->output_of("xprop -id " + id + " WM_STATE").find("Normal") != std::string::npos; });
        return id;
    }
    bool activate(std::string const& id) {
        session->run("xdotool windowactivate --sync " + id);
        return eventually([&] {
            auto front = desktop::windows().frontmost();
            return front && front->window == std::stoul(id, nullptr, 16);
        });
    }
    std::filesystem::path bundle_program(std::string const& name, std::string const& identifier) {
        auto const program = apps() / (name + ".app") / "Contents" / "MacOS" / name;
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(CADRO_X_TEST_CLIENT, program);
        hvx::testing::write_file(apps() / (name + ".app") / "Contents" / "Info.plist",
                                 "<plist><dict><key>CFBundleIdentifier</key><string>" + identifier +
                                     "</string></dict></plist>");
        return program;
    }

    std::unique_ptr<hvx::x11_testing::x_session> session;
    std::vector<std::unique_ptr<hvx::testing::test_process>> clients;
};

TEST_F(desktop_x11, minimize_iconifies_and_maximize_toggles_full_screen) {
    auto const id = start_client(CADRO_X_TEST_CLIENT, "Alpha");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(activate(id));
    ae::system_control_executor control;
    ae::system_params maximize;
    maximize.command = ae::system_params::maximize_window;
    ASSERT_TRUE(control.perform(maximize));
    EXPECT_TRUE(eventually([&] {
        return session->output_of("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") !=
               std::string::npos;
    }));
    ASSERT_TRUE(control.perform(maximize));
    EXPECT_TRUE(eventually([&] {
        return session->output_of("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") ==
               std::string::npos;
    })) << "the second press leaves full screen";

    ae::system_params minimize;
    minimize.command = ae::system_params::minimize_window;
    ASSERT_TRUE(control.perform(minimize));
    EXPECT_TRUE(eventually([&] {
        return session->output_of("xprop -id " + id + " WM_STATE").find("Iconic") != std::string::npos;
    }));
}

TEST_F(desktop_x11, the_watcher_follows_the_front_window_between_two_bundles) {
    auto const alpha = start_client(bundle_program("Alpha", "com.example.alpha"), "Alpha");
    auto const beta = start_client(bundle_program("Beta", "com.example.beta"), "Beta");
    ASSERT_FALSE(alpha.empty());
    ASSERT_FALSE(beta.empty());
    ASSERT_TRUE(activate(alpha));
    hvx::input_tracker::foreground_app_watcher watcher;
    std::mutex mutex;
    strings seen;
    int key = 0;
    watcher.subscribe(&key, [&](hvx::util::platform::application const& app) {
        std::lock_guard lock(mutex);
        seen.push_back(app.bundle_id);
    });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    ASSERT_TRUE(eventually([&] { return count() == 1; }));
    ASSERT_TRUE(activate(beta));
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    ASSERT_TRUE(activate(alpha));
    ASSERT_TRUE(eventually([&] { return count() == 3; }));
    watcher.unsubscribe(&key);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (strings{"com.example.alpha", "com.example.beta", "com.example.alpha"}));
    EXPECT_EQ(hvx::input_tracker::current_frontmost_application().path, (apps() / "Alpha.app").string());
}

}  // namespace
