// The button-like triggers: what each asks the action engine for on press,
// release and destruction, what it logs when refused, when its after-effect
// plays, and the multi-click timings on a clock the test moves by hand.
#include "agent/actions/tests/actions_testing.h"
#include "agent/actions/triggers/action_trigger.h"
#include "agent/actions/triggers/control_triggers.h"
#include "agent/actions/triggers/key_triggers.h"
#include "agent/actions/tests/logged_test.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace dv = hvx::devices;
using hvx::actions_testing::manual_clock;
using hvx::actions_testing::recording_engine;
using strings = std::vector<std::string>;
using dv::action_trigger_context;

// Counts the plays of a trigger's after-effect by context.
struct counting_effect : dv::action_after_effects {
    // Both pointers are borrowed, so the vector and the counter must outlive the effect. Without a
    // counter the destruction goes uncounted.
    explicit counting_effect(std::vector<int>* plays, int* destroyed = nullptr) : plays(plays), destroyed(destroyed) {}
    ~counting_effect() override {
        if (destroyed) ++*destroyed;
    }
    void play(action_trigger_context c) override { plays->push_back(static_cast<int>(c)); }
    std::vector<int>* plays;
    int* destroyed;
};

// Triggers are built without being handed an engine, yet their requests arrive in this one. The
// fixture's members outlive the locals of a test body, so a release sent by a trigger's destructor
// at the end of a test still finds the engine there.
class triggers : public hvx::actions_testing::logged_test {
protected:
    recording_engine engine;
    manual_clock clock;
};

// The effect stores the number of the context it was played with, so the expected {1, 2} shows
// both that two plays happened and which calls caused them: the live press gave 1 and the
// click_on_release release gave 2.
TEST_F(triggers, the_after_effect_plays_only_after_a_successful_press_or_release) {
    std::vector<int> plays;
    int destroyed = 0;
    dv::keystroke_trigger keys({"a"});
    keys.set_after_effect(std::make_unique<counting_effect>(&plays, &destroyed));
    keys.press(action_trigger_context::live);
    keys.release(action_trigger_context::click_on_release);
    // The argument is the action type, the number that begins each recorded line; keystrokes use
    // 3. The next press and release are refused and must add no play.
    engine.refuse(3);
    keys.press(action_trigger_context::live);
    keys.release(action_trigger_context::live);
    EXPECT_EQ(plays, (std::vector<int>{1, 2}));

    // The new effect gets no counter, so destroyed can only reach 1 through the first effect being
    // dropped.
    keys.set_after_effect(std::make_unique<counting_effect>(&plays));
    EXPECT_EQ(destroyed, 1) << "replacing destroys the one before";
    keys.set_after_effect(nullptr);
    // Keystrokes are accepted again first, so a missing play can only come from the missing effect
    // and not from a refusal.
    engine.accept(3);
    keys.press(action_trigger_context::live);
    EXPECT_EQ(plays.size(), 2u) << "no after-effect, no feedback";
}

// A recorded line reads type, "button", phase, button, with phase 0 for down and 1 for up. Button
// 1 is never released by the test, so its "1 button 1 1" comes from the destructor. Button 0 is
// released by hand, and its destructor must not send a second up.
TEST_F(triggers, a_button_trigger_holds_its_button_and_lets_it_go_when_destroyed) {
    {
        dv::button_trigger back(1);
        back.press(action_trigger_context::live);
    }
    {
        dv::button_trigger middle(0);
        middle.press(action_trigger_context::live);
        middle.release(action_trigger_context::live);
    }
    EXPECT_EQ(engine.actions(), (strings{"1 button 0 1", "1 button 1 1", "1 button 0 0", "1 button 1 0"}));

    engine.clear();
    {
        // Button 3 has no name, which leaves the two spaces in "for  button". Press and release
        // both fail before the engine is asked, and the destructor sends nothing either.
        dv::button_trigger odd(3);
        odd.press(action_trigger_context::live);
        odd.release(action_trigger_context::live);
    }
    EXPECT_TRUE(engine.actions().empty());
    EXPECT_EQ(logged("[button_trigger] Failed to trigger on press action for  button"), 1);
    EXPECT_EQ(logged("[button_trigger] Failed to trigger on release action for  button"), 1);

    // The engine records a request even when it refuses it, so the list still shows the failed
    // down. The destructor then sends the up regardless: a press counts as held once it was tried.
    engine.refuse(1);
    {
        dv::button_trigger forward(2);
        forward.press(action_trigger_context::live);
    }
    EXPECT_EQ(engine.actions(), (strings{"1 button 0 2", "1 button 1 2"})) << "a failed press still goes up";
    EXPECT_EQ(logged("[button_trigger] Failed to trigger on press action for forward button"), 1);
}

// These triggers are temporaries, destroyed at the end of their statement, and neither kind sends
// anything on destruction. An empty callback still goes through the engine and succeeds, which is
// why there are two "0 callback" lines but only one call.
TEST_F(triggers, launch_and_callback_triggers) {
    int called = 0;
    dv::app_launch_trigger(0, {"com.example.tool", "--x"})
        .press(action_trigger_context::live);
    dv::callback_trigger([&] { ++called; }).press(action_trigger_context::live);
    dv::callback_trigger(nullptr).press(action_trigger_context::live);
    EXPECT_EQ(engine.actions(), (strings{"6 launch 0 com.example.tool|--x", "0 callback", "0 callback"}));
    EXPECT_EQ(called, 1);

    engine.clear();
    // Kind 4 has no name, hence the gap before "launch", and the engine is never asked. The log
    // joins the arguments with " + ", while the engine's line joins them with "|".
    dv::app_launch_trigger(4, {"a", "b"}).press(action_trigger_context::live);
    EXPECT_TRUE(engine.actions().empty());
    EXPECT_EQ(logged("[app_launch_trigger] Failed to trigger  launch action: a + b"), 1);
    engine.refuse(6);
    engine.refuse(0);
    // Kind 3 is named "url" in the log. With no arguments nothing follows the colon.
    dv::app_launch_trigger(3, {}).press(action_trigger_context::live);
    EXPECT_EQ(logged("[app_launch_trigger] Failed to trigger url launch action: "), 1);
    dv::callback_trigger(nullptr).press(action_trigger_context::live);
    EXPECT_EQ(logged("[callback_trigger] Failed to trigger callback action"), 1);
}

// Phase 0 is keys down and 1 is keys up. Two presses and one release leave the keys down when the
// scope ends, so the fourth line is the destructor's.
TEST_F(triggers, a_keystroke_is_held_with_the_control_and_released_when_the_trigger_goes) {
    {
        dv::keystroke_trigger keys({"MetaLeft", "c"});
        keys.press(action_trigger_context::live);
        keys.release(action_trigger_context::live);
        keys.press(action_trigger_context::live);
    }
    EXPECT_EQ(engine.actions(),
              (strings{"3 keys 0 MetaLeft+c", "3 keys 1 MetaLeft+c", "3 keys 0 MetaLeft+c", "3 keys 1 MetaLeft+c"}));

    // One unreadable name empties the whole list: "a" and "b" are dropped with it, so no part of
    // the combination can be sent on its own.
    dv::keystroke_trigger invalid({"a", "\xff\xfe", "b"});
    EXPECT_TRUE(invalid.keys().empty());
    // The log shows each byte of the name that is no UTF-8 as U+FFFD.
    EXPECT_EQ(logged("[keystroke_trigger] Invalid key: \xef\xbf\xbd\xef\xbf\xbd"), 1);
    engine.refuse(3);
    invalid.press(action_trigger_context::live);
    EXPECT_EQ(logged("[keystroke_trigger] Failed to trigger on press action: "), 1);
    dv::keystroke_trigger refused({"ShiftLeft", "a"});
    // No press came before this release, yet it is attempted and its refusal logged, this time
    // with the key names since the list was valid.
    refused.release(action_trigger_context::live);
    EXPECT_EQ(logged("[keystroke_trigger] Failed to trigger on release action: ShiftLeft + a"), 1);
}

// The factory chooses the trigger by its keys: MetaLeft with c gives action type 3, and
// AudioVolumeUp gives type 9, which goes through the named provider. That second kind takes its
// provider when built, so the engine sees a request before any press.
TEST_F(triggers, media_keys_go_through_the_provider_which_is_held_while_the_trigger_lives) {
    auto plain = dv::make_keystroke_trigger({"MetaLeft", "c"}, "mouse");
    EXPECT_EQ(plain->action_type(), 3);
    EXPECT_TRUE(engine.actions().empty()) << "a plain keystroke holds no provider";
    {
        auto media = dv::make_keystroke_trigger({"AudioVolumeUp"}, "mouse");
        EXPECT_EQ(media->action_type(), 9);
        media->press(action_trigger_context::live);
    }
    // The held key goes up through the provider before the hold ends.
    EXPECT_EQ(engine.actions(), (strings{"9 provider 0 mouse", "9 keys 0 AudioVolumeUp", "9 keys 1 AudioVolumeUp",
                                         "9 provider 1 mouse"}));
    // A refused registration does not cancel the unregistration: the destructor tries it too, so
    // each message appears once although nothing was pressed.
    engine.refuse(9);
    { dv::provider_keystroke_trigger refused({"MediaPlayPause"}, "mouse"); }
    EXPECT_EQ(logged("[provider_keystroke_trigger] Failed to register trigger"), 1);
    EXPECT_EQ(logged("[provider_keystroke_trigger] Failed to unregister trigger"), 1);
}

// Each step must hold either a key or a pause. The three valid steps go out as a single request,
// where "a+" is the key going down, "50ms" the wait and "a-" the key going up.
TEST_F(triggers, a_macro_is_queued_whole_and_an_invalid_action_queues_nothing) {
    using action = hvx::devices::common_options::macro_action;
    std::vector<action> steps(3);
    steps[0].key = action::key_event{"a", true};
    steps[1].pause = 50;
    steps[2].key = action::key_event{"a", false};
    dv::macro_trigger macro(steps);
    macro.press(action_trigger_context::live);
    EXPECT_EQ(engine.actions(), strings{"2 macro a+ 50ms a-"});
    EXPECT_EQ(macro.describe(), "[key: a press][pause: 50 ms][key: a release]");

    engine.clear();
    // This step still has its pause of 50, so it now carries a key and a pause at once. Its
    // description runs the two together as "key: b presspause: 50 ms", and the valid steps around
    // it are not queued either.
    steps[1].key = action::key_event{"b", true};
    dv::macro_trigger both(steps);
    both.press(action_trigger_context::live);
    // A fresh action has neither key nor pause and is described as "[]". It stops the whole macro
    // just as the step with both did.
    steps[1] = action{};
    dv::macro_trigger neither(steps);
    neither.press(action_trigger_context::live);
    EXPECT_TRUE(engine.actions().empty());
    EXPECT_EQ(logged("[macro_trigger] failed to trigger on press action with macro: "
                     "[key: a press][key: b presspause: 50 ms][key: a release]"),
              1);
    EXPECT_EQ(logged("[macro_trigger] failed to trigger on press action with macro: [key: a press][][key: a release]"),
              1);
}

// The constructor takes hold of the provider and the destructor lets go, whether or not the
// control is known. So the unknown control 9 adds a "provider 0" and a "provider 1" line but no
// "meeting" line. The log shows an empty name for it, and app 2 as "teams".
TEST_F(triggers, a_meeting_control_holds_the_provider_and_names_its_control_when_it_fails) {
    {
        dv::meeting_control_trigger share(1, 3, "presenter");
        share.press(action_trigger_context::live);
        dv::meeting_control_trigger unknown(2, 9, "presenter");
        unknown.press(action_trigger_context::live);
    }
    EXPECT_EQ(engine.actions(), (strings{"9 provider 0 presenter", "9 meeting 1 3", "9 provider 0 presenter",
                                         "9 provider 1 presenter", "9 provider 1 presenter"}));
    EXPECT_EQ(logged("[meeting_control_trigger] Failed to trigger:  for app: teams"), 1);
    // With type 9 refused, both the constructor and the destructor fail and log. App 0 is shown as
    // "auto" and control 0 as "toggle mic".
    engine.refuse(9);
    { dv::meeting_control_trigger mic(0, 0, "presenter"); }
    EXPECT_EQ(logged("[meeting_control_trigger] Failed to register: toggle mic for app: auto"), 1);
    EXPECT_EQ(logged("[meeting_control_trigger] Failed to unregister: toggle mic for app: auto"), 1);
}

TEST_F(triggers, system_control_unicode_preview_and_switch_triggers) {
    dv::system_control_trigger(2).press(action_trigger_context::live);
    // One press sends one request per list, in UTF-16 units. 1F600 lies above FFFF and becomes a
    // pair: less 10000 it is F600, whose upper bits 3D give D83D and whose low ten bits 200 give
    // DE00. The 0x prefix is optional.
    dv::unicode_trigger({{"1F600"}, {"41", "0x42"}}).press(action_trigger_context::live);
    dv::rerazu_preview_trigger(1).press(action_trigger_context::live);
    {
        // The last number of a switch line is the phase: 1 for the press, 2 for holding on, 3 for
        // holding off. The destructor sends 3 once more even though holding has already ended,
        // hence the repeated last line.
        dv::wheel_switch_trigger tabs(1, 1);
        tabs.press(action_trigger_context::live);
        tabs.set_holding_mode(true);
        tabs.set_holding_mode(false);
    }
    EXPECT_EQ(engine.actions(), (strings{"8 system 2", "4 unicode D83D DE00", "4 unicode 0041 0042", "10 external 1",
                                         "7 switch 1 1", "7 switch 1 2", "7 switch 1 3", "7 switch 1 3"}));

    engine.clear();
    // Values out of range are stopped before the engine and logged with an empty name. The switch
    // trigger logs twice, once for the press and once for the holding release its destructor
    // tries.
    dv::system_control_trigger(9).press(action_trigger_context::live);
    dv::rerazu_preview_trigger(3).press(action_trigger_context::live);
    { dv::wheel_switch_trigger(2, 0).press(action_trigger_context::live); }
    EXPECT_TRUE(engine.actions().empty());
    EXPECT_EQ(logged("[system_control_trigger] Failed to trigger: "), 1);
    EXPECT_EQ(logged("[rerazu_preview_trigger] Failed to trigger  action"), 1);
    EXPECT_EQ(logged("[wheel_switch_trigger] Failed to perform  switch: next"), 1);
    EXPECT_EQ(logged("[wheel_switch_trigger] Failed to release holding action"), 1);

    engine.refuse(8);
    dv::system_control_trigger(5).press(action_trigger_context::live);
    dv::system_control_trigger(4).press(action_trigger_context::live);
    EXPECT_EQ(logged("[system_control_trigger] Failed to trigger: lock"), 1);
    EXPECT_EQ(logged("[system_control_trigger] Failed to trigger: input lauguage"), 1);
}

TEST_F(triggers, unicode_lists_that_cannot_be_read_leave_the_trigger_without_texts) {
    struct row {
        std::vector<std::vector<std::string>> lists;
        char const* line;
    };
    // 110000 is one past the last code point, 10FFFF; "zz" is not hexadecimal; the third row has
    // an empty second list. In the first and third rows the valid list with 41 is lost as well, so
    // a bad entry clears the trigger as a whole.
    for (auto const& r : {row{{{"41"}, {"110000"}}, "[unicode_trigger] invalid code point: 110000"},
                          row{{{"zz"}}, "[unicode_trigger] invalid code point: zz"},
                          row{{{"41"}, {}}, "[unicode_trigger] empty code points"}}) {
        dv::unicode_trigger t(r.lists);
        EXPECT_TRUE(t.texts().empty()) << r.line;
        // A press with no texts reports success without asking the engine.
        EXPECT_TRUE(t.on_press()) << "presses do nothing";
        EXPECT_EQ(logged(r.line), 1);
    }
    EXPECT_TRUE(engine.actions().empty());

    // Surrogates given as code points pass: a list may give a pair that way.
    dv::unicode_trigger pair({{"D83D", "DE00"}, {"  DC00"}});
    // Guards the indexing below.
    ASSERT_EQ(pair.texts().size(), 2u);
    EXPECT_EQ(pair.texts()[0], (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
    // Leading blanks are skipped, and a lone low surrogate is kept as it is.
    EXPECT_EQ(pair.texts()[1], std::u16string(1, char16_t(0xDC00)));
}

// The fields after "scroll" are the phase (0 start, 1 stop, 2 single step), the direction, the
// speed and the single-step flag. The second press of the repeating trigger is still running when
// its scope ends, so the second stop is the destructor's. The single step carries speed 0, and its
// release sends nothing.
TEST_F(triggers, scroll_triggers_repeat_while_held_or_step_once) {
    {
        dv::scroll_trigger repeating(0, 50, false);
        repeating.press(action_trigger_context::live);
        repeating.release(action_trigger_context::live);
        repeating.press(action_trigger_context::live);
    }
    dv::scroll_trigger single(1, true);
    single.press(action_trigger_context::live);
    single.release(action_trigger_context::live);
    EXPECT_EQ(engine.actions(),
              (strings{"5 scroll 0 0 50 0", "5 scroll 1 0 50 0", "5 scroll 0 0 50 0", "5 scroll 1 0 50 0",
                       "5 scroll 2 1 0 1"}))
        << "destroying a running repeat stops it; a single step has no release";

    std::vector<int> plays;
    dv::scroll_trigger played(1, 10, false);
    played.set_after_effect(std::make_unique<counting_effect>(&plays));
    played.press(action_trigger_context::live);
    // This release does send a stop and is accepted, so the one play shows that scrolling, unlike
    // a keystroke, gives feedback for the press alone.
    played.release(action_trigger_context::live);
    EXPECT_EQ(plays, std::vector<int>{1}) << "a release never plays";

    engine.clear();
    // Direction 2 has no name, which leaves the gap before "with". As no repeat was started, the
    // destructor has none to stop.
    dv::scroll_trigger(2, 50, false).press(action_trigger_context::live);
    EXPECT_TRUE(engine.actions().empty());
    EXPECT_EQ(logged("[scroll_trigger] Failed to press repeated scroll  with speed: 50"), 1);
}

// --- multi-click -------------------------------------------------------------------

class multi_click : public triggers {
protected:
    std::unique_ptr<dv::multi_trigger> make(bool single, bool long_press, bool double_press,
                                            std::int64_t long_ms = 0, std::int64_t double_ms = 0,
                                            std::int64_t interval = 0, std::int64_t delay = 0) {
        dv::multi_trigger::settings s;
        // Slot 0 is the single press, 1 the long and 2 the double. Each gets its own letter so
        // that fired() can tell from the engine's lines which slot went off; a slot left without a
        // trigger is one the control does not use.
        if (single) s.slots[0].trigger = std::make_unique<dv::keystroke_trigger>(strings{"s"});
        if (long_press) s.slots[1].trigger = std::make_unique<dv::keystroke_trigger>(strings{"l"});
        if (double_press) s.slots[2].trigger = std::make_unique<dv::keystroke_trigger>(strings{"d"});
        for (auto& slot : s.slots) {
            slot.repeat_interval_ms = interval;
            slot.repeat_delay_ms = delay;
        }
        s.long_press_ms = long_ms;
        s.double_press_ms = double_ms;
        // The settings own the slot triggers, so they are moved in.
        return std::make_unique<dv::multi_trigger>(std::move(s));
    }
    // The slots fired so far, by their key.
    std::string fired() {
        std::string keys;
        for (auto const& line : engine.actions()) {
            // Only key-down lines count, so a slot's release adds no letter. The prefix is nine
            // characters long, which makes substr(9) the key itself.
            if (line.rfind("3 keys 0 ", 0) == 0) keys += line.substr(9);
        }
        return keys;
    }
};

TEST_F(multi_click, a_single_press_alone_fires_at_once_and_plays_the_slot_effect) {
    std::vector<int> slot_plays, own_plays;
    auto t = make(true, false, false);
    t->set_after_effect(std::make_unique<counting_effect>(&own_plays));
    t->press(action_trigger_context::live);
    // With neither a long nor a double press to wait for, the single press fires on the way down,
    // with no movement of the clock.
    EXPECT_EQ(fired(), "s");
    t->release(action_trigger_context::live);
    t->press(action_trigger_context::live);
    t->release(action_trigger_context::live);
    EXPECT_EQ(fired(), "ss");
    EXPECT_TRUE(own_plays.empty()) << "the multi-click trigger itself never plays";
}

TEST_F(multi_click, a_second_press_within_the_time_out_is_a_double_press) {
    auto t = make(true, false, true, 0, 400);
    t->press(action_trigger_context::live);
    clock.advance_ms(100);
    t->release(action_trigger_context::live);
    // 399 ms after the release is still inside the 400 ms time-out. The second press fires "d" as
    // it goes down, and the waiting single press is dropped.
    clock.advance_ms(399);
    t->press(action_trigger_context::live);
    EXPECT_EQ(fired(), "d");
    t->release(action_trigger_context::live);
    clock.advance_ms(1000);
    EXPECT_EQ(fired(), "d") << "nothing more";

    // A lone click: the single press once the time-out has run out.
    t->press(action_trigger_context::live);
    // The time-out runs from the release, not from the press: after 50 ms held and 399 ms of
    // waiting, 449 ms have passed since the press and the single press is still to come. It fires
    // at 400 ms after the release.
    clock.advance_ms(50);
    t->release(action_trigger_context::live);
    clock.advance_ms(399);
    EXPECT_EQ(fired(), "d");
    clock.advance_ms(1);
    EXPECT_EQ(fired(), "ds");
}

TEST_F(multi_click, a_press_held_past_the_single_hold_is_a_single_press_with_its_repeat) {
    // Interval 100, delay 250. Held from 0, the single press fires at 300 ms, repeats first at 550
    // after the delay, then at 650 and 750, which gives four in all. Were the delay ignored, a
    // repeat would already show at 400.
    auto t = make(true, false, true, 0, 400, 100, 250);
    t->press(action_trigger_context::live);
    clock.advance_ms(299);
    EXPECT_EQ(fired(), "");
    clock.advance_ms(1);
    EXPECT_EQ(fired(), "s");
    clock.advance_ms(249);
    EXPECT_EQ(fired(), "s");
    clock.advance_ms(1);
    EXPECT_EQ(fired(), "ss") << "after the repeat's delay";
    clock.advance_ms(200);
    EXPECT_EQ(fired(), "ssss") << "then every interval";
    t->release(action_trigger_context::live);
    clock.advance_ms(1000);
    EXPECT_EQ(fired(), "ssss") << "the release ends the repeat and fires nothing";
}

TEST_F(multi_click, a_long_press_fires_at_its_threshold_and_repeats_until_released) {
    auto t = make(true, true, false, 800, 0, 100);
    t->press(action_trigger_context::live);
    clock.advance_ms(500);
    t->release(action_trigger_context::live);
    // No double press is set, so the release fires the single press at once, without a time-out.
    EXPECT_EQ(fired(), "s") << "released before 800 ms: the single press, not the long one";

    t->press(action_trigger_context::live);
    // Holding past 300 ms does not fire the single press here: with a long press set, the hold is
    // left to decide between the two until 800 ms.
    clock.advance_ms(799);
    EXPECT_EQ(fired(), "s");
    clock.advance_ms(1);
    EXPECT_EQ(fired(), "sl");
    clock.advance_ms(300);
    EXPECT_EQ(fired(), "sllll") << "no delay: every interval from the first fire";
    t->release(action_trigger_context::live);
    clock.advance_ms(500);
    EXPECT_EQ(fired(), "sllll");
    // No timer is left on the clock after the release, so nothing can fire later.
    EXPECT_EQ(clock.pending(), 0);
}

TEST_F(multi_click, without_a_single_press_a_short_press_does_nothing) {
    auto t = make(false, true, false, 800);
    t->press(action_trigger_context::live);
    clock.advance_ms(100);
    t->release(action_trigger_context::live);
    // Well past 800 ms after the press, so this also shows that the release cancels the long
    // press's timer.
    clock.advance_ms(1000);
    EXPECT_EQ(fired(), "");
}

}  // namespace
