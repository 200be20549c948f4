// The master endpoint: which routes its endpoints bring up and take down,
// and the two feature flags that leave endpoints out.
#include "agent/core/master/master_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/core/master/tests/fake_services.h"
#include "agent/core/master/tests/master_test_support.h"
#include "common/ipc/route_paths.h"
#include "proto/hvx/protocol/util.pb.h"

namespace {

using namespace hvx::master_testing;
using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;
namespace master = hvx::master;
namespace route = hvx::router::paths;

// Builds a master endpoint from fake services on the main run loop and reads the router's route
// listing to see which endpoints came up. Feature flags are set before the endpoint is created;
// the listing, a pushed request and the count of provider starts then show what a flag left out.
// Destruction goes through the main loop as well, in the test itself or else in TearDown. The last
// test goes through the service factory instead and leaves the fixture's own endpoint unset.
class master_endpoint_test : public master_test {
protected:
    void TearDown() override {
        // A test that destroyed the endpoint itself leaves a null pointer here. The endpoint goes
        // first because the base teardown releases the settings stores and feature flags.
        if (master_) destroy_on_main_loop(master_);
        master_test::TearDown();
    }

    void create() {
        master::master_services services;
        services.make_pipeline = [] { return std::make_unique<fake_pipeline>(); };
        services.make_downloader = [] { return std::make_unique<fake_downloader>(); };
        // Each edit works on a fresh list that is then dropped, so no device setting carries over
        // from one edit to the next.
        services.device_settings = [](auto const& edit) {
            hvx::protocol::devices::DeviceSettingsList list;
            edit(list);
        };
        hvx::provider_launcher launcher;
        launcher.start_process = [this](std::filesystem::path const&, std::vector<std::string> const&)
            -> std::unique_ptr<hvx::ipc::server_port> {
            // Counts the attempt and returns no port, so a test sees that a provider would have
            // started without running a process.
            ++providers_started_;
            return nullptr;
        };
        launcher.now = [] { return std::int64_t{0}; };
        // The callback is dropped, so nothing that the launcher delays ever runs in these tests.
        launcher.schedule = [](std::function<void()>, std::chrono::seconds) { return nullptr; };
        services.highlight_launcher = launcher;
        master_ = master::master_endpoint_impl::create(services);
    }
    void create_on_main_loop() {
        on_main_loop([this] { create(); });
    }
    std::shared_ptr<hvx::router::request> register_presenter() {
        return call_internal(Message::SET, master::paths::glarion_registration, string_value("presenter-1"));
    }

    std::unique_ptr<master::master_endpoint_impl> master_;
    int providers_started_ = 0;
};

TEST_F(master_endpoint_test, every_endpoint_brings_its_routes_and_takes_them_away) {
    create_on_main_loop();
    EXPECT_TRUE(master_->has_app_catalog());
    EXPECT_TRUE(master_->has_glarion());
    EXPECT_THAT(listed_paths(Message::GET),
                IsSupersetOf({master::paths::configuration, master::paths::configuration_parameter,
                              master::device_routes::devices, master::paths::encrypt_data, master::paths::updates_info,
                              route::app_all, route::app_icon, master::paths::glarion_capabilities}));
    EXPECT_EQ(code(register_presenter()), Result::SUCCESS);
    EXPECT_EQ(providers_started_, 1);

    destroy_on_main_loop(master_);
    // ElementsAre wants exactly the listing route itself, so one leftover route of any endpoint
    // fails the test.
    EXPECT_THAT(listed_paths(Message::GET), ::testing::ElementsAre(route::routes));
    EXPECT_TRUE(listed_paths(Message::SET).empty());
    EXPECT_TRUE(listed_paths(Message::BROADCAST).empty());
}

TEST_F(master_endpoint_test, without_pointer_effects_no_highlight_routes_and_no_provider) {
    set_features("pointer_effects_enabled = false\n");
    create_on_main_loop();
    EXPECT_FALSE(master_->has_glarion());
    EXPECT_TRUE(master_->has_app_catalog());
    EXPECT_THAT(listed_paths(Message::GET), Not(Contains(master::paths::glarion_capabilities)));
    // With no endpoint behind the path the router has no handler to give the message to, and the
    // launcher is not reached.
    EXPECT_EQ(code(register_presenter()), Result::NO_SUCH_PATH);
    EXPECT_EQ(providers_started_, 0);
}

TEST_F(master_endpoint_test, without_app_profiles_no_catalog_routes) {
    set_features("app_profiles_enabled = off\n");
    create_on_main_loop();
    EXPECT_FALSE(master_->has_app_catalog());
    for (auto const* path : {route::app_all, route::app_all_refresh, route::app_icon}) {
        EXPECT_THAT(listed_paths(Message::GET), Not(Contains(path)));
    }
    EXPECT_EQ(code(call(Message::GET, route::app_all)), Result::NO_SUCH_PATH);
    // The highlight routes are still there, so this flag takes out the catalog alone.
    EXPECT_THAT(listed_paths(Message::GET), Contains(master::paths::glarion_capabilities));
}

TEST_F(master_endpoint_test, the_active_core_factory_makes_a_new_master_each_time) {
    auto factory = master::master_service_factory({});
    std::unique_ptr<hvx::core_service> first;
    on_main_loop([&] { first = factory(); });
    EXPECT_THAT(listed_paths(Message::GET), Contains(master::paths::configuration));
    // The first master is gone before the factory runs again, so the route seen after that can
    // only come from the second one.
    on_main_loop([&] { first.reset(); });
    EXPECT_THAT(listed_paths(Message::GET), Not(Contains(master::paths::configuration)));
    on_main_loop([&] { first = factory(); });
    EXPECT_THAT(listed_paths(Message::GET), Contains(master::paths::configuration));
    on_main_loop([&] { first.reset(); });
}

}  // namespace
