// The application catalog through the router: scans of real bundles, custom
// applications in the encrypted settings, icons and the device profiles
// dropped with a custom application.
#include "agent/core/master/app_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>

#include "agent/core/master/tests/master_test_support.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/route_paths.h"
#include "agent/devices/framework/core/device_settings.h"
#include "common/util/crypto.h"
#include "common/util/settings.h"
#include "platform/apps/tests/app_fixtures.h"
#include "proto/hvx/protocol/util.pb.h"

namespace {

using namespace hvx::master_testing;
using hvx::protocol::application::AppInfo;
using hvx::protocol::application::AppsInfo;
using hvx::protocol::devices::DeviceSettingsList;
using hvx::protocol::util::StringValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fixtures = hvx::apps_testing;
namespace route = hvx::router::paths;

// The real scanner, which the test can hold inside a scan.
class held_scanner : public hvx::app_scan {
public:
    std::set<std::filesystem::path> installed_apps() override {
        std::unique_lock lock(mutex);
        ++scans;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        return real.installed_apps();
    }
    std::string app_name(std::string const& path) override { return real.app_name(path); }
    std::string app_icon(std::string const& path) override { return real.app_icon(path); }

    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }
    void wait_for_scans(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return scans >= n; });
    }

    hvx::app_scan_impl real;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int scans = 0;
};

class app_catalog_test : public master_test {
protected:
    void SetUp() override {
        master_test::SetUp();
        auto scanner = std::make_unique<held_scanner>();
        scanner_ = scanner.get();
        catalog_ = make_on_main_loop<hvx::app_catalog>(std::move(scanner), [this](auto const& edit) {
            ++edits_;
            edit(devices_);
        });
    }
    void TearDown() override {
        // A test may have destroyed the catalog, and its scanner with it.
        if (catalog_) scanner_->release();
        destroy_on_main_loop(catalog_);
        master_test::TearDown();
    }

    // The list a request answered, as "name|path|custom" rows.
    static std::vector<std::string> rows(std::shared_ptr<hvx::router::request> const& r) {
        AppsInfo info;
        EXPECT_TRUE(r->get_payload(info)) << what(r);
        std::vector<std::string> out;
        for (auto const& app : info.info()) {
            out.push_back(app.name() + "|" + app.path() + "|" + (app.custom() ? "custom" : "installed"));
        }
        return out;
    }
    std::shared_ptr<hvx::router::request> refresh() { return call(Message::GET, route::app_all_refresh); }
    std::shared_ptr<hvx::router::request> set_custom(std::string const& path) {
        return call(Message::SET, route::app_custom, string_value(path));
    }
    nlohmann::json stored_custom_apps() { return hvx::encrypted_settings::instance()->get("customApps"); }
    std::string installed(std::string const& file) {
        return fixtures::make_bundle(apps(), file, {.identifier = file, .name = std::filesystem::path(file).stem()})
            .string();
    }

    held_scanner* scanner_ = nullptr;
    std::unique_ptr<hvx::app_catalog> catalog_;
    DeviceSettingsList devices_;
    int edits_ = 0;
};

TEST_F(app_catalog_test, the_list_waits_for_the_first_scan_which_a_client_connection_starts) {
    std::string const zeta = installed("Zeta.app");
    std::string const alpha = installed("Alpha.app");
    installed("Cadro.app");
    hvx::encrypted_settings::instance()->set_json("customApps", nlohmann::json::array({"/nowhere/Mine.app"}));
    broadcast_recorder broadcasts(route::app_all_refresh);

    auto waiting = send(Message::GET, route::app_all);
    drain_main_loop();
    EXPECT_FALSE(waiting->completed());
    EXPECT_EQ(scanner_->scans, 0);

    hvx::router::broadcast(route::client_connected);
    ASSERT_TRUE(waiting->wait());
    EXPECT_THAT(rows(waiting), ElementsAre("Mine|/nowhere/Mine.app|custom", "Alpha|" + alpha + "|installed",
                                           "Zeta|" + zeta + "|installed"));
    ASSERT_TRUE(broadcasts.wait_for(1));
    AppsInfo broadcast;
    broadcasts.messages()[0].payload().UnpackTo(&broadcast);
    EXPECT_EQ(broadcast.info_size(), 3);
    EXPECT_EQ(count_log("Starting app scan"), 1);
    EXPECT_EQ(count_log("Ending app scan"), 1);
    EXPECT_EQ(count_log("Installed app: Alpha with path: " + alpha), 1);
}

TEST_F(app_catalog_test, an_empty_scan_answers_an_empty_list_and_later_refreshes_still_scan) {
    auto first = refresh();
    EXPECT_EQ(code(first), Result::SUCCESS);
    EXPECT_THAT(rows(first), ElementsAre());
    auto all = call(Message::GET, route::app_all);
    EXPECT_EQ(code(all), Result::SUCCESS);
    EXPECT_THAT(rows(all), ElementsAre());
    auto icon = call(Message::GET, route::app_icon, string_value("/none.app"));
    EXPECT_EQ(code(icon), Result::FAULTED);

    std::string const app = installed("Later.app");
    auto second = refresh();
    EXPECT_THAT(rows(second), ElementsAre("Later|" + app + "|installed"));
    EXPECT_EQ(count_log("App scan already in progress"), 0);
    EXPECT_EQ(scanner_->scans, 2);
}

TEST_F(app_catalog_test, a_refresh_during_a_scan_is_answered_by_that_scan) {
    std::string const app = installed("One.app");
    scanner_->hold();
    auto first = send(Message::GET, route::app_all_refresh);
    scanner_->wait_for_scans(1);
    auto second = send(Message::GET, route::app_all_refresh);
    auto listing = send(Message::GET, route::app_all);
    drain_main_loop();
    EXPECT_EQ(count_log("App scan already in progress"), 1);
    EXPECT_FALSE(first->completed() || second->completed() || listing->completed());
    scanner_->release();
    for (auto const& r : {first, second, listing}) {
        ASSERT_TRUE(r->wait());
        EXPECT_THAT(rows(r), ElementsAre("One|" + app + "|installed"));
    }
    EXPECT_EQ(scanner_->scans, 1);
}

TEST_F(app_catalog_test, custom_applications_are_added_once_with_absolute_paths) {
    std::string const app = installed("Both.app");
    hvx::encrypted_settings::instance()->set_json("customApps", nlohmann::json::array({app}));
    EXPECT_THAT(rows(refresh()), ElementsAre("Both|" + app + "|custom"));

    std::string const other = installed("Other.app");
    EXPECT_THAT(rows(refresh()), ElementsAre("Both|" + app + "|custom", "Other|" + other + "|installed"));
    auto duplicate = set_custom(other);
    EXPECT_EQ(code(duplicate), Result::DUPLICATE_NAME);
    EXPECT_EQ(what(duplicate), "app duplicate");
    EXPECT_EQ(stored_custom_apps(), nlohmann::json::array({app}));

    auto relative = set_custom("some folder/Tool.app");
    ASSERT_EQ(code(relative), Result::SUCCESS);
    AppInfo added;
    ASSERT_TRUE(relative->get_payload(added));
    auto const absolute = (std::filesystem::current_path() / "some folder/Tool.app").string();
    EXPECT_EQ(added.path(), absolute);
    EXPECT_EQ(added.name(), "Tool");
    EXPECT_TRUE(added.custom());
    EXPECT_EQ(stored_custom_apps(), nlohmann::json::array({app, absolute}));
    EXPECT_THAT(rows(call(Message::GET, route::app_all)),
                ElementsAre("Both|" + app + "|custom", "Other|" + other + "|installed", "Tool|" + absolute + "|custom"));
}

TEST_F(app_catalog_test, refusals_of_custom_application_requests) {
    refresh();
    auto own = set_custom((apps() / "cadro.APP").string());
    EXPECT_EQ(code(own), Result::CANCELLED);
    EXPECT_EQ(what(own), "app ignored");
    for (auto const& r : {call(Message::SET, route::app_custom), call(Message::REMOVE, route::app_custom, AppInfo()),
                          set_custom("")}) {
        EXPECT_EQ(code(r), Result::INVALID_ARG);
        EXPECT_EQ(what(r), "wrong format of app req");
    }
    auto icon = call(Message::GET, route::app_icon, AppInfo());
    EXPECT_EQ(what(icon), "wrong format of app icon req");
    EXPECT_TRUE(stored_custom_apps().is_null());
}

TEST_F(app_catalog_test, a_malformed_custom_list_stops_only_the_custom_part_of_the_scan) {
    std::string const app = installed("Kept.app");
    hvx::encrypted_settings::instance()->set_json("customApps", nlohmann::json::array({"/a/First.app", 42, "/a/Late.app"}));
    EXPECT_THAT(rows(refresh()), ElementsAre("First|/a/First.app|custom", "Kept|" + app + "|installed"));
    auto const errors = log_messages();
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](auto const& m) { return m.starts_with("Custom apps parse exception ["); }),
              1);
}

TEST_F(app_catalog_test, removing_a_custom_application_drops_its_profiles_from_every_device) {
    refresh();
    std::string const path = "/opt/Custom/Game.app";
    ASSERT_EQ(code(set_custom(path)), Result::SUCCESS);
    ASSERT_EQ(code(set_custom("/opt/Custom/Keep.app")), Result::SUCCESS);

    auto profile_setting = [](char const* param, std::string const& json) {
        hvx::protocol::devices::DeviceSettings::SettingValue value;
        value.set_param(param);
        value.set_string_value(json);
        return value;
    };
    auto* mouse = devices_.add_devices_settings();
    mouse->set_device_id("mouse-1");
    *mouse->add_settings() = profile_setting(
        "profile_mouse_options_settings",
        R"({"profileMouseOptions": [{"profileName": "/opt/Custom/Keep.app"}, {"profileName": ")" + path + R"("}]})");
    *mouse->add_settings() = profile_setting("other", "untouched");
    auto* keyboard = devices_.add_devices_settings();
    keyboard->set_device_id("keyboard-1");
    *keyboard->add_settings() =
        profile_setting("profile_keyboard_options_settings", R"({"profileKeyboardOptions": [{"profileName": ")" + path + R"("}]})");
    auto* broken = devices_.add_devices_settings();
    broken->set_device_id("broken-1");
    *broken->add_settings() = profile_setting("profile_mouse_options_settings", "{not json");
    auto const untouched = devices_.SerializeAsString();

    EXPECT_EQ(code(call(Message::REMOVE, route::app_custom, string_value("/never/added.app"))), Result::SUCCESS);
    EXPECT_EQ(edits_, 0);
    EXPECT_EQ(devices_.SerializeAsString(), untouched);

    EXPECT_EQ(code(call(Message::REMOVE, route::app_custom, string_value(path))), Result::SUCCESS);
    EXPECT_EQ(edits_, 1);
    EXPECT_EQ(stored_custom_apps(), nlohmann::json::array({"/opt/Custom/Keep.app"}));
    hvx::protocol::devices::ProfileMouseOptions mouse_left;
    ASSERT_TRUE(hvx::util::protobuf::from_json_text(devices_.devices_settings(0).settings(0).string_value(), mouse_left, true));
    ASSERT_EQ(mouse_left.profile_mouse_options_size(), 1);
    EXPECT_EQ(mouse_left.profile_mouse_options(0).profile_name(), "/opt/Custom/Keep.app");
    EXPECT_EQ(devices_.devices_settings(0).settings(1).string_value(), "untouched");
    EXPECT_THAT(devices_.devices_settings(1).settings(0).string_value(), HasSubstr("\"profileKeyboardOptions\": []"));
    EXPECT_EQ(devices_.devices_settings(2).settings(0).string_value(), "{not json");
    EXPECT_EQ(count_log("Removing profile for [mouse-1]"), 1);
    EXPECT_EQ(count_log("Removing profile for [keyboard-1]"), 1);
    EXPECT_EQ(count_log("Failed to parse profile [broken-1]"), 1);
    EXPECT_THAT(rows(call(Message::GET, route::app_all)), ElementsAre("Keep|/opt/Custom/Keep.app|custom"));
}

TEST_F(app_catalog_test, icons_come_back_as_base64_png) {
    auto bundle = fixtures::make_bundle(apps(), "Painted.app",
                                        {.identifier = "p", .icon_file = "Icon", .icon_pngs = {{"Icon.png", 300}}});
    refresh();
    auto r = call(Message::GET, route::app_icon, string_value(bundle.string()));
    ASSERT_EQ(code(r), Result::SUCCESS);
    StringValue icon;
    ASSERT_TRUE(r->get_payload(icon));
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(hvx::util::crypto::base64_decode(icon.value(), png));
    EXPECT_EQ(std::string(png.begin(), png.end()), fixtures::make_png(300, 300));
    auto missing = call(Message::GET, route::app_icon, string_value((apps() / "Plain.app").string()));
    EXPECT_EQ(code(missing), Result::FAULTED);
    EXPECT_EQ(what(missing), "app icon base64 issue");
}

TEST_F(app_catalog_test, requests_still_waiting_when_the_catalog_goes_are_cancelled) {
    auto waiting = send(Message::GET, route::app_icon, string_value("/x.app"));
    drain_main_loop();
    destroy_on_main_loop(catalog_);
    ASSERT_TRUE(waiting->completed());
    EXPECT_EQ(code(waiting), Result::CANCELLED);
}

}  // namespace

namespace {

class app_catalog_device_settings_test : public master_test {};

TEST_F(app_catalog_device_settings_test, a_removed_custom_application_leaves_the_stored_device_settings) {
    auto catalog = make_on_main_loop<hvx::app_catalog>(hvx::app_scan::create(), &hvx::devices::device_settings::modify_all);
    call(Message::GET, route::app_all_refresh);
    std::string const path = "/opt/Custom/Game.app";
    ASSERT_EQ(code(call(Message::SET, route::app_custom, string_value(path))), Result::SUCCESS);
    auto* store = hvx::encrypted_settings::instance();
    store->set_json("devicesSettings",
                    nlohmann::json::array({{{"deviceId", "mouse-1"},
                                            {"settings",
                                             {{{"param", "profile_mouse_options_settings"},
                                               {"stringValue", R"({"profileMouseOptions": [{"profileName": ")" + path +
                                                                   R"("}, {"profileName": "other"}]})"}}}}}}));
    ASSERT_EQ(code(call(Message::REMOVE, route::app_custom, string_value(path))), Result::SUCCESS);
    auto const stored = store->get("devicesSettings");
    ASSERT_TRUE(stored.is_array());
    auto const text = stored[0]["settings"][0]["stringValue"].get<std::string>();
    hvx::protocol::devices::ProfileMouseOptions left;
    ASSERT_TRUE(hvx::util::protobuf::from_json_text(text, left, true));
    ASSERT_EQ(left.profile_mouse_options_size(), 1);
    EXPECT_EQ(left.profile_mouse_options(0).profile_name(), "other");
    EXPECT_EQ(store->get("customApps"), nlohmann::json::array());
    destroy_on_main_loop(catalog);
}

}  // namespace
