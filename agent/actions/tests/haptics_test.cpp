// The default waveforms by event name and by action, the control whose
// haptics follow a feature flag, and the after-effect a trigger is given.
#include "agent/actions/haptics.h"
#include "agent/actions/tests/actions_testing.h"
#include "agent/actions/triggers/key_triggers.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/paths.h"

#include <gtest/gtest.h>

namespace {

namespace dv = hvx::devices;
namespace co = hvx::devices::common_options;

TEST(haptic_table, every_event_name_with_its_waveform) {
    // Grouped by waveform number, the reverse of the table's own lookup from name to waveform.
    // Waveform 0 is a real one, so "no default" is an empty optional and never 0.
    std::vector<std::pair<int, std::vector<std::string>>> const groups = {
        {0,
         {"ACTION_OSMENU", "ACTION_START_MENU", "MACRO_START_MENU", "ACTION_MISSION_CONTROL", "ACTION_APP_EXPOSE",
          "KEYSTROKE_APP_EXPOSE", "KEYSTROKE_ACTION_CENTER", "ACTION_ACTION_CENTER", "ACTION_LAUNCHPAD",
          "ACTION_LAUNCH_PAD", "KEYSTROKE_SCREEN_CAPTURE", "ACTION_WECHAT_SCREEN_CAPTURE", "ACTION_SCREEN_CAPTURE",
          "MACRO_CAPTURE_WINDOW", "ACTION_SWITCH_DESKTOPS", "ACTION_DESKTOP_LEFT", "ACTION_DESKTOP_RIGHT",
          "ACTION_SWITCH_BETWEEN_DESKTOPS", "KEYSTROKE_DESKTOP_LEFT", "KEYSTROKE_DESKTOP_RIGHT",
          "KEYSTROKE_WHEEL_DESKTOPS", "ACTION_HIDE_SHOW_DESKTOP", "ACTION_SHOW_HIDE_DESKTOP", "KEYSTROKE_DESKTOP",
          "KEYSTROKE_COPILOT", "KEYSTROKE_CHATGPT", "KEYSTROKE_APPLE_INTELLIGENCE", "MACRO_APPLE_INTELLIGENCE",
          "KEYSTROKE_PERPLEXITY", "KEYSTROKE_CLAUDE", "haptic-got-enabled"}},
        {1,
         {"ACTION_TOGGLE_MIC", "ACTION_TOGGLE_MIC_MUTE", "ACTION_MEETING_ZOOM_MUTE_UNMUTE_AUDIO",
          "ACTION_MEETING_TEAMS_MUTE_UNMUTE_AUDIO", "KEYSTROKE_MUTE_UNMUTE_AUDIO"}},
        {3,
         {"ACTION_WECHAT_EMOJI", "ACTION_EMOJI", "KEYSTROKE_EMOJI_MENU", "ACTION_EMOJI_1", "ACTION_EMOJI_2",
          "ACTION_EMOJI_3", "ACTION_EMOJI_4", "KEYSTROKE_SWITCH_APPLICATION", "ACTION_SWITCH_APPS",
          "ACTION_GESTURE_SWITCH_APPS", "ACTION_SWITCH_APPLICATIONS", "ACTION_WHEEL_SWITCH_APPS",
          "KEYSTROKE_WHEEL_APPS", "ACTION_SWITCH_SCREEN"}},
        {8, {"haptic-level-change"}},
        {10, {"ACTION_START"}},
        {11,
         {"ACTION_TOGGLE_CAMERA", "ACTION_MEETING_ZOOM_START_STOP_VIDEO", "ACTION_MEETING_TEAMS_START_STOP_VIDEO",
          "KEYSTROKE_START_STOP_VIDEO", "ACTION_RERAZU_PREVIEW"}},
        {13, {"meeting-starting"}},
    };
    std::size_t count = 0;
    for (auto const& [id, names] : groups) {
        for (auto const& name : names) {
            EXPECT_EQ(dv::default_haptic_for_event(name), std::optional<co::haptic_waveform>(id)) << name;
            ++count;
        }
    }
    // The count guards this list and the next line guards the table. With equal sizes and every
    // listed name found, an entry added to the table alone fails here until the list gets it too.
    EXPECT_EQ(count, 58u);
    EXPECT_EQ(dv::default_haptic_table().size(), 58u);
    EXPECT_EQ(dv::default_haptic_for_event("action_osmenu"), std::nullopt) << "names match exactly";
}

TEST(haptic_table, the_context_of_an_event_name) {
    EXPECT_EQ(dv::haptic_event_context("MACRO_START_MENU"), 2);
    EXPECT_EQ(dv::haptic_event_context("KEYSTROKE_CLAUDE"), 2);
    // This name is not in the table and still gets a context, so the answer comes from the prefix:
    // ACTION_, KEYSTROKE_ and MACRO_ names give 2. The names in lower case have contexts of their
    // own, 1 for the meeting and 0 for the level change.
    EXPECT_EQ(dv::haptic_event_context("ACTION_X"), 2);
    EXPECT_EQ(dv::haptic_event_context("meeting-starting"), 1);
    EXPECT_EQ(dv::haptic_event_context("haptic-level-change"), 0);
}

// Sets the type alone. The parameter blocks stay empty, and a test whose action needs one fills it
// in afterwards.
co::action_state state_of(co::action_type type) {
    co::action_state s;
    s.type = type;
    return s;
}

TEST(default_haptics, by_action_and_by_preset_name) {
    struct row {
        co::action_state state;
        // An empty value means that the action has no default waveform, which is different from
        // waveform 0.
        std::optional<int> expected;
        char const* what;
    };
    auto keystroke = state_of(co::ACTION_KEYSTROKE);
    // The preset name decides the waveform, not the key "a" that is sent. The two copies below
    // keep the same key and change only the preset, to an unknown name and to none, and both lose
    // the default.
    keystroke.keystroke = co::keystroke_params{{"a"}, std::string("KEYSTROKE_EMOJI_MENU")};
    auto unknown_preset = keystroke;
    unknown_preset.keystroke->keystroke_id = "KEYSTROKE_NOT_THERE";
    auto no_preset = keystroke;
    no_preset.keystroke->keystroke_id.reset();
    auto macro = state_of(co::ACTION_MACRO);
    macro.macro = co::macro_params{{}, std::string("MACRO_START_MENU")};
    auto meeting_camera = state_of(co::ACTION_MEETING);
    // The second number picks the meeting control: 1 is the camera and 0 the microphone, while 5
    // has no waveform. The microphone and hand rows share their first number, so the difference in
    // result comes from the second.
    meeting_camera.meeting = co::meeting_params{0, 1};
    auto meeting_mic = state_of(co::ACTION_MEETING);
    meeting_mic.meeting = co::meeting_params{1, 0};
    auto meeting_hand = state_of(co::ACTION_MEETING);
    meeting_hand.meeting = co::meeting_params{1, 5};
    auto gesture = state_of(co::ACTION_GESTURE_KEYSTROKE);
    // The settings block must exist before its preset name can be set. Like a keystroke or a
    // macro, a gesture is looked up by that name and not by its type.
    gesture.gestures = co::gestures_settings{};
    gesture.gestures->gesture_id = "ACTION_SWITCH_DESKTOPS";
    for (auto const& r : std::vector<row>{
             {state_of(co::ACTION_MISSION_CONTROL), 0, "mission control"},
             {state_of(co::ACTION_LAUNCHPAD), 0, "launchpad"},
             {state_of(co::ACTION_DO_NOTHING), std::nullopt, "do nothing"},
             {state_of(co::ACTION_TOGGLE_MIC_MUTE), 1, "microphone mute"},
             {state_of(co::ACTION_TOGGLE_CAMERA), 11, "camera"},
             {state_of(co::ACTION_START_PRESENTATION), 10, "start"},
             {state_of(co::ACTION_SWITCH_APPS), 3, "switch apps"},
             {state_of(co::ACTION_SHOW_HIDE_DESKTOP), 0, "desktop"},
             {state_of(co::ACTION_RERAZU_PREVIEW), 11, "preview"},
             {state_of(co::ACTION_BACK), std::nullopt, "back has a name that is not in the table"},
             {keystroke, 3, "keystroke preset"},
             {unknown_preset, std::nullopt, "unknown preset"},
             {no_preset, std::nullopt, "no preset"},
             {macro, 0, "macro preset"},
             {meeting_camera, 11, "meeting camera"},
             {meeting_mic, 1, "meeting microphone"},
             {meeting_hand, std::nullopt, "meeting hand"},
             {gesture, 0, "gesture preset"},
         }) {
        auto const got = dv::default_haptic_for_action(r.state);
        // The expected numbers are plain ints, so a present one is converted to the waveform type
        // before the comparison, and an absent one is compared with nullopt.
        if (r.expected) {
            EXPECT_EQ(got, std::optional<co::haptic_waveform>(*r.expected)) << r.what;
        } else {
            EXPECT_EQ(got, std::nullopt) << r.what;
        }
    }

    co::thumb_wheel_action wheel;
    wheel.type = co::ACTION_WHEEL_KEYSTROKE;
    wheel.keystrokes = co::thumb_wheel_action::wheel_keystrokes{};
    // Only the downward direction has a preset, and that is enough to find the waveform for the
    // wheel.
    wheel.keystrokes->down = co::keystroke_params{{"x"}, std::string("KEYSTROKE_WHEEL_APPS")};
    EXPECT_EQ(dv::default_haptic_for_wheel_action(wheel), std::optional<co::haptic_waveform>(3));
    // The keystrokes are still set, but this type has a name of its own in the table, in the same
    // group for waveform 3.
    wheel.type = co::ACTION_WHEEL_SWITCH_APPS;
    EXPECT_EQ(dv::default_haptic_for_wheel_action(wheel), std::optional<co::haptic_waveform>(3));
}

// Lets a test choose the feature flags. They are global to the process, so each test releases them
// when it ends and no flag leaks into the next.
class haptic_defaults : public hvx::testing::cadro_root_test {
protected:
    void TearDown() override {
        hvx::features::release();
        cadro_root_test::TearDown();
    }
    void flags(std::string const& text) {
        // The order matters: the old flags are dropped, the file is written, and only then does
        // create load them. Writing after create would leave the earlier text in force.
        hvx::features::release();
        hvx::testing::write_file(hvx::util::paths::features_file(), text);
        hvx::features::create();
    }
};

TEST_F(haptic_defaults, apply_fills_clears_and_follows_the_flag_for_the_pallix_control) {
    auto launchpad = state_of(co::ACTION_LAUNCHPAD);
    // 0x53 stands for an ordinary control that no flag governs. Its empty haptic is filled with
    // the default of the action, waveform 0 for the launchpad.
    dv::apply_default_haptic(launchpad, 0x53);
    EXPECT_EQ(launchpad.haptic, std::optional<co::haptic_waveform>(0));

    auto chosen = state_of(co::ACTION_LAUNCHPAD);
    chosen.haptic = 9;
    dv::apply_default_haptic(chosen, 0x53);
    EXPECT_EQ(chosen.haptic, std::optional<co::haptic_waveform>(9)) << "the user's choice stays";
    // The marker no_waveform is a choice as well: the user wants silence. It is turned into an
    // empty value and not replaced by the default, which would bring the haptic back.
    chosen.haptic = co::no_waveform;
    dv::apply_default_haptic(chosen, 0x53);
    EXPECT_EQ(chosen.haptic, std::nullopt);

    // An empty file leaves the flag at its default, which is off.
    flags("");
    chosen.haptic = 9;
    dv::apply_default_haptic(chosen, dv::pallix_control);
    EXPECT_EQ(chosen.haptic, std::nullopt) << "flag off: even a chosen waveform goes";
    flags("haptic_feedback_on_pallix_press = true\n");
    // The previous call left the haptic empty, so with the flag on the default 0 is filled in. The
    // 9 that was cleared does not come back.
    dv::apply_default_haptic(chosen, dv::pallix_control);
    EXPECT_EQ(chosen.haptic, std::optional<co::haptic_waveform>(0));
}

TEST_F(haptic_defaults, the_after_effect_plays_the_waveform_with_the_press_context) {
    hvx::actions_testing::recording_engine engine;
    std::vector<std::pair<int, int>> played;
    // Records the call in place of playing it. It holds a reference to the list, which is declared
    // earlier and so outlives both the player and the trigger.
    dv::haptic_player player = [&](co::haptic_waveform w, dv::action_trigger_context c) {
        played.emplace_back(w, static_cast<int>(c));
    };
    dv::keystroke_trigger keys({"a"});
    dv::set_haptic_after_effect(&keys, player, 3);
    keys.press(dv::action_trigger_context::live);
    keys.release(dv::action_trigger_context::click_on_release);
    // One call for the press and one for the release, each with the context passed to it: live is
    // 1 and click_on_release is 2. The waveform 3 is the one fixed when the effect was set.
    EXPECT_EQ(played, (std::vector<std::pair<int, int>>{{3, 1}, {3, 2}}));

    for (auto waveform : {std::optional<co::haptic_waveform>(co::no_waveform), std::optional<co::haptic_waveform>()}) {
        // An effect is installed first, so the next call has something to remove. Both the marker
        // and an empty optional must take it away; merely skipping the installation would leave
        // the old waveform playing.
        dv::set_haptic_after_effect(&keys, player, 3);
        dv::set_haptic_after_effect(&keys, player, waveform);
        EXPECT_EQ(keys.after_effect(), nullptr);
    }
    // The nullptr becomes an empty player. Calling an empty std::function throws, so no effect may
    // be attached for it.
    dv::set_haptic_after_effect(&keys, nullptr, 3);
    EXPECT_EQ(keys.after_effect(), nullptr) << "no player";
    dv::set_haptic_after_effect(nullptr, player, 3);  // no trigger: nothing to do
}

}  // namespace
