// The registries the Vexo devices share: twins, host channels, the
// installed-application tracker on a real Applications folder, the
// presentation timer's alerts, and the system's input settings with their
// change notices and the accessibility authorization.
#include "agent/actions/registries/installed_app_tracker.h"
#include "agent/actions/registries/preferences.h"
#include "agent/actions/registries/presentation_timer.h"
#include "agent/actions/registries/twins_tracker.h"
#include "agent/actions/registries/veda_revava_resolver.h"
#include "agent/actions/tests/actions_testing.h"
#include "agent/actions/tests/logged_test.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "platform/preferences/user_defaults.h"
#include "platform/queries/fake_window_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>

namespace {

namespace dv = hvx::devices;
using strings = std::vector<std::string>;

using logged = hvx::actions_testing::logged_test;

TEST(twins_tracker, a_present_twin_answers_at_once_and_a_waiter_runs_on_each_arrival) {
    dv::twins_tracker twins;
    int waited = 0;
    // A twin that is already present makes the registration return true, and the waiter is dropped
    // rather than run or kept. The caller must act on the true itself.
    twins.mark_present("u1_s1");
    EXPECT_TRUE(twins.register_waiter("u1_s1", [&] { ++waited; }));
    EXPECT_EQ(waited, 0) << "nothing registered, nothing called";

    // For an absent twin the waiter is stored and the answer is false. It then runs once for each
    // mark_present, even when the twin is already present: two marks in a row take the count from
    // 0 to 2.
    EXPECT_FALSE(twins.register_waiter("u2_s2", [&] { ++waited; }));
    twins.mark_present("u2_s2");
    twins.mark_present("u2_s2");
    EXPECT_EQ(waited, 2);
    // The twin has to be unmarked first, since registering for a present one would return true and
    // store nothing.
    twins.unmark_present("u2_s2");
    EXPECT_FALSE(twins.register_waiter("u2_s2", [&] { waited += 10; })) << "replaces the earlier one";
    twins.mark_present("u2_s2");
    // 2 + 10 = 12: only the replacement ran. Had the earlier waiter stayed beside it, the count
    // would be 13.
    EXPECT_EQ(waited, 12);
    twins.remove_waiter("u2_s2");
    twins.mark_present("u2_s2");
    EXPECT_EQ(waited, 12);
    // An empty id and a null waiter also answer false, the same value as a stored waiter, so false
    // alone does not tell a caller that a call will come.
    EXPECT_FALSE(twins.register_waiter("", [&] { ++waited; }));
    EXPECT_FALSE(twins.register_waiter("u3", nullptr));
}

TEST(veda_revava_resolver, hosts_by_device_and_changes_on_one_channel) {
    dv::veda_revava_resolver resolver;
    strings calls;
    // Builds a device's two callbacks, which note their calls in one shared list. The id is
    // captured by value because the callbacks outlive this lambda's argument.
    auto device = [&](std::string const& id) {
        return std::make_pair(
            [&calls, id](std::uint8_t host) {
                calls.push_back(id + " set " + std::to_string(host));
                // The answer is false on purpose: set_device_host is expected to return true
                // below, which shows that it reports whether the device was found and not what the
                // device said.
                return false;
            },
            [&calls, id](std::string const& name, std::uint8_t host) {
                calls.push_back(id + " change " + name + " " + std::to_string(host));
            });
    };
    auto [set_b, change_b] = device("b");
    auto [set_a, change_a] = device("a");
    auto [set_c, change_c] = device("c");
    resolver.register_device("b", 2, set_b, change_b);
    // Registering an id again replaces its host, so "b" moves from 2 to 1 and is listed once.
    resolver.register_device("b", 1, set_b, change_b);
    resolver.register_device("a", 1, set_a, change_a);
    resolver.register_device("c", 2, set_c, change_c);
    // A device without a set callback is not registered at all: "d" is absent from the hosts below
    // although its other callback is valid.
    resolver.register_device("d", 1, nullptr, change_c);
    EXPECT_EQ(resolver.hosts(), (std::map<std::string, std::uint8_t>{{"a", 1}, {"b", 1}, {"c", 2}}));

    EXPECT_TRUE(resolver.change_host_on("Desk", 1));
    // Only the devices on host 1 are told, and "c" on host 2 is not. The calls come in order of
    // id, "a" before "b", although "b" was registered first.
    EXPECT_EQ(calls, (strings{"a change Desk 1", "b change Desk 1"}));
    calls.clear();
    // Host 0 and an empty name are refused. The list was just cleared, so the later check that it
    // holds nothing but "c set 3" also proves that these calls reached no device.
    EXPECT_FALSE(resolver.change_host_on("Desk", 0));
    EXPECT_FALSE(resolver.change_host_on("", 1));
    EXPECT_TRUE(resolver.set_device_host("c", 3)) << "whatever the device's own answer";
    EXPECT_FALSE(resolver.set_device_host("x", 3));
    EXPECT_FALSE(resolver.set_device_host("", 3));
    EXPECT_EQ(calls, strings{"c set 3"});
    resolver.unregister_device("a");
    EXPECT_EQ(resolver.hosts().count("a"), 0u);
}

// --- the installed-application tracker ----------------------------------------------------------

class installed_app : public logged {
protected:
    // The property list with its bundle identifier is all the tracker needs to count the
    // application as installed; no executable is written.
    void install_flexor() {
        hvx::testing::write_file(apps() / "Flexor Plus.app" / "Contents" / "Info.plist",
                                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                 "<key>CFBundleIdentifier</key><string>com.hvx.flexor</string>"
                                 "</dict></plist>");
    }
    // Guards the notices, which the tracker can deliver on another thread while the test reads
    // them. Both recorder() and seen() take it.
    std::mutex mutex;
    std::vector<bool> notices;
    // The callback holds a plain pointer to the fixture, so a tracker must not outlive it. Each
    // test keeps its tracker as a local, which is gone before the fixture is.
    std::function<void(bool)> recorder() {
        return [this](bool installed) {
            std::lock_guard lock(mutex);
            notices.push_back(installed);
        };
    }
    // Returns a copy made under the lock, so that a comparison works on a steady list while
    // further notices may arrive.
    std::vector<bool> seen() {
        std::lock_guard lock(mutex);
        return notices;
    }
};

TEST_F(installed_app, copying_the_bundle_in_gives_one_true_and_removing_it_one_false_after_the_budget) {
    // The folder has to exist before the subscription, which opens it to watch it; without it the
    // watch fails.
    std::filesystem::create_directories(apps());
    // Re-checks every 10 ms, 20 times, before a removal is believed: 20 x 10 ms gives the 200 ms
    // lower bound tested at the end.
    hvx::installed_app_tracker tracker(std::chrono::milliseconds(10), 20);
    int owner = 0;
    // False here means "not installed", not a failed subscription. Whether the folder is being
    // watched is a separate question, put to watching().
    EXPECT_FALSE(tracker.subscribe(&owner, recorder()));
    EXPECT_TRUE(tracker.watching());
    install_flexor();
    ASSERT_TRUE(hvx::testing::eventually([&] { return !seen().empty(); }));
    hvx::testing::write_file(apps() / "Other.app" / "Contents" / "Info.plist", "<plist/>");
    std::filesystem::remove_all(apps() / "Other.app");
    EXPECT_EQ(seen(), std::vector<bool>{true}) << "one notice for the copy, none for another bundle";
    EXPECT_TRUE(tracker.is_flexor_installed());

    // Taken before the removal, so the span measured cannot miss part of the wait. Only a lower
    // bound is checked, because a busy machine may take longer.
    auto const removed = std::chrono::steady_clock::now();
    std::filesystem::remove_all(apps() / "Flexor Plus.app");
    ASSERT_TRUE(hvx::testing::eventually([&] { return seen().size() == 2; }));
    EXPECT_EQ(seen(), (std::vector<bool>{true, false}));
    EXPECT_GE(std::chrono::steady_clock::now() - removed, std::chrono::milliseconds(200))
        << "after twenty re-checks 10 ms apart";
}

TEST_F(installed_app, subscribers_are_kept_once_per_owner_and_the_last_one_ends_the_watch) {
    std::filesystem::create_directories(apps());
    install_flexor();
    hvx::installed_app_tracker tracker(std::chrono::milliseconds(10), 5);
    int first = 0, second = 0;
    EXPECT_TRUE(tracker.subscribe(&first, recorder()));
    // The owner's address is the key, so this second call adds no second entry. One unsubscribe
    // for each owner is enough to end the watch below, which would go on if "first" had been
    // counted twice.
    EXPECT_TRUE(tracker.subscribe(&first, recorder())) << "the cached answer";
    EXPECT_TRUE(tracker.subscribe(&second, recorder()));
    tracker.unsubscribe(&first);
    EXPECT_TRUE(tracker.watching());
    tracker.unsubscribe_noexcept(&second);
    EXPECT_FALSE(tracker.watching());
    tracker.unsubscribe(&second);  // none is no error
    EXPECT_TRUE(tracker.subscribe(&first, recorder()));
    EXPECT_TRUE(tracker.watching()) << "a new subscriber watches again";
    tracker.unsubscribe(&first);
}

TEST_F(installed_app, a_copy_outside_the_applications_folder_does_not_count) {
    // The system-wide folder exists but is empty, so the answer turns on where the copy lies and
    // not on a missing folder. The question can be asked without any subscription.
    std::filesystem::create_directories(apps());
    hvx::testing::write_file(user() / "Applications" / "Flexor Plus.app" / "Contents" / "Info.plist",
                             "<plist><dict><key>CFBundleIdentifier</key><string>com.hvx.flexor</string></dict></plist>");
    hvx::installed_app_tracker tracker;
    EXPECT_FALSE(tracker.is_flexor_installed());
}

TEST_F(installed_app, without_an_applications_folder_the_watch_fails_and_the_answer_is_still_given) {
    hvx::installed_app_tracker tracker;
    int owner = 0;
    // The Applications folder has not been created in this test, so opening it fails. The
    // subscriber still gets the installed state, and the failure shows only in watching() and the
    // log.
    EXPECT_FALSE(tracker.subscribe(&owner, recorder()));
    EXPECT_FALSE(tracker.watching());
    EXPECT_EQ(logged("[bundle_tracker] Failed to open Application directory"), 1);
    std::filesystem::create_directories(apps());
    int other = 0;
    tracker.subscribe(&other, recorder());
    EXPECT_TRUE(tracker.watching()) << "the next subscription tries again";
    tracker.unsubscribe(&owner);
    tracker.unsubscribe(&other);
}

// A watch whose thread the system refuses (a task limit reached) is made once threads can be had
// again, with no new subscription, told once when the waiting begins and once when it ends; the
// application copied in meanwhile is reported.
TEST_F(installed_app, a_watch_whose_thread_is_refused_is_made_once_threads_can_be_had) {
    std::filesystem::create_directories(apps());
    // The jobs' timer thread stands, as in a program that has run for a while.
    ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
    hvx::installed_app_tracker tracker(std::chrono::milliseconds(10), 5);
    // Declared after the tracker and therefore destroyed before it.
    hvx::testing::ThreadGate gate;
    int owner = 0;
    gate.Close();
    EXPECT_FALSE(tracker.subscribe(&owner, recorder()));
    EXPECT_FALSE(tracker.watching());
    // Copied in while no watch stands, so no folder event can report it. The notice expected below
    // has to come from the tracker looking at the folder once the watch is made.
    install_flexor();
    gate.Open();
    ASSERT_TRUE(hvx::testing::eventually([&] { return tracker.watching(); }));
    ASSERT_TRUE(hvx::testing::eventually([&] { return seen() == std::vector<bool>{true}; }))
        << "the application copied in while the folder was not watched";
    EXPECT_EQ(logged("No thread for the Applications folder's watch (Resource temporarily unavailable): the sibling "
                     "application's changes wait for one"),
              1);
    // Told on the timer's thread once the watch stands and the folder was looked at: maybe after.
    EXPECT_TRUE(hvx::testing::eventually([&] {
        return logged("the Applications folder's watch has its thread: what waited for it is taken up") == 1;
    }));
    // A refused thread and a folder that cannot be opened are told apart in the log; the folder
    // was there all along.
    EXPECT_EQ(logged("[bundle_tracker] Failed to open Application directory"), 0);
    std::filesystem::remove_all(apps() / "Flexor Plus.app");
    ASSERT_TRUE(hvx::testing::eventually([&] { return seen().size() == 2; })) << "the watch sees the removal";
    tracker.unsubscribe(&owner);
}

// --- the presentation timer ---------------------------------------------------------------

using timer_settings = dv::presentation_timer_instance::settings;

// Runs the timer on a clock the test sets and with jobs that are recorded instead of waited for.
// Both hooks are static and shared by every instance, so they are installed before a test and
// taken out after it.
class presentation_timer : public logged {
protected:
    // 2024-01-15 14:00:00 UTC.
    static constexpr std::time_t two_pm = 1705327200;

    void SetUp() override {
        logged::SetUp();
        // The value is copied before TZ is overwritten, since the pointer from getenv may not
        // survive setenv. A fixed zone is needed because the clock-time alerts are worked out in
        // local time.
        if (char const* tz = std::getenv("TZ")) saved_tz_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Reads the member at each call, so a test moves the clock just by assigning to now.
        dv::presentation_timer_instance::set_time_source([this] { return now; });
        // Notes the delay in seconds and returns the job without waiting that long. The token's
        // only lasting owner is the job's own function, so the weak pointer kept in alive expires
        // when the job is destroyed, which is how pending() sees a cancellation.
        dv::presentation_timer_instance::set_job_starter([this](std::function<void()> run, std::chrono::seconds d) {
            delays.push_back(d.count());
            auto token = std::make_shared<int>(0);
            alive.push_back(token);
            return hvx::util::async_job::create([run, token] { run(); });
        });
    }
    void TearDown() override {
        // The hooks capture the fixture and must be cleared before it is destroyed; otherwise a
        // later instance would call into a dead object.
        dv::presentation_timer_instance::set_time_source(nullptr);
        dv::presentation_timer_instance::set_job_starter(nullptr);
        if (saved_tz_.empty()) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", saved_tz_.c_str(), 1);
        }
        ::tzset();
        logged::TearDown();
    }
    // Settings with a single timer of the selected type. An alert's time is in minutes before the
    // end for the timers with a length, and a clock time such as 1430 for CLOCK.
    static timer_settings timer(timer_settings::TimerType type,
                                std::vector<std::tuple<timer_settings::AlertType, bool, std::uint32_t>> alerts,
                                bool on = true) {
        timer_settings t;
        t.set_is_on(on);
        t.set_selected_type(type);
        auto* entry = t.add_timers();
        entry->set_type(type);
        for (auto const& [alert_type, alert_on, time] : alerts) {
            auto* a = entry->add_alerts();
            a->set_type(alert_type);
            a->set_is_on(alert_on);
            a->set_time(time);
        }
        return t;
    }
    // Counts the recorded jobs that still exist: a cancelled one has released its token.
    int pending() {
        return static_cast<int>(std::count_if(alive.begin(), alive.end(), [](auto const& w) { return !w.expired(); }));
    }

    std::time_t now = two_pm;
    std::vector<std::int64_t> delays;
    std::vector<std::weak_ptr<int>> alive;

private:
    std::string saved_tz_;
};

TEST_F(presentation_timer, fixed_lengths_alert_at_the_end_and_before_it) {
    dv::presentation_timer_instance instance(two_pm, [] {});
    instance.arm(timer(timer_settings::MIN30, {{timer_settings::ALERT_1, true, 5}}));
    // 30 minutes is 1800 s for the end, and the alert 5 minutes earlier falls at 1500 s. The end
    // is scheduled without being listed among the alerts.
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1800, 1500}));
    delays.clear();
    // 27 minutes in, the end is 1800 - 1620 = 180 s away, while the alert due at 25 minutes lies
    // 120 s in the past.
    now = two_pm + 27 * 60;
    instance.arm(timer(timer_settings::MIN30, {{timer_settings::ALERT_1, true, 5}}));
    EXPECT_EQ(delays, std::vector<std::int64_t>{180}) << "the passed alert is skipped";
    EXPECT_EQ(pending(), 1) << "re-arming cancelled the earlier jobs";

    delays.clear();
    now = two_pm;
    // An alert as long as the timer itself would fall on the start, so it is refused with a log
    // line. The one switched off is left out, and only the end at 900 s remains.
    instance.arm(timer(timer_settings::MIN15, {{timer_settings::ALERT_1, true, 15}, {timer_settings::ALERT_2, false, 5}}));
    EXPECT_EQ(delays, std::vector<std::int64_t>{900});
    EXPECT_EQ(logged("[presentation_timer_instance] Invalid alert interval mins [15] for timer type with final "
                           "interval mins [15]"),
              1);
}

TEST_F(presentation_timer, a_custom_length_comes_from_its_final_alert) {
    dv::presentation_timer_instance instance(two_pm, [] {});
    // The final alert's time is the length: 45 minutes gives 2700 s, and 10 minutes before that
    // gives 2100 s.
    instance.arm(timer(timer_settings::CUSTOM, {{timer_settings::FINAL, false, 45}, {timer_settings::ALERT_2, true, 10}}));
    EXPECT_EQ(delays, (std::vector<std::int64_t>{2700, 2100})) << "the final alert's own switch is not looked at";
    delays.clear();
    // Without a final alert, or with one of 0 minutes, there is no length to count from and
    // nothing is scheduled. Arming still cancels the jobs of the previous settings, hence no
    // pending ones.
    instance.arm(timer(timer_settings::CUSTOM, {{timer_settings::ALERT_2, true, 10}}));
    instance.arm(timer(timer_settings::CUSTOM, {{timer_settings::FINAL, true, 0}}));
    EXPECT_TRUE(delays.empty());
    EXPECT_EQ(pending(), 0);
}

TEST_F(presentation_timer, clock_times_are_today_or_for_a_morning_tomorrow) {
    // A start of 0 shows that clock times are reckoned from the current time and not from the
    // start of the presentation.
    dv::presentation_timer_instance instance(0, [] {});
    // At 14:00, 930 has passed and, being a morning time, moves to tomorrow: 19.5 h is 70200 s.
    // 1330 has passed too but is an afternoon time, so it is dropped. 1430 is 1800 s ahead. 2460
    // and 1275 are no times of day, and 1500 is switched off.
    instance.arm(timer(timer_settings::CLOCK, {{timer_settings::ALERT_1, true, 930},
                                              {timer_settings::FINAL, true, 1330},
                                              {timer_settings::ALERT_2, true, 1430},
                                              {timer_settings::ALERT_3, true, 2460},
                                              {timer_settings::ALERT_1, true, 1275},
                                              {timer_settings::ALERT_2, false, 1500}}));
    EXPECT_EQ(delays, (std::vector<std::int64_t>{70200, 1800})) << "09:30 tomorrow, 14:30 today";
    EXPECT_EQ(logged("[presentation_timer_instance] Invalid alert time [2460] for Clock timer type"), 1);
    EXPECT_EQ(logged("[presentation_timer_instance] Invalid alert time [1275] for Clock timer type"), 1);
    EXPECT_EQ(dv::presentation_timer_instance::clock_time_today(1430), two_pm + 1800);
    // 0 stands for "no such time": the hour must be below 24.
    EXPECT_EQ(dv::presentation_timer_instance::clock_time_today(2400), 0);
}

TEST_F(presentation_timer, off_or_absent_settings_cancel_every_alert) {
    // An alert runs on its job's thread while the test reads the count.
    std::atomic<int> alerts = 0;
    {
        dv::presentation_timer_instance instance(two_pm, [&] { ++alerts; });
        instance.arm(timer(timer_settings::MIN60, {}));
        EXPECT_EQ(pending(), 1);
        instance.arm(timer(timer_settings::MIN60, {}, false));
        EXPECT_EQ(pending(), 0);
        // Absent settings schedule nothing, so delays holds only the two entries made by the MIN60
        // timers that were on.
        instance.arm(std::nullopt);
        instance.arm(timer(timer_settings::MIN60, {}));
        EXPECT_EQ(delays, (std::vector<std::int64_t>{3600, 3600}));
    }
    EXPECT_EQ(pending(), 0) << "destruction cancels";
    EXPECT_EQ(alerts, 0);

    // Back to the real job starter, so that this alert truly runs. The clock is still the fixed
    // one.
    dv::presentation_timer_instance::set_job_starter(nullptr);
    // Started 899 s ago, so a 15-minute timer of 900 s has 1 s left and the test need not wait
    // long.
    dv::presentation_timer_instance fires(two_pm - 15 * 60 + 1, [&] { ++alerts; });
    fires.arm(timer(timer_settings::MIN15, {}));
    ASSERT_TRUE(hvx::testing::eventually([&] { return alerts == 1; })) << "the alert runs when due";
}

// --- input settings ---------------------------------------------------------------------------

TEST(input_settings, the_level_conversions) {
    auto kb = dv::keyboard_levels(std::nullopt, 300000.0, 3.0);
    // With 300000 as the second value the first level is 0, and the second level is taken from the
    // third value: 3 here, and 5 on the next line where it is absent.
    EXPECT_EQ(kb, (dv::SystemPreferencesKeyboard{0, 3}));
    EXPECT_EQ(dv::keyboard_levels(std::nullopt, 300000.0, std::nullopt), (dv::SystemPreferencesKeyboard{0, 5}));
    EXPECT_EQ(dv::keyboard_levels(std::nullopt, std::nullopt, std::nullopt), (dv::SystemPreferencesKeyboard{6, 5}));
    EXPECT_EQ(dv::keyboard_levels(2.0, 15.0, std::nullopt), (dv::SystemPreferencesKeyboard{7, 6}));
    EXPECT_EQ(dv::keyboard_levels(120.0, 120.0, std::nullopt), (dv::SystemPreferencesKeyboard{1, 1}));
    EXPECT_EQ(dv::scrolling_speed_level(0.75), 6);
    EXPECT_EQ(dv::scrolling_speed_level(0.6), 6);
    EXPECT_EQ(dv::scrolling_speed_level(0.5), 4);
    EXPECT_EQ(dv::scrolling_speed_level(std::nullopt), 3);
    // Level 5 is skipped by the conversion: 0.5 gives 4 and 0.6 already gives 6. The sweep checks
    // that no speed from 0 up to 3, in steps of 0.01, yields it.
    for (double v = 0; v < 3; v += 0.01) EXPECT_NE(dv::scrolling_speed_level(v), 5) << v;
    EXPECT_EQ(dv::double_click_speed_level(std::nullopt), 8);
    // The scale runs backwards: the larger value gives the lower level, 5.0 giving 0 and 0.15
    // giving 10.
    EXPECT_EQ(dv::double_click_speed_level(5.0), 0);
    EXPECT_EQ(dv::double_click_speed_level(0.15), 10);
    EXPECT_EQ(dv::tracking_speed_level(std::nullopt), 8);
    EXPECT_EQ(dv::tracking_speed_level(1.0), 5);
    EXPECT_EQ(dv::tracking_speed_level(3.0), 9);
}

// The preferences objects are driven through the worker, and their change notices are handled
// there too. The tests therefore subscribe, unsubscribe and destroy them inside fifo.run.
class input_settings_watch : public logged {
protected:
    hvx::platform::preferences::fake_user_defaults defaults;
    hvx::actions_testing::test_worker fifo;
};

TEST_F(input_settings_watch, one_notice_per_real_change_and_the_watch_follows_the_subscribers) {
    defaults.set("com.apple.mouse.swapLeftRightButton", 0);
    auto mouse = std::make_unique<dv::mouse_preferences>("mouse", nullptr, fifo);
    std::vector<dv::SystemPreferencesMouse> changes;
    dv::SystemPreferencesMouse current;
    bool subscribed = false;
    fifo.run([&] { subscribed = mouse->subscribe(current, [&](dv::SystemPreferencesMouse m) { changes.push_back(m); }); });
    EXPECT_TRUE(subscribed);
    EXPECT_FALSE(current.swap_buttons);
    EXPECT_TRUE(current.natural_scrolling) << "absent: natural";
    EXPECT_EQ(current.scroll_speed, 3);
    EXPECT_EQ(defaults.watches(), 1);

    // Setting a value tells nobody; notify() delivers the notice. The two can thus be repeated or
    // left out independently.
    defaults.set("com.apple.mouse.swapLeftRightButton", 1);
    defaults.notify();
    defaults.notify();
    // An empty task is a barrier: once it has run, whatever the notices queued before it has run
    // as well, and the list can be read.
    fifo.run([] {});
    defaults.notify();
    fifo.run([] {});
    ASSERT_EQ(changes.size(), 1u) << "two notices for one change, and one without a change";
    EXPECT_TRUE(changes[0].swap_buttons);

    // Destroyed on the worker, so that no notice is being handled there at the same time.
    fifo.run([&] { mouse.reset(); });
    EXPECT_EQ(defaults.watches(), 0) << "the last owner ends the watch";
    dv::keyboard_preferences keyboard("kbd", nullptr, fifo);
    dv::SystemPreferencesKeyboard kb;
    // A null callback is accepted: the current values are read and the watch is started all the
    // same.
    fifo.run([&] { keyboard.subscribe(kb, nullptr); });
    EXPECT_EQ(defaults.watches(), 1) << "a later subscription watches again";
    fifo.run([&] { keyboard.unsubscribe(); });
}

TEST_F(input_settings_watch, without_user_defaults_reading_fails_and_nothing_is_registered) {
    defaults.is_available = false;
    dv::keyboard_preferences keyboard("kbd", nullptr, fifo);
    dv::SystemPreferencesKeyboard kb;
    // Starts as true so that the false checked below can only come from subscribe.
    bool subscribed = true;
    fifo.run([&] { subscribed = keyboard.subscribe(kb, nullptr); });
    EXPECT_FALSE(subscribed);
    EXPECT_EQ(defaults.watches(), 0);
    EXPECT_EQ(logged("Failed to get NSUserDefaults preferences!"), 1);
    EXPECT_EQ(logged("Reading current keyboard preferences failed!"), 1);
    EXPECT_FALSE(keyboard.set_key_repeat(3));
    EXPECT_FALSE(keyboard.reset());
    // Counted over both calls above: reset() also writes the key repeat, so it adds a second line
    // to the one from set_key_repeat, besides its own message.
    EXPECT_EQ(logged("Setting system preferences Key Repeat failed!"), 2);
    EXPECT_EQ(logged("Reset keyboard system preferences failed!"), 1);
}

TEST_F(input_settings_watch, the_authorization_follows_the_systems_trust) {
    hvx::platform::desktop::fake_window_system windows;
    dv::mouse_preferences mouse("mouse", nullptr, fifo);
    std::vector<bool> answers;
    std::thread::id answered_on;
    std::thread::id worker_thread;
    fifo.run([&] {
        worker_thread = std::this_thread::get_id();
        mouse.requestAuthorization([&](bool trusted) {
            answers.push_back(trusted);
            answered_on = std::this_thread::get_id();
        });
        // Checked inside the same task, which proves that the callback ran before
        // requestAuthorization returned and was not queued for later.
        EXPECT_EQ(answers, std::vector<bool>{true}) << "a trusted process gets its answer at once";
    });
    EXPECT_EQ(answered_on, worker_thread);

    windows.trusted = false;
    // Shortened so that the request reaches its timeout quickly. The period is static and outlasts
    // this object, so it is set again at the end.
    dv::system_preferences::set_authorization_period(std::chrono::milliseconds(2));
    fifo.run([&] { mouse.requestAuthorization([&](bool trusted) { answers.push_back(trusted); }); });
    ASSERT_TRUE(hvx::testing::eventually([&] {
        bool done = false;
        // The answers are read on the worker, the thread that appends to them, so they need no
        // lock. Each try queues a short task and leaves the worker free for the authorization
        // checks in between.
        fifo.run([&] { done = answers.size() == 2; });
        return done;
    }));
    // An untrusted process is not refused at once: its callback gets a single false, when the
    // request times out.
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(logged("Accessibility authorization request reached the timeout"), 1);
    dv::system_preferences::set_authorization_period(std::chrono::milliseconds(1000));
    // Stopped on the worker before the object and the variables its callbacks refer to go out of
    // scope.
    fifo.run([&] { mouse.stop(); });
}

}  // namespace
