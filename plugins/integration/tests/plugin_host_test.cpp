// The meeting plug-in loaded as the provider loads it, in a host of the
// test's own: what it exports, and how its two entry points take and let go
// of the host's objects.
#include "common/ipc/router.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using hvx::testing::run_command;

using init_function = void (*)(void*, void*, void*, void*);
using deinit_function = void (*)();

// Loads the built plug-in with dlopen and drives it through its two C entry points, with the
// fixture's process as host. The first test reads the library's symbol tables from outside; the
// others call init with the host's log, router, run loop and features, then send SET requests
// through the host's own router and judge by the replies and the log. Routes exist only between
// init and deinit, so a reply of NO_SUCH_PATH means that the plug-in holds none.
std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(integration_plugin, exports_its_two_entry_points_alone_and_no_unique_symbol) {
    auto const defined = run_command(std::string("nm -D --defined-only ") + INTEGRATION_PLUGIN);
    ASSERT_EQ(defined.status, 0);
    std::vector<std::string> names;
    for (auto const& line : lines_of(defined.output)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        // A defined symbol has three fields, as in "0000000000001139 T integration_init"; a line
        // with fewer leaves the name empty and is passed over.
        if (!name.empty()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"integration_deinit", "integration_init"}));

    auto const symbols = run_command(std::string("readelf --dyn-syms -W ") + INTEGRATION_PLUGIN);
    ASSERT_EQ(symbols.status, 0);
    // The dynamic loader of glibc never unloads a library once a unique symbol of it is bound, so
    // dlclose would leave the plug-in and its statics in place.
    EXPECT_EQ(symbols.output.find("UNIQUE"), std::string::npos);
}

class plugin_host_test : public hvx::ipc_testing::router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        make_router("integration", false, true);
        // The features must exist before init_with_host_objects() passes their instance on.
        hvx::features::create(std::string());
        library = ::dlopen(INTEGRATION_PLUGIN, RTLD_LAZY);
        ASSERT_NE(library, nullptr) << ::dlerror();
        init = reinterpret_cast<init_function>(::dlsym(library, "integration_init"));
        deinit = reinterpret_cast<deinit_function>(::dlsym(library, "integration_deinit"));
        ASSERT_NE(init, nullptr);
        ASSERT_NE(deinit, nullptr);
    }

    // Runs after a failed SetUp too, hence the null checks. deinit comes before dlclose, because
    // routes left in the router would call into unmapped code, and the host's own objects go last.
    // A test may have called deinit already; the second call does no harm.
    void TearDown() override {
        if (deinit != nullptr) deinit();
        if (library != nullptr) ::dlclose(library);
        hvx::features::release();
        router_test::TearDown();
    }

    void init_with_host_objects() {
        init(hvx::util::log_manager::instance(), hvx::router::router::instance(), hvx::util::main_runloop::instance(),
             hvx::features::instance());
    }

    // The reply of one SET of the process itself.
    std::shared_ptr<hvx::router::request> set(std::string const& path) {
        auto r = hvx::router::set(path);
        EXPECT_TRUE(r != nullptr);
        if (r) r->wait();
        return r;
    }

    void* library = nullptr;
    init_function init = nullptr;
    deinit_function deinit = nullptr;
};

TEST_F(plugin_host_test, the_routes_answer_through_the_host_router_once_initialised) {
    EXPECT_EQ(set("/internal/integration/monitor_scaling")->message().result().code(),
              hvx::protocol::Result::NO_SUCH_PATH);
    init_with_host_objects();
    auto reply = set("/internal/integration/monitor_scaling");
    EXPECT_EQ(reply->message().result().code(), hvx::protocol::Result::FAULTED);
    EXPECT_EQ(reply->message().result().what(), "Monitor tracker not initialized");
    EXPECT_EQ(set("/app/teams/mic")->message().result().what(), "teams mic toggle fail");
}

// The second call passes null for the router and the run loop, and the route must still answer,
// which shows that the first ones stay in use.
TEST_F(plugin_host_test, a_second_init_keeps_the_first_objects_and_replaces_the_manager) {
    init_with_host_objects();
    hvx::util::log_manager other_log;
    other_log.init(root() / "other", "other", false, false, true);
    hvx::features other_features(std::string("meeting_plugins_enabled = false\n"));
    init(&other_log, nullptr, nullptr, &other_features);

    EXPECT_EQ(set("/internal/integration/camera_toggle")->message().result().code(), hvx::protocol::Result::SUCCESS);
    EXPECT_TRUE(hvx::testing::eventually([&] { return count_log("Camera toggle not possible") == 1; }));
    auto const other = hvx::testing::log_messages(root() / "other" / "other.log");
    EXPECT_EQ(std::count(other.begin(), other.end(), "Camera toggle not possible"), 0);
    // The first features file is still the one read: the second manager's Zoom
    // integration asked the SDK, which is absent here.
    EXPECT_TRUE(hvx::testing::eventually([&] { return count_log("[Zoom] Failed to init features") == 2; }));
    // Called here rather than left to TearDown, so that the plug-in is shut down while other_log
    // and other_features still exist.
    deinit();
}

TEST_F(plugin_host_test, deinit_takes_every_route_back_and_may_come_twice) {
    // A deinit with no init before it must be harmless.
    deinit();
    init_with_host_objects();
    deinit();
    deinit();
    EXPECT_EQ(set("/internal/integration/init")->message().result().code(), hvx::protocol::Result::NO_SUCH_PATH);
    EXPECT_EQ(set("/app/zoom/mic")->message().result().code(), hvx::protocol::Result::NO_SUCH_PATH);
    // The host's objects are untouched.
    ASSERT_NE(hvx::router::router::instance(), nullptr);
    ASSERT_NE(hvx::util::log_manager::instance(), nullptr);
    // The library is still loaded from SetUp, so this shows that init works again after a deinit
    // in the same image.
    init_with_host_objects();
    EXPECT_EQ(set("/internal/integration/monitor_scaling")->message().result().what(), "Monitor tracker not initialized");
}

}  // namespace
