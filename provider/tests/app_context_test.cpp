// The application contexts on a fake window system and fake screens: which
// bundle identifiers they recognise, the audience-window rule of each
// application, the browsers' page types, and how a presentation starts and
// goes on or ends.
#include "provider/presentation/app_context.h"

#include "platform/log_stream/fake_log_source.hpp"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "platform/queries/fake_window_system.h"
#include "platform/screens/fake_screens.h"
#include "provider/presentation/no_display_sleep_assertion.h"

#include <gtest/gtest.h>

namespace hvx::presentation {
namespace {

namespace desktop = hvx::platform::desktop;
namespace screens = hvx::platform::screens;
using application = hvx::util::platform::application;

constexpr pid_t app_pid = 4242;
// Two screens of 1920 x 1080 side by side, numbered as RandR names them.
constexpr std::int64_t left_screen = 411;
constexpr std::int64_t right_screen = 412;

application app_of(std::string const& bundle_id, pid_t pid = app_pid) {
    application app;
    app.pid = pid;
    app.bundle_id = bundle_id;
    app.path = "/apps/" + bundle_id;
    return app;
}

window_info window(std::uint32_t id, std::string title, desktop::window_frame frame = {100, 100, 800, 600},
                   bool full_screen = false) {
    window_info w;
    w.id = id;
    w.title = std::move(title);
    w.frame = frame;
    w.full_screen = full_screen;
    return w;
}

constexpr desktop::window_frame whole_left{0, 0, 1920, 1080};
constexpr desktop::window_frame whole_right{1920, 0, 1920, 1080};

class app_context_test : public hvx::testing::logged_root_test {
protected:
    void SetUp() override {
        logged_root_test::SetUp();
        fake_screens.set_screens(screens::fake_screens::side_by_side(2, 1920, 1080, 1.0, left_screen));
        screens::install(&fake_screens);
    }
    void TearDown() override {
        screens::install(nullptr);
        logged_root_test::TearDown();
    }

    desktop::fake_window_system windows;
    screens::fake_screens fake_screens;
    hvx::platform::log_stream::fake_log_source logs;
};

TEST_F(app_context_test, recognised_bundle_identifiers_give_their_type_and_rules) {
    struct row {
        char const* bundle_id;
        std::int32_t type;
        bool fallback;
        bool window_detection;
    } const rows[] = {
        {"com.microsoft.Powerpoint", 1, true, true},
        {"com.apple.Keynote", 2, true, true},
        {"com.apple.iWork.Keynote", 2, true, true},
        {"com.apple.Preview", 3, false, true},
        {"com.adobe.Reader", 5, false, true},
        {"com.adobe.Acrobat.Pro", 5, false, true},
        {"com.apple.Safari", 18, true, true},
        {"com.google.Chrome", 6, false, true},
        {"org.mozilla.firefox", 10, false, false},
        {"com.microsoft.edgemac", 14, false, true},
        {"com.duckduckgo.macos.browser", 22, true, true},
        {"com.duckduckgo.mobile.ios", 22, true, true},
        {"ai.perplexity.comet", 26, false, true},
        {"com.operasoftware.Opera", 30, false, true},
        {"com.brave.Browser", 34, false, true},
        {"com.openai.atlas", 38, false, false},
        // The desktop file ids of the Linux builds.
        {"firefox-esr", 10, false, false},
        {"google-chrome", 6, false, true},
        {"microsoft-edge", 14, false, true},
    };
    for (auto const& r : rows) {
        auto context = app_context::create(app_of(r.bundle_id));
        ASSERT_NE(context, nullptr) << r.bundle_id;
        EXPECT_EQ(context->state.app_type, r.type) << r.bundle_id;
        EXPECT_EQ(context->window_server_fallback(), r.fallback) << r.bundle_id;
        EXPECT_EQ(context->uses_window_detection(), r.window_detection) << r.bundle_id;
    }
    for (char const* other : {"com.apple.TextEdit", "", "org.libreoffice.LibreOffice", "com.apple.keynote"}) {
        EXPECT_EQ(app_context::create(app_of(other)), nullptr) << other;
    }
}

TEST_F(app_context_test, each_application_finds_its_audience_window_by_its_own_rule) {
    window_info toolbar = window(3, "Deck", whole_left, true);
    toolbar.sections = {"AXToolbar"};
    window_info many_children = window(4, "Deck", whole_left, true);
    many_children.children = 2;
    window_info one_child = window(5, "Deck", whole_left, true);
    one_child.children = 1;
    struct row {
        char const* bundle_id;
        std::vector<window_info> windows;
        std::optional<std::size_t> audience;
    } const rows[] = {
        // Keynote: an untitled window that covers a whole screen, here the second one.
        {"com.apple.Keynote", {window(1, "Q3.key"), window(2, "", whole_right)}, 1},
        {"com.apple.Keynote", {window(1, "Q3.key", whole_left), window(2, "", {0, 0, 1900, 1080})}, std::nullopt},
        // PowerPoint: a slide-show title, also with the talk's name after it.
        {"com.microsoft.Powerpoint", {window(1, "Q3.pptx"), window(2, "PowerPoint-Bildschirmpräsentation - Q3")}, 1},
        {"com.microsoft.Powerpoint", {window(1, "", whole_left, true)}, std::nullopt},
        // Preview: the first full-screen window.
        {"com.apple.Preview", {window(1, "a.pdf"), window(2, "a.pdf", whole_left, true)}, 1},
        // Acrobat: covering a screen without being in full screen.
        {"com.adobe.Reader", {window(1, "a.pdf", whole_left, true), window(2, "a.pdf", {-10, -10, 1940, 1100})}, 1},
        // Chrome and its kind: full screen without a toolbar section.
        {"com.google.Chrome", {toolbar, window(6, "Deck", whole_left, true)}, 1},
        {"com.google.Chrome", {toolbar}, std::nullopt},
        // Opera: and at most one child.
        {"com.operasoftware.Opera", {many_children, one_child}, 1},
        {"com.operasoftware.Opera", {many_children}, std::nullopt},
    };
    for (auto const& r : rows) {
        auto context = app_context::create(app_of(r.bundle_id));
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->find_audience_window(r.windows), r.audience) << r.bundle_id << " " << r.windows.size();
    }
}

TEST_F(app_context_test, a_keynote_show_on_the_second_screen_reports_that_screens_number) {
    windows.set_app_windows(app_pid, {window(1, "Q3.key"), window(2, "", whole_right)});
    auto context = app_context::create(app_of("com.apple.Keynote"));
    ASSERT_TRUE(context->detect_start());
    EXPECT_TRUE(context->state.presenting);
    EXPECT_EQ(context->state.audience_window_id, 2);
    EXPECT_EQ(context->state.audience_screen_number, right_screen);
    EXPECT_GT(context->state.start_time, 1700000000);
}

TEST_F(app_context_test, the_page_tells_a_browser_which_presentation_it_shows) {
    struct row {
        std::string document;
        std::string title;
        std::int32_t type;
    } const rows[] = {
        {"https://docs.google.com/presentation/d/1/edit", "", 7},
        {"", "Deck - Google\u00A0Slides", 7},
        {"", "Deck - Google Präsentationen", 7},
        {"https://powerpoint.cloud.microsoft/open", "", 8},
        {"", "Q3.pptx", 8},
        {"", "Q3 - PowerPoint", 8},
        {"https://prezi.com/p/abc/", "", 9},
        {"", "Plan | Prezi", 9},
        {"", "Plan - Prezi and more", 9},
        {"", "Prezi", 6},
        {"", "Plan |Prezi", 6},
        {"", "Plan | Prezis", 6},
        {"https://docs.google.com/document/d/1", "Notes", 6},
    };
    for (auto const& r : rows) {
        window_info focused = window(9, r.title);
        focused.document = r.document;
        windows.set_focused_app_window(app_pid, focused);
        auto context = app_context::create(app_of("com.google.Chrome"));
        EXPECT_EQ(context->state.app_type, r.type) << r.document << " / " << r.title;
    }
}

TEST_F(app_context_test, every_slide_show_and_google_slides_title_is_recognised) {
    char const* const slide_shows[] = {
        "PowerPoint Slide Show", "PowerPoint-slideshow", "PowerPoint-diaesitys", "Diaporama PowerPoint",
        "PowerPoint-Bildschirmpräsentation", "Presentación de PowerPoint", "Presentazione di PowerPoint",
        "PowerPoint-lysbiletframsyning", "PowerPoint-lysbildefremvisning", "PowerPoint-bildspel",
        "PowerPoint-diavoorstelling", "PowerPoint 投影片放映", "PowerPoint 幻灯片放映",
        "การนำเสนอสไลด์ PowerPoint", "PowerPoint スライド ショー", "PowerPoint 슬라이드 쇼",
        "Apresentação de slides do PowerPoint", "Apresentação de Slides do PowerPoint",
        "Apresentação do PowerPoint", "Προβολή παρουσίασης PowerPoint", "Демонстрация PowerPoint",
        "Слайд-шоу PowerPoint", "Pokaz slajdów programu PowerPoint",
    };
    ASSERT_EQ(std::size(slide_shows), 23u);
    for (char const* title : slide_shows) {
        windows.set_app_windows(app_pid, {window(1, "Q3 - PowerPoint"), window(2, std::string(title) + " - Q3")});
        auto context = app_context::create(app_of("com.microsoft.Powerpoint"));
        ASSERT_TRUE(context->detect_start()) << title;
        EXPECT_EQ(context->state.audience_window_id, 2) << title;
    }

    char const* const google_slides[] = {
        "Google Slides", "Google\u00A0Slides", "Google Präsentationen", "Presentaciones de Google",
        "Presentazioni Google", "Google Presentasjoner", "Google Presentationer", "Google Presentaties",
        "Google 簡報", "Google 幻灯片", "Google สไลด์", "Google スライド", "Google 프레젠테이션",
        "Apresentações Google", "Apresentações do Google", "Παρουσιάσεις Google", "Google Презентации",
        "Prezentacje Google",
    };
    ASSERT_EQ(std::size(google_slides), 18u);
    for (char const* title : google_slides) {
        windows.set_focused_app_window(app_pid, window(9, std::string("Deck - ") + title));
        auto context = app_context::create(app_of("com.google.Chrome"));
        EXPECT_EQ(context->state.app_type, 7) << title;
    }
}

TEST_F(app_context_test, a_google_slides_page_going_full_screen_presents_as_chrome_google_slides) {
    window_info page = window(9, "Deck - Google Slides");
    page.document = "https://docs.google.com/presentation/d/1/edit";
    windows.set_app_windows(app_pid, {page});
    windows.set_focused_app_window(app_pid, page);
    auto context = app_context::create(app_of("com.google.Chrome"));
    EXPECT_FALSE(context->detect_start());

    window_info show = window(9, "", whole_left, true);  // full screen, no toolbar section
    windows.set_app_windows(app_pid, {show});
    ASSERT_TRUE(context->detect_start());
    EXPECT_EQ(context->state.app_type, 7);
    // The audience window has no title or address of its own: the page's stand in.
    EXPECT_EQ(context->state.audience_title, "Deck - Google Slides");
    EXPECT_EQ(context->state.audience_document, "https://docs.google.com/presentation/d/1/edit");
    EXPECT_TRUE(context->still_presenting());
}

TEST_F(app_context_test, a_show_window_that_leaves_the_list_runs_on_while_it_still_exists) {
    windows.set_app_windows(app_pid, {window(1, "Q3.key"), window(2, "", whole_left)});
    auto context = app_context::create(app_of("com.apple.Keynote"));
    ASSERT_TRUE(context->detect_start());

    windows.set_app_windows(app_pid, {window(1, "Q3.key")});
    windows.set_listed(2, true);
    EXPECT_TRUE(context->still_presenting());
    windows.set_listed(2, false);
    EXPECT_FALSE(context->still_presenting());
    EXPECT_FALSE(context->state.presenting);
}

TEST_F(app_context_test, a_running_presentation_keeps_on_without_windows_and_ends_when_they_cannot_be_read) {
    windows.set_app_windows(app_pid, {window(2, "", whole_left)});
    auto context = app_context::create(app_of("com.apple.Keynote"));
    ASSERT_TRUE(context->detect_start());
    windows.set_app_windows(app_pid, {});
    EXPECT_TRUE(context->still_presenting());
    // Another audience window than the one found first ends it.
    windows.set_app_windows(app_pid, {window(7, "", whole_left)});
    EXPECT_FALSE(context->still_presenting());

    ASSERT_TRUE(context->detect_start());
    windows.set_app_windows_error(desktop::window_cannot_complete);
    EXPECT_FALSE(context->still_presenting());
    EXPECT_FALSE(context->detect_start());
}

TEST_F(app_context_test, preview_does_not_fall_back_on_a_window_that_still_exists) {
    windows.set_app_windows(app_pid, {window(1, "a.pdf"), window(2, "a.pdf", whole_left, true)});
    auto context = app_context::create(app_of("com.apple.Preview"));
    ASSERT_TRUE(context->detect_start());
    EXPECT_EQ(context->state.audience_window_id, 2);
    windows.set_app_windows(app_pid, {window(1, "a.pdf")});
    windows.set_listed(2, true);
    EXPECT_FALSE(context->still_presenting());
}

TEST_F(app_context_test, firefox_outside_google_slides_presents_from_its_start_request_to_its_stop) {
    window_info page = window(9, "Q3.pptx");
    windows.set_focused_app_window(app_pid, page);
    windows.set_app_windows(app_pid, {page});
    auto context = app_context::create(app_of("firefox-esr"));
    ASSERT_EQ(context->state.app_type, 12);

    window_info full = window(9, "Q3.pptx", whole_left, true);
    windows.set_focused_app_window(app_pid, full);
    windows.set_app_windows(app_pid, {full});
    EXPECT_FALSE(context->detect_start());  // full screen alone is no presentation

    context->state.start_requested = true;
    ASSERT_TRUE(context->detect_start());
    EXPECT_EQ(context->state.audience_window_id, 9);
    EXPECT_EQ(context->state.audience_screen_number, left_screen);
    EXPECT_TRUE(context->still_presenting());
    context->state.start_requested = false;
    EXPECT_FALSE(context->still_presenting());
}

TEST_F(app_context_test, firefox_holding_a_display_assertion_presents_in_full_screen) {
    window_info full = window(9, "Deck", whole_left, true);
    windows.set_app_windows(app_pid, {full});
    auto context = app_context::create(app_of("org.mozilla.firefox"));
    auto const streams = logs.streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].predicate,
              "process == 'powerd' AND category == 'assertions' AND composedMessage BEGINSWITH 'Process '");
    EXPECT_FALSE(context->detect_start());

    logs.post_message("powerd", "assertions", "Process firefox.4242 Created NoDisplaySleepAssertion \"video\"");
    ASSERT_TRUE(logs.flush());
    EXPECT_TRUE(context->detect_start());
}

TEST(no_display_sleep_assertion_parse, a_dot_the_id_and_the_verb_must_stand_before_the_assertion_type) {
    std::vector<std::string> const ids = {"1234", "99"};
    struct row {
        std::string message;
        int value;
    } const rows[] = {
        {"Process firefox.99 Created NoDisplaySleepAssertion \"Playing video\"", 1},
        {"Process firefox.1234 Released NoDisplaySleepAssertion \"Playing video\"", 0},
        {"Process firefoxa99 Created NoDisplaySleepAssertion", -1},
        {"Process firefox.99 Created PreventUserIdleSystemSleep NoDisplaySleepAssertion", -1},
        {"Process firefox.99 Created PreventUserIdleSystemSleep", -1},
        {"Process firefox.77 Created NoDisplaySleepAssertion", -1},
        {"Process firefox.99 Taken NoDisplaySleepAssertion", -1},
        {".99 Created NoDisplaySleepAssertion", -1},  // the dot at the very start does not count
    };
    for (auto const& r : rows) {
        EXPECT_EQ(no_display_sleep_assertion::parse(r.message, ids), r.value) << r.message;
    }
    EXPECT_EQ(no_display_sleep_assertion::parse("Process firefox.1234 Created NoDisplaySleepAssertion", {"34"}), -1);
}

TEST_F(app_context_test, the_assertion_follows_the_power_daemons_log_for_its_processes_only) {
    auto assertion = no_display_sleep_assertion::create({1234, 99});
    logs.post_message("powerd", "assertions", "Process firefox.99 Created NoDisplaySleepAssertion");
    ASSERT_TRUE(logs.flush());
    EXPECT_TRUE(assertion->active());
    logs.post_message("kernel", "assertions", "Process firefox.99 Released NoDisplaySleepAssertion");
    logs.post_message("powerd", "assertions", "Process firefox.55 Released NoDisplaySleepAssertion");
    ASSERT_TRUE(logs.flush());
    EXPECT_TRUE(assertion->active());
    logs.post_message("powerd", "assertions", "Process firefox.1234 Released NoDisplaySleepAssertion");
    ASSERT_TRUE(logs.flush());
    EXPECT_FALSE(assertion->active());

    assertion.reset();  // the stream ends with its owner; later messages reach nobody
    logs.post_message("powerd", "assertions", "Process firefox.99 Created NoDisplaySleepAssertion");
    ASSERT_TRUE(logs.flush());
    EXPECT_TRUE(logs.streams()[0].invalidated);
}

TEST_F(app_context_test, without_a_live_log_the_assertion_stays_off_and_says_why) {
    hvx::platform::log_stream::install(nullptr);  // the native source: Linux has no such log
    auto assertion = no_display_sleep_assertion::create({1234});
    EXPECT_FALSE(assertion->active());
    EXPECT_TRUE(wait_for_log("[os_log_monitor] OSLogEventLiveStream class not found"));
    hvx::platform::log_stream::install(&logs);
}

TEST_F(app_context_test, each_failed_step_of_opening_the_live_log_has_its_line) {
    using hvx::platform::log_stream::open_failure;
    struct row {
        open_failure failure;
        char const* line;
    } const rows[] = {
        {open_failure::framework_missing, "[os_log_monitor] Loading logging support framework failed with error: "},
        {open_failure::initialization_failed, "[os_log_monitor] LiveStream initialization failure"},
        {open_failure::methods_missing, "[os_log_monitor] LiveStream methods failure"},
    };
    for (auto const& r : rows) {
        logs.failure = r.failure;
        EXPECT_EQ(open_os_log_stream(), nullptr);
        EXPECT_TRUE(wait_for_log(r.line)) << r.line;
    }
}

}  // namespace
}  // namespace hvx::presentation
