// The agent's platform queries over the fake desktop and real application
// folders under CADRO_ROOT.
#include "platform/queries/platform_queries.h"

#include "common/testing/cadro_root_test.h"
#include "common/util/main_runloop.h"
#include "platform/queries/fake_desktop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

namespace {

namespace desktop = hvx::platform::desktop;
namespace queries = hvx::util::platform;
using hvx::testing::write_file;

std::filesystem::path make_bundle(std::filesystem::path const& bundle, std::string const& identifier,
                                  std::string const& build) {
    write_file(bundle / "Contents" / "Info.plist",
               "<plist><dict><key>CFBundleIdentifier</key><string>" + identifier +
                   "</string><key>CFBundleVersion</key><string>" + build + "</string></dict></plist>\n");
    return bundle;
}

class platform_queries : public hvx::testing::cadro_root_test {
protected:
    desktop::fake_desktop fake;
};

TEST_F(platform_queries, running_softphones_are_active_with_their_running_version_and_installed_ones_inactive) {
    auto const user_apps = user() / "Applications";
    // Skype runs from the user's copy and is installed in another version.
    fake.running.push_back({101, "com.skype.skype", make_bundle(user_apps / "Skype.app", "com.skype.skype", "8.99")});
    fake.running.push_back({102, "com.example.notes", make_bundle(user_apps / "Notes.app", "com.example.notes", "1")});
    make_bundle(apps() / "Skype.app", "com.skype.skype", "8.10");
    make_bundle(apps() / "Meetings" / "zoom.us.app", "us.zoom.xos", "5.16.10");
    make_bundle(user_apps / "Microsoft Teams.app", "com.microsoft.teams", "1.6");  // neither running nor machine-wide
    make_bundle(apps() / ".hidden" / "Jabber.app", "com.cisco.Jabber", "14");
    make_bundle(apps() / "Suite.app" / "Contents" / "Helpers" / "Blue.app", "com.bluejeansnet.Blue", "2.4");

    queries::softphone_map phones{{99, {"stale", true}}};
    queries::get_active_softphones(phones);

    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[1].version, "8.99");
    EXPECT_TRUE(phones[1].active);
    EXPECT_EQ(phones[2].version, "5.16.10");
    EXPECT_FALSE(phones[2].active);
}

TEST_F(platform_queries, the_scanner_finds_applications_in_subfolders_but_not_inside_applications) {
    std::filesystem::create_directories(apps() / "B.app");
    std::filesystem::create_directories(apps() / "Tools" / "Deeper" / "C.app" / "Contents" / "Helpers" / "D.app");
    std::filesystem::create_directories(apps() / "A.app");
    std::filesystem::create_directories(apps() / ".Trash" / "E.app");
    write_file(apps() / "F.app", "a plain file");
    std::filesystem::create_directory_symlink(apps() / "Tools", apps() / "Tools link");
    std::filesystem::create_directory_symlink(apps(), apps() / "Tools" / "loop");

    EXPECT_EQ(queries::DirectoryScanner::scan(apps()),
              (std::vector<std::filesystem::path>{apps() / "A.app", apps() / "B.app",
                                                  apps() / "Tools" / "Deeper" / "C.app"}));
    EXPECT_TRUE(queries::DirectoryScanner::scan(root() / "missing").empty());
    if (::geteuid() != 0) {
        ::chmod((apps() / "Tools").c_str(), 0);
        EXPECT_EQ(queries::DirectoryScanner::scan(apps()),
                  (std::vector<std::filesystem::path>{apps() / "A.app", apps() / "B.app"}))
            << "a folder that cannot be listed adds nothing";
        ::chmod((apps() / "Tools").c_str(), 0755);
    }
}

TEST_F(platform_queries, the_watcher_keeps_its_first_callback_and_calls_nothing_once_destroyed) {
    std::vector<std::string> first, second;
    {
        queries::time_zone_watcher watcher;
        watcher.create([&](std::string zone) { first.push_back(zone); });
        watcher.create([&](std::string zone) { second.push_back(zone); });
        EXPECT_EQ(fake.time_zone_subscriptions(), 1);
        fake.change_time_zone("America/New_York");
        EXPECT_EQ(first, std::vector<std::string>{"America/New_York"});
        EXPECT_TRUE(second.empty());

        watcher.destroy();
        EXPECT_EQ(fake.time_zone_subscriptions(), 0);
        fake.change_time_zone("Asia/Tokyo");
        EXPECT_EQ(first.size(), 1u);

        watcher.create([&](std::string zone) { second.push_back(zone); });
        fake.change_time_zone("Europe/Oslo");
        EXPECT_EQ(second, std::vector<std::string>{"Europe/Oslo"}) << "a destroyed watcher can be created again";
    }
    EXPECT_EQ(fake.time_zone_subscriptions(), 0) << "the watcher's end stops observing";
    EXPECT_EQ(queries::current_time_zone(), "Europe/Oslo");
}

TEST_F(platform_queries, the_microphone_answer_comes_later_on_the_main_run_loop) {
    auto* loop = hvx::util::main_runloop::create();
    loop->prepare(false);
    std::thread main_thread([loop] { loop->run(); });
    for (bool granted : {true, false}) {
        fake.microphone = granted;
        std::promise<void> release;
        loop->post([&] { release.get_future().wait(); });  // the loop is busy
        std::promise<std::pair<bool, std::thread::id>> answer;
        queries::request_mic_access([&](bool value) { answer.set_value({value, std::this_thread::get_id()}); });
        auto result = answer.get_future();
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "not at once";
        release.set_value();
        auto [value, thread] = result.get();
        EXPECT_EQ(value, granted);
        EXPECT_EQ(thread, main_thread.get_id());
    }
    loop->stop();
    main_thread.join();
    hvx::util::main_runloop::release();

    bool answered = false;
    queries::request_mic_access([&](bool value) { answered = value; });
    EXPECT_FALSE(answered) << "without a run loop the answer comes at once: false, as the fake says";
    fake.microphone = true;
    queries::request_mic_access([&](bool value) { answered = value; });
    EXPECT_TRUE(answered);
}

TEST_F(platform_queries, permissions_settings_and_the_os_come_from_the_desktop) {
    fake.settings_open = false;
    EXPECT_FALSE(queries::open_mic_privacy_settings()) << "the desktop refused";
    fake.settings_open = true;
    EXPECT_TRUE(queries::open_mic_privacy_settings());
    EXPECT_EQ(fake.settings_requests, 2);

    EXPECT_FALSE(queries::has_screen_capture_access());
    fake.screen_capture = true;
    EXPECT_TRUE(queries::has_screen_capture_access());
    EXPECT_TRUE(queries::request_screen_capture_access());
    EXPECT_EQ(fake.screen_capture_requests, 1);

    hvx::util::os_record os{"old", "old", "x64"};
    queries::get_os_info(os);
    EXPECT_EQ(os.name, "Linux");
    EXPECT_EQ(os.version, "Fake OS 1.0");
    EXPECT_EQ(os.architecture, "");
}

}  // namespace
