// The updater's start-up over an in-process service port: the command line,
// its gated API server with the route table for the agent, and its teardown.
#include "updater/updater_main.h"

#include "common/ipc/route_paths.h"
#include "common/ipc/tests/fake_ports.h"
#include "common/util/features.h"
#include "common/util/keychain.h"
#include "common/util/main_runloop.h"
#include "updater/test_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

using namespace hvx::ipc_testing;

// The updater's real entry point runs on `runner` while the test's thread plays the agents through
// the fake port. start() brings it up and publishes the port; TearDown stops the main loop and
// joins before the shared objects are released. Tests that need no running service call
// updater_main directly, with a factory that yields no port.
class updater : public hvx::testing::cadro_root_test {
protected:
    static void SetUpTestSuite() {
        // As in the program, where the signal thread is made first: no other
        // thread may take the signals it waits for.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGUSR1);
        // A new thread inherits the mask of the thread that makes it, so blocking once here,
        // before any test's thread exists, covers the updater's threads too. A thread left
        // unblocked could take SIGTERM, whose default action ends the whole test program.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

    void SetUp() override {
        cadro_root_test::SetUp();
        log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs");
    }
    void TearDown() override {
        // Also cleans up after a test that failed half way. A test that has joined for itself
        // leaves nothing joinable, and the loop isn't stopped a second time.
        if (runner.joinable()) {
            hvx::util::main_runloop::instance()->stop();
            runner.join();
        }
        // Only after the join: until then the updater's thread may still be using the features and
        // the main loop.
        hvx::features::release();
        hvx::util::main_runloop::release();
        log_.reset();
        cadro_root_test::TearDown();
    }

    void start() {
        hvx::updater::updater_environment env;
        env.service_port = [this] {
            // Ownership goes to the updater and only a raw pointer stays here, so `port` may be
            // used only while updater_main runs.
            auto p = std::make_unique<fake_server_port>();
            port = p.get();
            return p;
        };
        // `env` is captured by value because the thread outlives this call. `status` is a plain
        // int: the thread writes it and the test reads it only after join().
        runner = std::thread([this, env] { status = hvx::updater::updater_main({"CadroUpdater"}, env); });
        ASSERT_TRUE(eventually([this] { return port != nullptr && port.load()->starts == 1; }));
    }

    std::vector<std::string> messages() { return log_->messages(); }

    std::unique_ptr<hvx::testing::log_capture> log_;
    std::thread runner;
    // Made on the updater's thread; the test's thread waits for it.
    std::atomic<fake_server_port*> port{nullptr};
    // Stays -1 until updater_main returns, so a 0 can only have come from it.
    int status = -1;
};

TEST_F(updater, the_key_switch_removes_the_settings_key_and_starts_nothing) {
    ASSERT_TRUE(hvx::util::keychain::ensure_settings_key());
    hvx::updater::updater_environment env;
    // With no port to be had, a start that got as far as the service would return 1, as in the
    // next test; the 0 below shows that the switch ended the run before that.
    env.service_port = [] { return std::unique_ptr<hvx::ipc::server_port>(); };
    EXPECT_EQ(hvx::updater::updater_main({"CadroUpdater", "-v", "--remove-encryption-key"}, env), 0);
    EXPECT_FALSE(hvx::util::keychain::find_settings_key());
    EXPECT_EQ(hvx::updater::updater_main({"CadroUpdater", "--remove-encryption-key"}, env), 0) << "no key: still 0";
}

TEST_F(updater, a_near_miss_of_the_key_switch_starts_the_service) {
    // One has a letter too many, the other a dash too few: only the exact spelling counts as the
    // switch.
    for (auto const* argument : {"--remove-encryption-keys", "-remove-encryption-key"}) {
        ASSERT_TRUE(hvx::util::keychain::ensure_settings_key());
        hvx::updater::updater_environment env;
        env.service_port = [] { return std::unique_ptr<hvx::ipc::server_port>(); };
        EXPECT_EQ(hvx::updater::updater_main({"CadroUpdater", argument}, env), 1);
        EXPECT_TRUE(hvx::util::keychain::find_settings_key()) << argument;
        hvx::features::release();
    }
    auto const logged = messages();
    // One line for each of the two arguments.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "The updater's service cannot be offered: exiting"), 2);
}

TEST_F(updater, an_agent_gets_the_route_table_and_the_test_routes_only_when_switched_on) {
    hvx::testing::write_file(local() / "cadro-features.cfg", "test_routes_enabled = true\n");
    start();
    auto agent = port.load()->open(1000);
    auto ask = make_message(Message::GET, hvx::router::paths::remote_routes);
    port.load()->data(agent, wire(ask));
    ASSERT_TRUE(port.load()->wait_sent(agent, 1));
    auto answer = decode_sent(port.load()->sent_to(agent)[0]);
    EXPECT_EQ(answer.origin(), "updater");
    hvx::protocol::Routes routes;
    ASSERT_TRUE(answer.payload().UnpackTo(&routes));
    std::vector<std::string> paths;
    for (auto const& r : routes.route()) paths.push_back(r.path());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/device_monitor/test/echo"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/device_monitor/test/silent"), paths.end());

    // An agent's session stop frees the gate for the next agent.
    auto second = port.load()->open(1001);
    // Asked while the first agent still holds the gate; the answer is awaited only after that
    // agent's session_stop has been sent.
    port.load()->data(second, wire(ask));
    port.load()->data(agent, wire(make_message(Message::SET, hvx::router::paths::session_stop)));
    ASSERT_TRUE(port.load()->wait_sent(second, 1));
}

TEST_F(updater, without_the_flag_there_are_no_test_routes_and_teardown_logs_its_end) {
    start();
    auto agent = port.load()->open(1000);
    auto echo = make_message(Message::GET, "/device_monitor/test/echo");
    echo.set_msg_id("3");
    port.load()->data(agent, wire(echo));
    ASSERT_TRUE(port.load()->wait_sent(agent, 1));
    EXPECT_EQ(decode_sent(port.load()->sent_to(agent)[0]).result().code(), Result::NO_SUCH_PATH);
    hvx::util::main_runloop::instance()->stop();
    // Joined here and not left to TearDown, so that `status` is final and no later line can follow
    // the one checked as the last.
    runner.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(messages().back(), "on_exit done");
}

}  // namespace
