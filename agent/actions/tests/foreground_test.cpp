// The foreground-application watcher over a fake window system with real
// processes (one run from an application bundle), and the process tree over
// the process router.
#include "agent/actions/foreground/foreground_app_watcher.h"
#include "agent/actions/foreground/process_tree.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/testing/test_process.h"
#include "platform/queries/fake_window_system.h"
#include "proto/hvx/protocol/application.pb.h"
#include "proto/hvx/protocol/util.pb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

namespace it = hvx::input_tracker;
namespace desktop = hvx::platform::desktop;
using hvx::util::platform::application;
using strings = std::vector<std::string>;
using hvx::testing::eventually;

class foreground : public hvx::ipc_testing::router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        // A program run from an application bundle, and a plain one.
        auto const program = apps() / "Tool.app" / "Contents" / "MacOS" / "Tool";
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file("/bin/sleep", program);
        hvx::testing::write_file(apps() / "Tool.app" / "Contents" / "Info.plist",
                                 "<plist><dict><key>CFBundleIdentifier</key><string>com.example.tool</string>"
                                 "</dict></plist>");
        tool = std::make_unique<hvx::testing::test_process>(strings{program.string(), "60"});
        plain = std::make_unique<hvx::testing::test_process>(strings{"/bin/sleep", "60"});
        ASSERT_TRUE(eventually([&] { return desktop::identify_process(tool->pid()).bundle_id == "com.example.tool"; }));
        watcher = std::make_unique<it::foreground_app_watcher>();
    }
    void TearDown() override {
        watcher.reset();
        tool.reset();
        plain.reset();
        router_test::TearDown();
    }
    std::function<void(application const&)> recorder(std::string const& who) {
        return [this, who](application const& app) {
            std::lock_guard lock(mutex);
            seen.push_back(who + " " + app.path);
        };
    }
    strings deliveries() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::string tool_path() const { return (apps() / "Tool.app").string(); }

    desktop::fake_window_system windows;
    std::unique_ptr<hvx::testing::test_process> tool, plain;
    std::unique_ptr<it::foreground_app_watcher> watcher;
    std::mutex mutex;
    strings seen;
};

TEST_F(foreground, the_application_is_its_bundle_else_its_executable) {
    auto const bundled = it::ForegroundAppWatcherImpl::toApplication({tool->pid(), 5});
    EXPECT_EQ(bundled.path, tool_path());
    EXPECT_EQ(bundled.bundle_id, "com.example.tool");
    EXPECT_EQ(bundled.pid, tool->pid());
    auto const other = it::ForegroundAppWatcherImpl::toApplication({plain->pid(), 6});
    EXPECT_EQ(other.path, std::filesystem::canonical("/bin/sleep").string());
    EXPECT_EQ(other.bundle_id, "");
    EXPECT_EQ(it::ForegroundAppWatcherImpl::toApplication({0, 7}).path, "") << "no process, no path";
    windows.front = desktop::front_window{tool->pid(), 5};
    EXPECT_EQ(it::current_frontmost_application().path, tool_path());
}

TEST_F(foreground, every_switch_is_delivered_and_a_repeated_application_is_not) {
    windows.front = desktop::front_window{tool->pid(), 5};
    int key = 0;
    watcher->subscribe(&key, recorder("a"));
    ASSERT_TRUE(eventually([&] { return deliveries().size() == 1; })) << "the subscriber gets the current one";
    EXPECT_EQ(windows.watchers(), 1);
    windows.activate({plain->pid(), 6});
    ASSERT_TRUE(eventually([&] { return deliveries().size() == 2; }));
    windows.activate({tool->pid(), 5});
    ASSERT_TRUE(eventually([&] { return deliveries().size() == 3; }));
    windows.activate({tool->pid(), 8});  // another window of the same application
    windows.activate({plain->pid(), 6});
    ASSERT_TRUE(eventually([&] { return deliveries().size() == 4; }));
    EXPECT_EQ(deliveries(), (strings{"a " + tool_path(), "a " + std::filesystem::canonical("/bin/sleep").string(),
                                     "a " + tool_path(), "a " + std::filesystem::canonical("/bin/sleep").string()}));
}

TEST_F(foreground, subscribing_again_replaces_the_record_and_gets_the_current_application) {
    windows.front = desktop::front_window{tool->pid(), 5};
    int key = 0, other = 0;
    watcher->subscribe(&key, recorder("first"));
    watcher->subscribe(&other, recorder("other"));
    ASSERT_TRUE(eventually([&] { return deliveries().size() == 2; }));
    watcher->subscribe(&key, recorder("second"));
    ASSERT_TRUE(eventually([&] { return deliveries().size() == 3; }));
    drain_main_loop();
    EXPECT_EQ(deliveries().back(), "second " + tool_path()) << "only the new record: the other saw it already";
    watcher->unsubscribe(&key);
    watcher->unsubscribe(&other);
    EXPECT_EQ(windows.watchers(), 0) << "the last listener stops the watcher";
    watcher->unsubscribe(&other);  // never subscribed: nothing happens
    windows.activate({plain->pid(), 6});
    EXPECT_EQ(deliveries().size(), 3u) << "a change after the stop is dropped";
}

TEST_F(foreground, window_changes_inside_an_application_reach_the_window_listeners_only) {
    windows.front = desktop::front_window{tool->pid(), 5};
    int app_key = 0, window_key = 0;
    std::vector<std::uint64_t> windows_seen;
    watcher->subscribe(&app_key, recorder("app"));
    // The application listener's own notice carries no window, and a window
    // listener that is there when it runs gets it as a null window.
    ASSERT_TRUE(eventually([&] { return deliveries().size() == 1; }));
    watcher->subscribe_window(&window_key, [&](it::window_holder const& w, application const&) {
        std::lock_guard lock(mutex);
        windows_seen.push_back(w.window.value_or(0));
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return windows_seen.size() == 1;
    }));
    windows.activate({tool->pid(), 5});  // the activation that installs the window observer
    windows.activate({tool->pid(), 9});  // a window change inside it
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return windows_seen.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(windows_seen, (std::vector<std::uint64_t>{5, 9}));
    EXPECT_EQ(seen.size(), 1u) << "the application listener skips the same application";
}

TEST_F(foreground, an_application_without_a_path_is_never_delivered) {
    windows.front = desktop::front_window{0, 3};
    int key = 0;
    watcher->subscribe(&key, recorder("a"));
    ASSERT_TRUE(eventually([&] { return count_log("[fgapp_watcher] [async job proc] app is null") >= 1; }));
    EXPECT_TRUE(deliveries().empty());
    windows.activate({tool->pid(), 5});
    ASSERT_TRUE(eventually([&] { return deliveries().size() == 1; })) << "the next post replaces it";
}

TEST_F(foreground, an_attached_process_tree_fills_in_the_chain) {
    hvx::protocol::application::ProcessTree tree;
    auto* chain = tree.add_chains();
    chain->set_pid(static_cast<std::uint32_t>(tool->pid()));
    chain->add_paths(tool_path());
    chain->add_paths("/usr/bin/launcher");
    routes().add_handler(false, this, hvx::protocol::Message::GET, it::process_tree::tree_path,
                         [&](std::shared_ptr<hvx::router::request> r) { return r->complete_success(tree); }, nullptr);
    std::vector<std::vector<std::string>> chains;
    watcher->set_process_tree(std::make_unique<it::process_tree>([] {}));
    windows.front = desktop::front_window{tool->pid(), 5};
    int key = 0;
    watcher->subscribe(&key, [&](application const& app) {
        std::lock_guard lock(mutex);
        chains.push_back(app.process_chain);
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return chains.size() == 1;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(chains[0], strings{"/usr/bin/launcher"});
}

// --- the process tree ------------------------------------------------------------------

class process_tree : public hvx::ipc_testing::router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        routes().add_handler(false, this, hvx::protocol::Message::BROADCAST, it::process_tree::chain_path, nullptr,
                             nullptr);
    }
    void answer_tree(hvx::protocol::application::ProcessTree const& tree) {
        routes().add_handler(false, this, hvx::protocol::Message::GET, it::process_tree::tree_path,
                             [tree](std::shared_ptr<hvx::router::request> r) { return r->complete_success(tree); },
                             nullptr);
    }
    static hvx::protocol::application::ProcessChain chain(std::uint32_t pid, strings paths) {
        hvx::protocol::application::ProcessChain c;
        c.set_pid(pid);
        for (auto const& p : paths) c.add_paths(p);
        return c;
    }
    void broadcast(hvx::protocol::application::ProcessChain const& c) {
        hvx::router::broadcast(it::process_tree::chain_path, c);
        drain_main_loop();
    }
};

TEST_F(process_tree, the_tree_is_loaded_once_and_follows_the_broadcasts) {
    hvx::protocol::application::ProcessTree tree;
    *tree.add_chains() = chain(10, {"/a", "/b"});
    *tree.add_chains() = chain(10, {"/a", "/c", "/d"});
    *tree.add_chains() = chain(11, {"/x"});
    answer_tree(tree);
    int changes = 0;
    it::process_tree t([&] { ++changes; });
    EXPECT_EQ(t.chains().at(10), (strings{"/a", "/c", "/d"})) << "the later chain of a pid stays";

    application app;
    app.pid = 11;
    t.fill_process_chain(app);
    EXPECT_TRUE(app.process_chain.empty()) << "one path: nothing above it";
    app.pid = 10;
    t.fill_process_chain(app);
    EXPECT_EQ(app.process_chain, (strings{"/c", "/d"}));

    broadcast(chain(10, {"/a", "/c", "/d"}));
    broadcast(chain(12, {"/z", "/y"}));
    EXPECT_EQ(changes, 1) << "the current process, also unchanged; another process not";
    broadcast(chain(10, {}));
    application again;
    again.pid = 10;
    t.fill_process_chain(again);
    EXPECT_TRUE(again.process_chain.empty()) << "an empty chain removes the process";
}

TEST_F(process_tree, without_a_tree_it_is_logged_and_bad_payloads_are_refused) {
    it::process_tree t([] {});
    EXPECT_EQ(count_log("[process_tree] tree not available"), 1);
    hvx::protocol::application::ProcessTree wrong;
    hvx::router::broadcast(it::process_tree::chain_path, wrong);
    drain_main_loop();
    EXPECT_TRUE(t.chains().empty()) << "a payload of another type changes nothing";
    broadcast(chain(3, {"/p"}));
    EXPECT_EQ(t.chains().size(), 1u) << "the broadcasts are followed without a tree";
    it::process_tree inert(nullptr);
    EXPECT_TRUE(inert.chains().empty());
}

}  // namespace
