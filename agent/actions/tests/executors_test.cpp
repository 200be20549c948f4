// The executors of the action engine: what each one posts, opens, sends or
// refuses for its record, through a recording input backend, a recording
// workspace, a fake window system and power manager, and the process router.
#include "agent/actions/executors/app_launch_executor.h"
#include "agent/actions/executors/input_executors.h"
#include "agent/actions/executors/system_executors.h"
#include "agent/actions/provider_executor.h"
#include "agent/actions/tests/launch_testing.h"
#include "agent/actions/tests/route_recorder.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/util/main_runloop.h"
#include "platform/apps/tests/fake_workspace.h"
#include "platform/input/fake_input.hpp"
#include "platform/queries/fake_window_system.h"
#include "proto/hvx/protocol/util.pb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace ae = hvx::action_engine;
namespace desktop = hvx::platform::desktop;
using namespace hvx::ipc_testing;
using hvx::actions_testing::route_recorder;
using hvx::platform::input::fake_input;
using strings = std::vector<std::string>;

struct empty_record : ae::action_params {
    bool is_empty() const override { return true; }
};

class executors : public router_test {
protected:
    fake_input input;
};

ae::button_params button(std::int32_t state, std::int32_t which) {
    ae::button_params p;
    p.state = state;
    p.button = which;
    return p;
}

ae::input_params combo(std::int32_t state, strings names) {
    ae::input_params p;
    p.state = state;
    p.keys = std::move(names);
    return p;
}

ae::scroll_params scroll(std::int32_t mode, std::int32_t direction, std::uint8_t speed, bool legacy = false) {
    ae::scroll_params p;
    p.mode = mode;
    p.direction = direction;
    p.speed = speed;
    p.legacy = legacy;
    return p;
}

ae::macro_step key_step(std::string const& name, bool pressed) {
    ae::macro_step step;
    step.key = ae::macro_step::key_event{pressed, hvx::util::validate_utf8(name.data(), name.size())};
    return step;
}

ae::macro_step pause_step(std::uint64_t ms) {
    ae::macro_step step;
    step.pause_ms = ms;
    return step;
}

TEST_F(executors, every_executor_refuses_empty_and_foreign_records) {
    std::vector<std::unique_ptr<ae::action_executor>> all;
    all.push_back(std::make_unique<ae::mouse_input_generator>());
    all.push_back(std::make_unique<ae::keyboard_macro_generator>());
    all.push_back(std::make_unique<ae::keyboard_input_generator>());
    all.push_back(std::make_unique<ae::unicode_generator>());
    all.push_back(std::make_unique<ae::scroll_generator>());
    all.push_back(std::make_unique<ae::app_launch_executor>());
    all.push_back(std::make_unique<ae::wheel_switch_executor>());
    all.push_back(std::make_unique<ae::system_control_executor>());
    all.push_back(std::make_unique<ae::external_executor>());
    std::vector<std::int32_t> types;
    for (auto& e : all) {
        types.push_back(e->type());
        EXPECT_FALSE(e->perform(empty_record{})) << e->type();
        EXPECT_FALSE(e->perform(ae::callback_params{})) << e->type();
    }
    EXPECT_EQ(types, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 10}));
    EXPECT_TRUE(input.events().empty());
    EXPECT_EQ(count_log("[wheel_switch_executor] empty action params"), 1);
    EXPECT_EQ(count_log("[wheel_switch_executor] empty switch params"), 1);
}

TEST_F(executors, mouse_buttons_by_number) {
    ae::mouse_input_generator mouse;
    EXPECT_TRUE(mouse.perform(button(0, ae::button_params::back)));
    EXPECT_TRUE(mouse.perform(button(1, ae::button_params::back)));
    EXPECT_TRUE(mouse.perform(button(0, ae::button_params::middle)));
    EXPECT_TRUE(mouse.perform(button(7, ae::button_params::forward))) << "every state but 0 releases";
    EXPECT_FALSE(mouse.perform(button(0, 3)));
    // A fresh generator for each action: every press is a first click, a
    // release carries the state of a generator that saw no press.
    EXPECT_EQ(input.events(), (strings{"button 3 down click=1 flags=0x0", "button 3 up click=0 flags=0x0",
                                       "button 2 down click=1 flags=0x0", "button 4 up click=0 flags=0x0"}));
}

TEST_F(executors, key_combinations_of_at_most_ten_keys) {
    ae::keyboard_input_generator keyboard;
    EXPECT_TRUE(keyboard.perform(combo(0, {"MetaLeft", "c"})));
    EXPECT_TRUE(keyboard.perform(combo(1, {"MetaLeft", "c"})));
    EXPECT_EQ(input.events(), (strings{"key 8 down flags=0x100000", "key 8 up flags=0x100000"}));

    input.clear();
    strings ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    EXPECT_TRUE(keyboard.perform(combo(0, ten)));
    EXPECT_EQ(input.count(), 10u);
    ten.push_back("k");
    EXPECT_FALSE(keyboard.perform(combo(0, ten)));
    EXPECT_EQ(input.count(), 10u);
    EXPECT_EQ(count_log("[keyboard_input_generator] input params keys size exceeds 10"), 1);
}

TEST_F(executors, text_is_typed_down_then_up_and_not_up_after_a_failed_down) {
    ae::unicode_generator unicode;
    ae::unicode_params text;
    text.text = u"\U0001F600";
    EXPECT_TRUE(unicode.perform(text));
    EXPECT_EQ(input.events(), (strings{"text D83D DE00 down", "text D83D DE00 up"}));
    input.failing = true;
    EXPECT_FALSE(unicode.perform(text));
}

TEST_F(executors, macros_run_after_perform_in_order_and_never_interleaved) {
    ae::keyboard_macro_generator macros;
    ae::macro_params first;
    first.steps = {key_step("a", true), pause_step(30), key_step("a", false)};
    ae::macro_params second;
    second.steps = {key_step("MetaLeft", true), key_step("b", true), key_step("b", false), key_step("MetaLeft", false)};
    EXPECT_TRUE(macros.perform(first));
    EXPECT_TRUE(macros.perform(second));
    ASSERT_TRUE(input.wait_for(6));
    EXPECT_EQ(input.events(),
              (strings{"key 0 down flags=0x0", "key 0 up flags=0x0", "key 55 down flags=0x0",
                       "key 11 down flags=0x100000", "key 11 up flags=0x100000", "key 55 up flags=0x0"}));
    auto const times = input.times();
    EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(30)) << "the pause is kept";

    input.clear();
    ae::macro_params third;
    third.steps = {key_step("Nope", true), key_step("c", true), key_step("c", false)};
    EXPECT_TRUE(macros.perform(third)) << "a failing key is not the caller's failure";
    ASSERT_TRUE(input.wait_for(2));
    EXPECT_EQ(input.events(), (strings{"key 8 down flags=0x0", "key 8 up flags=0x0"}));
}

TEST_F(executors, destroying_the_macro_generator_cuts_a_pause_short) {
    auto macros = std::make_unique<ae::keyboard_macro_generator>();
    ae::macro_params long_pause;
    long_pause.steps = {key_step("a", true), pause_step(20000), key_step("a", false)};
    EXPECT_TRUE(macros->perform(long_pause));
    EXPECT_TRUE(macros->perform(long_pause)) << "queued behind the first";
    ASSERT_TRUE(input.wait_for(1));
    auto const before = std::chrono::steady_clock::now();
    macros.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(input.events(), (strings{"key 0 down flags=0x0"})) << "the rest is dropped";
}

TEST_F(executors, continuous_scrolling_repeats_until_a_stop_and_a_start_replaces_it) {
    ae::scroll_generator scrolling;
    EXPECT_TRUE(scrolling.perform(scroll(ae::scroll_params::start, 0, 50)));
    ASSERT_TRUE(input.wait_for(5));
    EXPECT_TRUE(scrolling.perform(scroll(ae::scroll_params::single_step, 1, 50)))
        << "a single step leaves the running scroll alone";
    ASSERT_TRUE(input.wait_for(input.count() + 3));
    EXPECT_TRUE(scrolling.perform(scroll(ae::scroll_params::start, 1, 100)));
    ASSERT_TRUE(input.wait_for(input.count() + 3));
    EXPECT_TRUE(scrolling.perform(scroll(ae::scroll_params::stop, 0, 50)));
    auto const events = input.events();
    auto const left = std::count(events.begin(), events.end(), "pixels 0 40");
    auto const step_right = std::count(events.begin(), events.end(), "pixels 0 -40");
    auto const fast_right = std::count(events.begin(), events.end(), "pixels 0 -200");
    EXPECT_GE(left, 5);
    EXPECT_EQ(step_right, 1);
    EXPECT_GE(fast_right, 3);
    EXPECT_EQ(left + step_right + fast_right, static_cast<long>(events.size()));
    auto const first_fast = std::find(events.begin(), events.end(), "pixels 0 -200");
    EXPECT_EQ(std::find(first_fast, events.end(), "pixels 0 40"), events.end()) << "the old scroll stopped";

    // Stopped: nothing comes after the stop's return.
    auto const count = input.count();
    EXPECT_FALSE(input.wait_for(count + 1, std::chrono::milliseconds(50)));
}

TEST_F(executors, the_slowest_speed_scrolls_a_fifth_of_a_unit_each_step) {
    ae::scroll_generator scrolling;
    EXPECT_TRUE(scrolling.perform(scroll(ae::scroll_params::start, 1, 0)));
    ASSERT_TRUE(input.wait_for(2));
    EXPECT_TRUE(scrolling.perform(scroll(7, 1, 0))) << "any mode but 0 and 2 stops";
    EXPECT_EQ(input.events()[0], "pixels 0 -8");
}

TEST_F(executors, legacy_scrolling_is_refused_step_by_step) {
    ae::scroll_generator scrolling;
    EXPECT_FALSE(scrolling.perform(scroll(ae::scroll_params::single_step, 0, 50, true)));
    EXPECT_EQ(count_log("[scroll_generator] perform single legacy scroll failed"), 1);
    EXPECT_TRUE(scrolling.perform(scroll(ae::scroll_params::start, 0, 50, true)));
    ASSERT_TRUE(eventually([&] { return count_log("[scroll_generator] perform legacy scroll failed") >= 3; }));
    EXPECT_TRUE(scrolling.perform(scroll(ae::scroll_params::stop, 0, 50, true)));
    EXPECT_GE(count_log("[scroll_generator] legacy scroll not supported on macOS"), 4);
    EXPECT_TRUE(input.events().empty());
}

TEST_F(executors, scroll_steps_that_fail_are_logged_and_scrolling_goes_on) {
    ae::scroll_generator scrolling;
    input.failing = true;
    EXPECT_FALSE(scrolling.perform(scroll(ae::scroll_params::single_step, 1, 50)));
    EXPECT_EQ(count_log("[scroll_generator] perform single scroll input failed"), 1);
    EXPECT_TRUE(scrolling.perform(scroll(ae::scroll_params::start, 1, 50)));
    ASSERT_TRUE(eventually([&] { return count_log("[scroll_generator] perform scroll input failed") >= 2; }));
    input.failing = false;
    ASSERT_TRUE(input.wait_for(1));
}

// --- the provider and webcam-preview executors -----------------------------------

TEST_F(executors, meeting_controls_go_to_the_routes_of_their_application) {
    struct row {
        std::int32_t app, control;
        char const* route;
    };
    std::vector<row> const table = {
        {0, 0, "/internal/integration/mic_toggle"}, {0, 1, "/internal/integration/camera_toggle"},
        {1, 0, "/app/zoom/mic"},       {1, 1, "/app/zoom/camera"},  {1, 2, "/app/zoom/recording"},
        {1, 3, "/app/zoom/sharing"},   {1, 4, "/app/zoom/chat"},    {1, 5, "/app/zoom/hand"},
        {1, 6, "/app/zoom/meeting"},   {1, 7, "/app/zoom/accept"},  {1, 8, "/app/zoom/decline"},
        {2, 0, "/app/teams/mic"},      {2, 1, "/app/teams/camera"}, {2, 2, "/app/teams/recording"},
        {2, 3, "/app/teams/sharing"},  {2, 4, "/app/teams/chat"},   {2, 5, "/app/teams/hand"},
        {2, 6, "/app/teams/meeting"},
    };
    strings paths;
    for (auto const& r : table) paths.push_back(r.route);
    route_recorder recorder(paths);
    ae::provider_executor executor(nullptr);
    for (auto const& r : table) {
        ae::meeting_params p;
        p.app = r.app;
        p.control = r.control;
        EXPECT_TRUE(executor.perform(p)) << r.route;
    }
    for (auto [app, control] : std::vector<std::pair<int, int>>{{0, 2}, {0, 8}, {2, 7}, {2, 8}, {3, 0}, {1, 9}, {1, -1}}) {
        ae::meeting_params p;
        p.app = app;
        p.control = control;
        EXPECT_FALSE(executor.perform(p)) << app << "/" << control;
    }
    ASSERT_TRUE(recorder.wait_for(table.size()));
    strings expected;
    for (auto const& r : table) expected.push_back(std::string("SET ") + r.route);
    EXPECT_EQ(recorder.seen(), expected);
}

TEST_F(executors, provider_keys_are_sent_to_the_integration_plugin) {
    route_recorder recorder({"/internal/integration/generate_input"});
    ae::provider_executor executor(nullptr);
    EXPECT_TRUE(executor.perform(combo(0, {"AudioVolumeUp", "ShiftLeft"})));
    EXPECT_TRUE(executor.perform(combo(1, {"AudioVolumeUp"})));
    ASSERT_TRUE(recorder.wait_for(2));
    auto const messages = recorder.messages();
    hvx::protocol::util::Input down, up;
    ASSERT_TRUE(messages[0].payload().UnpackTo(&down));
    ASSERT_TRUE(messages[1].payload().UnpackTo(&up));
    EXPECT_EQ(strings(down.keys().begin(), down.keys().end()), (strings{"AudioVolumeUp", "ShiftLeft"}));
    EXPECT_TRUE(down.pressed());
    EXPECT_FALSE(up.pressed());
    EXPECT_TRUE(input.events().empty()) << "the agent itself posts nothing";
}

TEST_F(executors, the_webcam_preview_commands_are_broadcast) {
    route_recorder recorder({}, {"/rerazu_preview/show", "/rerazu_preview/hide", "/rerazu_preview/close"});
    ae::external_executor preview;
    for (std::int32_t command : {0, 1, 2}) {
        ae::external_params p;
        p.command = command;
        EXPECT_TRUE(preview.perform(p));
    }
    ae::external_params other;
    other.command = 3;
    EXPECT_FALSE(preview.perform(other));
    ASSERT_TRUE(recorder.wait_for(3));
    EXPECT_EQ(recorder.seen(), (strings{"BROADCAST /rerazu_preview/show", "BROADCAST /rerazu_preview/hide",
                                        "BROADCAST /rerazu_preview/close"}));
}

// --- launches -------------------------------------------------------------------

class launches : public executors {
protected:
    void SetUp() override {
        executors::SetUp();
        data_home_.emplace("XDG_DATA_HOME", (root() / "xdg").string());
    }
    void TearDown() override {
        data_home_.reset();
        executors::TearDown();
    }
    static ae::launch_params launch(std::int32_t kind, strings arguments) {
        return hvx::actions_testing::launch_request(kind, std::move(arguments));
    }

    hvx::apps_testing::fake_workspace workspace;
    ae::app_launch_executor launcher;

private:
    std::optional<hvx::actions_testing::scoped_env> data_home_;
};

TEST_F(launches, an_installed_application_opens_with_its_options_as_launch_arguments) {
    workspace.applications["com.example.tool"] = apps() / "Tool.app";
    EXPECT_TRUE(launcher.perform(launch(ae::launch_params::application, {"com.example.tool", "--fresh"})));
    EXPECT_TRUE(launcher.perform(launch(ae::launch_params::application, {"com.example.tool"})));
    auto const calls = workspace.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].app, apps() / "Tool.app");
    EXPECT_EQ(calls[0].request.arguments, strings{"--fresh"});
    EXPECT_TRUE(calls[0].request.documents.empty());
    EXPECT_TRUE(calls[1].request.arguments.empty());
}

TEST_F(launches, a_target_that_is_no_identifier_is_opened_as_a_path_even_when_nothing_is_there) {
    EXPECT_TRUE(launcher.perform(launch(ae::launch_params::application, {"/nowhere/Nothing.app"})));
    workspace.default_applications[(root() / "notes.txt").string()] = "/usr/share/applications/editor.desktop";
    EXPECT_TRUE(launcher.perform(launch(ae::launch_params::file, {(root() / "notes.txt").string()})));
    auto const calls = workspace.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].app, "/nowhere/Nothing.app") << "the later failure is not reported";
    EXPECT_EQ(calls[1].app, "/usr/share/applications/editor.desktop");
    EXPECT_EQ(calls[1].request.documents, strings{(root() / "notes.txt").string()});

    EXPECT_FALSE(launcher.perform(launch(ae::launch_params::folder, {})));
    EXPECT_EQ(count_log("[launchApplication] args are missing"), 1);
    EXPECT_FALSE(launcher.perform(launch(ae::launch_params::application, {""})));
    EXPECT_EQ(count_log("[launchApplication] app '' is missing"), 1);
    EXPECT_FALSE(launcher.perform(launch(4, {"com.example.tool"})));
}

TEST_F(launches, system_applications_resolve_to_the_desktops_own) {
    hvx::testing::write_file(root() / "xdg" / "applications" / "gnome-calculator.desktop",
                             "[Desktop Entry]\nType=Application\nName=Calculator\nExec=/bin/true\n");
    EXPECT_TRUE(launcher.perform(launch(ae::launch_params::application, {"com.apple.calculator"})));
    EXPECT_TRUE(launcher.perform(launch(ae::launch_params::application, {"com.apple.exposelauncher", "2"})));
    auto const calls = workspace.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].app, root() / "xdg" / "applications" / "gnome-calculator.desktop");
    EXPECT_EQ(calls[1].app, "com.apple.exposelauncher") << "no stand-in: the path rule";
    EXPECT_EQ(calls[1].request.arguments, strings{"2"});
}

TEST_F(launches, urls_open_whole_with_the_default_or_a_named_application) {
    std::string const url = "https://example.com/a b?q=\"x\";rm -rf ~";
    workspace.default_applications["https"] = "/usr/share/applications/browser.desktop";
    workspace.applications["com.example.browser"] = apps() / "Browser.app";
    EXPECT_TRUE(launcher.perform(launch(ae::launch_params::url, {url})));
    EXPECT_TRUE(launcher.perform(launch(ae::launch_params::url, {url, "com.example.browser", "--private", "-x"})));
    auto const calls = workspace.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].app, "/usr/share/applications/browser.desktop");
    EXPECT_EQ(calls[0].request.documents, strings{url});
    EXPECT_EQ(calls[1].app, apps() / "Browser.app");
    EXPECT_EQ(calls[1].request.documents, strings{url});
    EXPECT_EQ(calls[1].request.arguments, (strings{"--private", "-x"}));
    EXPECT_EQ(count_log("[openUrl] " + url + " opened with /usr/share/applications/browser.desktop"), 1);

    EXPECT_FALSE(launcher.perform(launch(ae::launch_params::url, {})));
    EXPECT_FALSE(launcher.perform(launch(ae::launch_params::url, {""})));
    EXPECT_EQ(count_log("[openUrl] Wrong parameters!"), 2);
    EXPECT_FALSE(launcher.perform(launch(ae::launch_params::url, {"nothing-handles:this"})));
    EXPECT_EQ(count_log("[openUrl] nothing-handles:this cannot be opened: no application opens it"), 1);
    workspace.open_error = "cannot execute";
    EXPECT_FALSE(launcher.perform(launch(ae::launch_params::url, {url})));
    EXPECT_EQ(count_log("[openUrl] " + url + " cannot be opened: cannot execute"), 1);
}

// --- window and system commands -------------------------------------------------

class system_control : public executors {
protected:
    static ae::system_params command(std::int32_t c) {
        ae::system_params p;
        p.command = c;
        return p;
    }
    desktop::fake_window_system windows;
    desktop::fake_power power;
    ae::system_control_executor control;
};

TEST_F(system_control, minimize_acts_on_the_first_window_that_is_focused_or_main) {
    EXPECT_TRUE(control.perform(command(ae::system_params::minimize_window))) << "nothing in front";
    EXPECT_TRUE(windows.calls().empty());

    windows.front = desktop::front_window{42, 7};
    windows.windows[42] = {{5, false, false}, {7, true, false}, {6, false, true}};
    EXPECT_TRUE(control.perform(command(ae::system_params::minimize_window)));
    windows.windows[42] = {{5, false, false}, {6, false, true}};
    EXPECT_TRUE(control.perform(command(ae::system_params::minimize_window)));
    EXPECT_EQ(windows.calls(), (strings{"minimize 7", "minimize 6"}));
    EXPECT_TRUE(input.events().empty());
}

TEST_F(system_control, a_window_the_desktop_cannot_minimize_falls_back_to_the_shortcut) {
    windows.front = desktop::front_window{42, 7};
    windows.windows[42] = {{7, true, true}};
    windows.minimize_error = desktop::window_failure;
    EXPECT_TRUE(control.perform(command(ae::system_params::minimize_window)));
    EXPECT_EQ(count_log("[set_boolean_attribute] Failed to set attribute with error code: -25200"), 1);
    EXPECT_EQ(count_log("[send_resize_window_keystroke] Fallback minimize action to keystroke"), 1);
    EXPECT_EQ(input.events(), (strings{"key 46 down flags=0x100000", "key 46 up flags=0x100000"}));

    input.clear();
    windows.windows_error = desktop::window_cannot_complete;
    input.failing = true;
    EXPECT_FALSE(control.perform(command(ae::system_params::minimize_window)));
    EXPECT_EQ(count_log("[send_resize_window_ax_control] Failed to get windows attribute with error code: -25204"), 1);
    EXPECT_EQ(count_log("[send_resize_window_keystroke] Perform minimize keystroke failed"), 1);
}

TEST_F(system_control, maximize_toggles_full_screen_else_presses_the_zoom_button_else_types_the_shortcut) {
    windows.front = desktop::front_window{42, 7};
    windows.windows[42] = {{7, true, true}};
    windows.full_screen_state[7] = false;
    EXPECT_TRUE(control.perform(command(ae::system_params::maximize_window)));
    EXPECT_TRUE(control.perform(command(ae::system_params::maximize_window)));
    EXPECT_EQ(windows.calls(), (strings{"set_full_screen 7 1", "set_full_screen 7 0"}));

    windows.full_screen_state.clear();
    windows.zoom_buttons[7] = false;
    EXPECT_TRUE(control.perform(command(ae::system_params::maximize_window)));
    EXPECT_EQ(windows.calls().back(), "press_zoom 7");
    EXPECT_EQ(count_log("[get_boolean_attribute] Failed to get attribute with error code: -25212"), 1);
    EXPECT_TRUE(input.events().empty());

    windows.zoom_buttons.clear();
    EXPECT_TRUE(control.perform(command(ae::system_params::maximize_window)));
    EXPECT_EQ(count_log("[press_element_attribute] Failed to get attribute with error code: -25212"), 1);
    EXPECT_EQ(input.events(), (strings{"key 3 down flags=0x140000", "key 3 up flags=0x140000"}));
}

TEST_F(system_control, the_input_language_moves_on_after_perform_has_answered) {
    windows.sources = {{"xkb:0", "English (US)"}, {"xkb:1", "com.apple.inputmethod.Kotoeri"},
                       {"xkb:2", "German"}, {"xkb:3", "French"}};
    windows.current_source = "xkb:3";
    auto release = hold_main_loop();
    EXPECT_TRUE(control.perform(command(ae::system_params::switch_input_language)));
    EXPECT_TRUE(windows.calls().empty()) << "it runs on the main run loop";
    release();
    ASSERT_TRUE(eventually([&] { return !windows.calls().empty(); }));
    EXPECT_EQ(windows.calls(), strings{"select xkb:0"}) << "three sources, the current one the last: the first";

    windows.select_error = desktop::input_source_parameter_error;
    EXPECT_TRUE(control.perform(command(ae::system_params::switch_input_language)));
    ASSERT_TRUE(eventually([&] { return count_log("Unable to select the new current keyboard input source") == 1; }));
    EXPECT_EQ(windows.calls().back(), "select xkb:2");
}

TEST_F(system_control, sleep_and_shut_down_go_to_the_power_manager_and_the_rest_is_refused) {
    EXPECT_TRUE(control.perform(command(ae::system_params::sleep)));
    EXPECT_TRUE(control.perform(command(ae::system_params::shut_down)));
    EXPECT_EQ(power.calls(), (strings{"suspend", "power_off"}));
    for (std::int32_t refused : {0, 1, 5, 8, -1}) EXPECT_FALSE(control.perform(command(refused))) << refused;
    power.accept = false;
    EXPECT_FALSE(control.perform(command(ae::system_params::sleep)));
    EXPECT_EQ(count_log("AppleScript executed with failure: refused"), 1);
    EXPECT_FALSE(ae::system_control_executor::run_apple_script("do shell script \"reboot\""));
    EXPECT_EQ(power.calls().size(), 3u);
}

// --- wheel switching ---------------------------------------------------------------

class wheel_switch : public executors {
protected:
    static ae::switch_params step(std::int32_t kind, std::int32_t s) {
        ae::switch_params p;
        p.kind = kind;
        p.step = s;
        return p;
    }
    std::unique_ptr<ae::wheel_switch_executor> switcher = std::make_unique<ae::wheel_switch_executor>();
};

TEST_F(wheel_switch, application_steps_hold_command_until_half_a_second_after_the_last) {
    EXPECT_TRUE(switcher->perform(step(0, 0)));
    EXPECT_TRUE(switcher->perform(step(0, 0)));
    EXPECT_TRUE(switcher->perform(step(0, 3)));
    auto const declared_over = std::chrono::steady_clock::now();
    ASSERT_TRUE(input.wait_for(6));
    EXPECT_EQ(input.events(),
              (strings{"key 55 down flags=0x0", "key 48 down flags=0x100000", "key 48 up flags=0x100000",
                       "key 124 down flags=0x100000", "key 124 up flags=0x100000", "key 55 up flags=0x0"}));
    EXPECT_GE(input.times()[5] - declared_over, std::chrono::milliseconds(495));
}

TEST_F(wheel_switch, previous_tab_holds_control_and_releases_it_with_the_executor) {
    EXPECT_TRUE(switcher->perform(step(1, 1)));
    EXPECT_EQ(input.events(), (strings{"key 59 down flags=0x0", "key 56 down flags=0x0", "key 48 down flags=0x60000",
                                       "key 48 up flags=0x60000", "key 56 up flags=0x0"}));
    EXPECT_TRUE(switcher->perform(step(1, 1)));
    EXPECT_EQ(input.count(), 9u);
    switcher.reset();
    EXPECT_EQ(input.events().back(), "key 59 up flags=0x0");
    EXPECT_EQ(input.count(), 10u);
}

TEST_F(wheel_switch, a_step_of_the_other_kind_ends_the_sequence_and_starts_its_own) {
    EXPECT_TRUE(switcher->perform(step(0, 0)));
    input.clear();
    EXPECT_TRUE(switcher->perform(step(1, 0)));
    EXPECT_EQ(input.events(), (strings{"key 55 up flags=0x0", "key 59 down flags=0x0", "key 48 down flags=0x40000",
                                       "key 48 up flags=0x40000"}));
}

TEST_F(wheel_switch, holding_active_keeps_the_modifier_past_the_release_delay) {
    EXPECT_TRUE(switcher->perform(step(0, 1)));
    EXPECT_TRUE(switcher->perform(step(0, 2)));
    EXPECT_TRUE(switcher->perform(step(0, 3)));
    EXPECT_TRUE(switcher->perform(step(0, 2)));
    EXPECT_FALSE(input.wait_for(input.count() + 1, std::chrono::milliseconds(800))) << "still held";
    EXPECT_TRUE(switcher->perform(step(0, 3)));
    ASSERT_TRUE(input.wait_for(input.count() + 1));
    EXPECT_EQ(input.events().back(), "key 55 up flags=0x0");
}

TEST_F(wheel_switch, a_failing_start_leaves_nothing_held_and_the_next_sequence_starts_afresh) {
    input.failing = true;
    EXPECT_FALSE(switcher->perform(step(0, 0)));
    EXPECT_EQ(count_log("[perform_app_switch_precondition] perform precondition step 1 failed"), 1);
    EXPECT_EQ(count_log("[wheel_switch_executor] perform switch precondition failed"), 1);
    input.failing = false;
    EXPECT_TRUE(switcher->perform(step(0, 0)));
    EXPECT_EQ(input.events()[0], "key 55 down flags=0x0");
    EXPECT_FALSE(switcher->perform(step(2, 0)));
    EXPECT_EQ(count_log("[wheel_switch_executor] perform switch type precondition failed"), 1);
}

}  // namespace
