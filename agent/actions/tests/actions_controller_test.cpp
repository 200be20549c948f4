// The actions controller over a fake special-keys feature: the control table,
// the reporting each action needs, diverted presses, wheel and pointer
// events into the triggers, the primary-button swap, authorization and the
// flush after another host program's change; and the trigger factory of
// the assigned actions.
#include "agent/actions/actions_controller.h"
#include "agent/actions/tests/actions_testing.h"
#include "agent/actions/tests/logged_test.h"
#include "platform/input/fake_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

namespace {

namespace dv = hvx::devices;
namespace co = hvx::devices::common_options;
namespace sk = hvx::devices::special_keys;
using hvx::actions_testing::manual_clock;
using hvx::actions_testing::recording_engine;
using strings = std::vector<std::string>;

using worker = hvx::actions_testing::test_worker;

// The device's controls as its special-keys feature lists them.
class fake_feature : public sk::feature {
public:
    // Tests fill this positionally, so the member order matters: {0x53, true, true, false, true}
    // is a divertable control with raw wheel but no raw pointer movement, and {0xC4} is a plain
    // divertable one. A new member belongs at the end, or those lists change meaning.
    struct control {
        std::uint16_t cid;
        bool reprogrammable = true, divertable = true, raw_xy = false, raw_wheel = false;
        std::uint8_t remap_mask = 0;
        std::uint16_t remap = 0;
        sk::reporting_flags flags{};
    };
    // Read without the lock while a controller is being built, so tests fill it before make(). Its
    // order is the index order that getCidInfo serves.
    std::vector<control> controls;
    bool count_fails = false;
    int info_fails_at = -1;
    bool writes_fail = false;
    bool reset_capable = true;
    int resets = 0;

    bool getCount(std::uint8_t& count, std::uint32_t) override {
        if (count_fails) return false;
        count = static_cast<std::uint8_t>(controls.size());
        return true;
    }
    bool getCidInfo(std::uint8_t index, std::uint16_t& cid, sk::cid_info& info, std::uint32_t) override {
        if (index == info_fails_at || index >= controls.size()) return false;
        auto const& c = controls[index];
        cid = c.cid;
        info.flags[4] = c.reprogrammable;
        info.flags[5] = c.divertable;
        info.extra_flags[0] = c.raw_xy;
        info.extra_flags[3] = c.raw_wheel;
        info.remap_mask = c.remap_mask;
        return true;
    }
    control* find(std::uint16_t cid) {
        for (auto& c : controls) {
            if (c.cid == cid) return &c;
        }
        return nullptr;
    }
    // A stored remap of 0 means the control was never remapped and is reported as its own id, so a
    // fresh 0x50 reads back as 0x50.
    bool getCidReporting(std::uint16_t cid, std::uint16_t& remap, sk::reporting_flags& values, std::uint32_t) override {
        std::lock_guard lock(mutex);
        auto* c = find(cid);
        if (!c) return false;
        remap = c->remap ? c->remap : cid;
        values = c->flags;
        return true;
    }
    // Takes over just the flags whose mark is set, while the remap is stored on any write that
    // succeeds. A swap can therefore change the remap with no marks and leave a control's
    // diversion as it was.
    bool setCidReporting(std::uint16_t cid, std::uint16_t remap, sk::reporting_flags const& values,
                         sk::reporting_flags const& marks, std::uint32_t) override {
        std::lock_guard lock(mutex);
        char line[96];
        // Writes one line per call, with '!' after a flag that is marked and a space after one
        // that is not. Diverting 0xC4 gives "C4->C4 d1! w0! xy0!", and a bare remap gives "50->51
        // d0  w0  xy0 ", whose double and trailing spaces are those empty marks and must stay in
        // the expected strings.
        std::snprintf(line, sizeof line, "%X->%X d%d%c w%d%c xy%d%c", cid, remap, values.divert, marks.divert ? '!' : ' ',
                      values.raw_wheel, marks.raw_wheel ? '!' : ' ', values.raw_xy, marks.raw_xy ? '!' : ' ');
        writes.push_back(line);
        // Placed after the logging, so a refused write still shows up in take_writes() but leaves
        // the control's remap and flags untouched.
        if (writes_fail) return false;
        if (auto* c = find(cid)) {
            c->remap = remap;
            if (marks.divert) c->flags.divert = values.divert;
            if (marks.raw_wheel) c->flags.raw_wheel = values.raw_wheel;
            if (marks.raw_xy) c->flags.raw_xy = values.raw_xy;
        }
        return true;
    }
    bool getCapabilities(bool& reset, std::uint32_t) override {
        reset = reset_capable;
        return true;
    }
    bool resetAllCidReportSettings(std::uint32_t) override {
        ++resets;
        return true;
    }
    void subscribe(sk::event_callbacks cb) override {
        std::lock_guard lock(mutex);
        callbacks = std::move(cb);
        subscribed = true;
    }
    void unsubscribe() override {
        std::lock_guard lock(mutex);
        callbacks = {};
        subscribed = false;
    }
    // The device's events, as its event thread would deliver them.
    void press(std::vector<std::uint16_t> cids) {
        // An event carries the whole set of controls held at that moment, not a change.
        // press({0xC4}) followed by press({}) is therefore a press and a release, and a control
        // stays held for as long as its id is repeated.
        sk::pressed_buttons e;
        for (std::size_t i = 0; i < cids.size(); ++i) e.cids[i] = cids[i];
        // The callback runs with the lock held and on the calling test's thread, so its effects on
        // that thread are complete when press() returns.
        std::lock_guard lock(mutex);
        if (callbacks.pressed) callbacks.pressed(e);
    }
    void wheel(std::int16_t delta) {
        std::lock_guard lock(mutex);
        if (callbacks.raw_wheel) callbacks.raw_wheel(sk::raw_wheel_movement{0, 1, delta});
    }
    void pointer(std::int16_t x, std::int16_t y) {
        std::lock_guard lock(mutex);
        if (callbacks.raw_xy) callbacks.raw_xy(sk::raw_mouse_movement{x, y});
    }
    void external_change() {
        std::lock_guard lock(mutex);
        if (callbacks.external_change) callbacks.external_change();
    }
    strings take_writes() {
        std::lock_guard lock(mutex);
        // Handing the lines over also empties the list, so an expectation sees just the writes
        // made since the previous call. Some tests call it merely to drop the writes of their
        // setup.
        auto w = writes;
        writes.clear();
        return w;
    }

    // Recursive because the event methods hold it while they run a callback, and that callback may
    // call back into the feature on the same thread. Holding it there also means that
    // unsubscribe() on another thread waits for a running callback to end.
    std::recursive_mutex mutex;
    strings writes;
    sk::event_callbacks callbacks;
    bool subscribed = false;
};

// Holds a controller together with the fakes around it. Calls into the controller go through the
// worker, device events are sent from the test's own thread, and results are read from the engine,
// the fake input, the feature's write list or the callback records below.
class controller : public hvx::actions_testing::logged_test {
protected:
    void SetUp() override {
        logged_test::SetUp();
        feature = std::make_shared<fake_feature>();
    }
    void TearDown() override {
        // The controller has to go on the worker, and before the fixture's members do. Its
        // callbacks write into scrolls and haptics, which are declared after made and would
        // otherwise be destroyed ahead of it.
        if (made) fifo.run([&] { made.reset(); });
        logged_test::TearDown();
    }
    // Builds the controller on the worker from whatever feature->controls holds now. The callbacks
    // capture the fixture, so their results land in its members. No authorization is given here; a
    // test that expects diverted controls must call apply_authorization(true) itself.
    dv::actions_controller& make() {
        dv::actions_controller::callbacks calls;
        calls.horizontal_scroll = [this](std::int16_t d) { scrolls.push_back(d); };
        calls.zodez_avovu_switch = [this] { ++ratchet_flips; };
        calls.haptic_play = [this](co::haptic_waveform w, dv::action_trigger_context c) {
            haptics.emplace_back(w, static_cast<int>(c));
        };
        fifo.run([&] {
            made = dv::actions_controller::create([this](std::uint32_t) { return feature; }, calls, "dev1", fifo);
        });
        return *made;
    }
    // Runs on the worker, as the option classes call the controller.
    template <class F>
    auto on_worker(F f) {
        // The result needs a default value and is filled through a reference, which relies on
        // run() returning after f has finished. It can't hold void, so calls such as
        // apply_authorization go through fifo.run directly.
        decltype(f()) result{};
        fifo.run([&] { result = f(); });
        return result;
    }
    static co::action_state action(co::action_type type) {
        co::action_state s;
        s.type = type;
        return s;
    }
    static co::action_state keystroke(strings keys) {
        auto s = action(co::ACTION_KEYSTROKE);
        s.keystroke = co::keystroke_params{std::move(keys), std::nullopt};
        return s;
    }

    // The engine, clock and input are declared ahead of the worker and the controller. Members are
    // destroyed in reverse order, so these fakes outlive both.
    recording_engine engine;
    manual_clock clock;
    hvx::platform::input::fake_input input;
    worker fifo;
    std::shared_ptr<fake_feature> feature;
    std::unique_ptr<dv::actions_controller> made;
    std::vector<std::int16_t> scrolls;
    int ratchet_flips = 0;
    // Pairs of waveform and trigger context, both as plain numbers, so {1, 1} is waveform 1 played
    // in context 1.
    std::vector<std::pair<int, int>> haptics;
};

// A getter that yields an empty pointer must make create() return null instead of a controller
// without a feature. The getter also pins the timeout that create() passes.
TEST_F(controller, no_feature_no_controller) {
    std::unique_ptr<dv::actions_controller> none;
    fifo.run([&] {
        none = dv::actions_controller::create([](std::uint32_t timeout) {
            EXPECT_EQ(timeout, 5000u);
            return std::shared_ptr<sk::feature>();
        }, {}, "dev1", fifo);
    });
    EXPECT_EQ(none, nullptr);
}

TEST_F(controller, the_control_table_leaves_out_the_primary_buttons_and_odd_wheel_controls) {
    // Each entry left out fails for a different reason: 0x50 and 0x51 are the primary buttons,
    // 0x52 has a raw wheel but no known horizontal action, 0xC4 is not reprogrammable, 0xC5 is not
    // divertable, and the last has id 0 but is otherwise ordinary.
    feature->controls = {{0x50, true, true, false, false, 3}, {0x51, true, true, false, false, 3},
                         {0x52, true, true, false, true},     {0x53, true, true, false, true},
                         {0x56, true, true, false, true},     {0xFD, true, true, false, true},
                         {0xC3, true, true, true, false},     {0xC4, false, true},
                         {0xC5, true, false},                 {0}};
    auto& c = make();
    // The ids come back in ascending order, not in device order: 0xFD is listed before 0xC3 above
    // but comes after it here.
    EXPECT_EQ(c.get_control_ids(), (std::vector<std::uint16_t>{0x53, 0x56, 0xC3, 0xFD}));
    // The log prints ids in decimal, so 82 is 0x52 and the 153 further down is 0x99.
    EXPECT_EQ(logged("[actions_controller] Failed to find horizontal scrolling action for entry with Control ID: 82 "
                     "[dev1]"),
              1);
    // The primary buttons are missing from the table but are still remembered for swapping, which
    // their equal masks of 3 allow.
    EXPECT_TRUE(c.swap_buttons_supported());
    EXPECT_TRUE(c.supports_gesture(0xC3));
    EXPECT_FALSE(c.supports_gesture(0x53));
    EXPECT_TRUE(c.supports_horizontal_scrolling(0x53));
    EXPECT_FALSE(c.supports_gesture(0x99));
    EXPECT_EQ(logged("[actions_controller] Missed Control ID: 153 [dev1]"), 1);
    EXPECT_TRUE(feature->take_writes().empty()) << "nothing is written at construction";
    EXPECT_TRUE(feature->subscribed);
}

TEST_F(controller, swapping_writes_the_remaps_once_and_needs_equal_masks) {
    feature->controls = {{0x50, true, true, false, false, 3}, {0x51, true, true, false, false, 3}};
    auto& c = make();
    // No authorization has been given in this test: the swap is a remap, not a diversion, and does
    // not wait for it. The second, identical call succeeds without writing, which is why two calls
    // leave one pair of lines.
    EXPECT_TRUE(on_worker([&] { return c.set_swap_buttons(true); }));
    EXPECT_TRUE(on_worker([&] { return c.set_swap_buttons(true); }));
    EXPECT_EQ(feature->take_writes(), (strings{"50->51 d0  w0  xy0 ", "51->50 d0  w0  xy0 "}));
    bool swapped = false;
    EXPECT_TRUE(on_worker([&] { return c.get_swap_buttons(swapped); }));
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(on_worker([&] { return c.set_swap_buttons(false); }));
    // Undoing the swap maps each button onto itself, rather than writing a remap of 0.
    EXPECT_EQ(feature->take_writes(), (strings{"50->50 d0  w0  xy0 ", "51->51 d0  w0  xy0 "}));

    // Two ways to be refused: 3 and 4 differ, while 0 and 0 are equal but empty. Comparing the
    // masks is thus not enough; they must also be non-zero.
    for (auto masks : {std::pair<int, int>{3, 4}, std::pair<int, int>{0, 0}}) {
        // The old controller must be gone before the control list changes. make() alone would not
        // do, since assigning to made destroys the old controller after the new one has been
        // created.
        fifo.run([&] { made.reset(); });
        feature->controls = {{0x50, true, true, false, false, static_cast<std::uint8_t>(masks.first)},
                             {0x51, true, true, false, false, static_cast<std::uint8_t>(masks.second)}};
        auto& other = make();
        EXPECT_FALSE(other.swap_buttons_supported());
        EXPECT_FALSE(on_worker([&] { return other.set_swap_buttons(true); }));
    }
    EXPECT_EQ(logged("[actions_controller] Swap Left / Right buttons is not supported or component not initialized! "
                     "[dev1]"),
              2);
    EXPECT_EQ(logged("[actions_controller] Swap Left / Right buttons is not supported by the device [dev1]"), 2);
}

TEST_F(controller, nothing_is_diverted_before_authorization_and_everything_is_cleared_after_it_goes) {
    feature->controls = {{0xC3, true, true, true}, {0xC4}};
    auto& c = make();
    // Before authorization an action is accepted and stored, and the call reports success, but the
    // device is not touched. The stored actions are what apply_authorization(true) then turns into
    // writes.
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC3, action(co::ACTION_GESTURE_PAN)); }));
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC4, keystroke({"a"})); }));
    EXPECT_TRUE(feature->take_writes().empty());
    fifo.run([&] { c.apply_authorization(true); });
    // The reporting follows the action: the pan gesture needs diversion and raw pointer movement,
    // the keystroke needs diversion alone. Withdrawing authorization marks all three flags with 0,
    // so no raw reporting stays behind on either control.
    EXPECT_EQ(feature->take_writes(), (strings{"C3->C3 d1! w0! xy1!", "C4->C4 d1! w0! xy0!"}));
    fifo.run([&] { c.apply_authorization(false); });
    EXPECT_EQ(feature->take_writes(), (strings{"C3->C3 d0! w0! xy0!", "C4->C4 d0! w0! xy0!"}));
}

TEST_F(controller, a_diverted_press_drives_its_trigger_and_reassigning_a_held_control_releases_it) {
    feature->controls = {{0xC4}};
    auto& c = make();
    fifo.run([&] { c.apply_authorization(true); });
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC4, keystroke({"MetaLeft", "c"})); }));
    feature->press({0xC4});
    feature->press({});
    // The id given twice must count as one press, and 0x99, which is not in the table, must be
    // ignored. Of the three ids, one key-down results.
    feature->press({0xC4, 0xC4, 0x99});
    // The control is still held here, so the old trigger has to be released before it is dropped,
    // or the keys would stay down. That release is the fourth recorded action.
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC4, action(co::ACTION_DO_NOTHING)); }));
    EXPECT_EQ(engine.actions(), (strings{"3 keys 0 MetaLeft+c", "3 keys 1 MetaLeft+c", "3 keys 0 MetaLeft+c",
                                         "3 keys 1 MetaLeft+c"}));
    feature->press({});
    EXPECT_EQ(engine.actions().size(), 4u) << "released once, by the reassignment";
}

TEST_F(controller, with_horizontal_scrolling_a_click_comes_at_release_unless_the_wheel_turned) {
    feature->controls = {{0x53, true, true, false, true}};
    auto& c = make();
    fifo.run([&] { c.apply_authorization(true); });
    EXPECT_TRUE(on_worker([&] { return c.set_horizontal_scrolling(0x53, true); }));
    EXPECT_TRUE(on_worker([&] { return c.set_action(0x53, keystroke({"a"})); }));
    // Setting the option and then the action may take more than one write, so just the final state
    // is checked: diverted for the click, raw wheel for the scrolling.
    EXPECT_EQ(feature->take_writes().back(), "53->53 d1! w1! xy0!");
    feature->press({0x53});
    EXPECT_TRUE(engine.actions().empty()) << "nothing on the press";
    // The controller can't know at the press whether the wheel will turn, so key-down and key-up
    // are both sent at the release.
    feature->press({});
    EXPECT_EQ(engine.actions(), (strings{"3 keys 0 a", "3 keys 1 a"}));

    engine.clear();
    feature->press({0x53});
    // Movements of 3 and -2 reach the scroll callback with their sign, and the 0 between them is
    // dropped. Because the wheel turned during the hold, the release below sends no click.
    feature->wheel(3);
    feature->wheel(0);
    feature->wheel(-2);
    feature->press({});
    EXPECT_TRUE(engine.actions().empty());
    EXPECT_EQ(scrolls, (std::vector<std::int16_t>{3, -2}));
}

TEST_F(controller, the_default_action_on_a_wheel_control_follows_the_option) {
    feature->controls = {{0x53, true, true, false, true}};
    auto& c = make();
    fifo.run([&] { c.apply_authorization(true); });
    EXPECT_TRUE(feature->take_writes().empty()) << "option on: the device's own horizontal scrolling";
    // With the option off, the default action has to suppress the device's own scrolling, so the
    // control is diverted; raw wheel stays 0 because nobody wants the movement.
    EXPECT_TRUE(on_worker([&] { return c.set_horizontal_scrolling(0x53, false); }));
    EXPECT_EQ(feature->take_writes(), strings{"53->53 d1! w0! xy0!"});
    bool option = true;
    EXPECT_TRUE(on_worker([&] { return c.get_control_options(0x53, option); }));
    EXPECT_FALSE(option);
    // 0x77 is not a control of this device, so the option is refused and logged, with the id in
    // decimal as 119.
    EXPECT_FALSE(on_worker([&] { return c.set_horizontal_scrolling(0x77, true); }));
    EXPECT_EQ(logged("[actions_controller] Horizontal scrolling is not supported for action with id: 119 [dev1]"), 1);
}

TEST_F(controller, a_wheel_event_of_zero_neither_scrolls_nor_marks) {
    feature->controls = {{0x53, true, true, false, true}};
    auto& c = make();
    fifo.run([&] { c.apply_authorization(true); });
    // The option is on without being set, so this control already defers its click to the release.
    // A zero movement must not count as a turn, or the click would be lost.
    EXPECT_TRUE(on_worker([&] { return c.set_action(0x53, keystroke({"b"})); }));
    feature->press({0x53});
    feature->wheel(0);
    feature->press({});
    EXPECT_TRUE(scrolls.empty());
    EXPECT_EQ(engine.actions(), (strings{"3 keys 0 b", "3 keys 1 b"})) << "the click still comes";
}

TEST_F(controller, assigning_a_gesture_while_held_moves_the_hold_to_it) {
    feature->controls = {{0xC3, true, true, true}};
    auto& c = make();
    fifo.run([&] { c.apply_authorization(true); });
    // The control still has its default action and is not diverted, but the controller must
    // remember that it is held. No further press follows the assignment, so the new gesture
    // trigger can learn of the hold from that memory alone.
    feature->press({0xC3});
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC3, action(co::ACTION_GESTURE_PAN)); }));
    EXPECT_EQ(feature->take_writes(), strings{"C3->C3 d1! w0! xy1!"});
    // The small first movement leaves no event. Just the second one appears, its 30 along x coming
    // out as -30 in the second number.
    feature->pointer(5, 5);
    feature->pointer(30, 0);
    EXPECT_EQ(input.events(), strings{"pixels 0 -30"}) << "the new trigger is held: it pans";
    feature->press({});
}

TEST_F(controller, an_external_change_is_flushed_after_one_period_and_gives_up_after_five) {
    feature->controls = {{0xC4}};
    auto& c = make();
    fifo.run([&] { c.apply_authorization(true); });
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC4, keystroke({"a"})); }));
    // Drops the diversion written by set_action, so the empty list checked below speaks for the
    // flush alone.
    feature->take_writes();
    feature->external_change();
    // The flush runs some time after the notification and not inside it, so the test has to wait
    // for its log line.
    ASSERT_TRUE(hvx::testing::eventually([&] {
        return logged("[actions_controller] Flush Actions cid reporting for 1 entries [dev1]") == 1;
    }));
    EXPECT_EQ(logged("[actions_controller] External change notification for Actions cid reporting [dev1]"), 1);
    EXPECT_TRUE(feature->take_writes().empty()) << "the wanted flags are the ones applied";

    // A control whose write keeps failing: the flush tries five times.
    feature->writes_fail = true;
    // Going back to the default needs the diversion cleared, and that write is refused. The call
    // reports the failure, yet the wanted state is kept, which gives the following flush something
    // to retry.
    EXPECT_FALSE(on_worker([&] { return c.set_action(0xC4, action(co::ACTION_DEFAULT)); }));
    feature->external_change();
    ASSERT_TRUE(hvx::testing::eventually([&] { return logged("No more retries will be made") == 1; }));
    // Four attempts log this line and the fifth logs the giving-up message awaited above, which
    // makes five in all. 196 is 0xC4.
    EXPECT_EQ(logged("[actions_controller] Failed to flush actions notifications with Control ID: 196 [dev1]"), 4);
}

TEST_F(controller, detaching_puts_the_default_back_and_clears_the_device_reporting) {
    feature->controls = {{0xC4}, {0xC5}};
    auto& c = make();
    fifo.run([&] { c.apply_authorization(true); });
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC4, keystroke({"a"})); }));
    feature->take_writes();
    // Detaching does more than clear the device: the stored action is reset as well. Without that,
    // switching authorization off and on below would divert 0xC4 again.
    EXPECT_TRUE(on_worker([&] { return c.detach_all(); }));
    EXPECT_EQ(feature->take_writes(), strings{"C4->C4 d0! w0! xy0!"}) << "only a control that had something set";
    co::action_state state;
    EXPECT_TRUE(on_worker([&] { return c.get_action(0xC4, state); }));
    EXPECT_EQ(state.type, co::ACTION_DEFAULT);
    fifo.run([&] { c.apply_authorization(false); });
    fifo.run([&] { c.apply_authorization(true); });
    EXPECT_TRUE(feature->take_writes().empty()) << "a detached control is not diverted again";
    EXPECT_TRUE(on_worker([&] { return c.reset_cid_settings(); }));
    EXPECT_EQ(feature->resets, 1);
    // A device that can't reset is not an error: the call still succeeds, but the feature's reset
    // is not invoked and the count stays at 1.
    feature->reset_capable = false;
    EXPECT_TRUE(on_worker([&] { return c.reset_cid_settings(); }));
    EXPECT_EQ(feature->resets, 1);
}

TEST_F(controller, haptics_play_after_the_action_with_defaults_completed) {
    feature->controls = {{0xC4}, {0x1A0}};
    auto& c = make();
    fifo.run([&] { c.apply_authorization(true); });
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC4, action(co::ACTION_TOGGLE_MIC_MUTE)); }));
    EXPECT_TRUE(on_worker([&] { return c.set_action(0x1A0, action(co::ACTION_TOGGLE_CAMERA)); }));
    co::action_state state;
    // The action was assigned without a haptic, and reading it back shows waveform 1 filled in.
    // The same step leaves 0x1A0 without one.
    EXPECT_TRUE(on_worker([&] { return c.get_action(0xC4, state); }));
    EXPECT_EQ(state.haptic, std::optional<co::haptic_waveform>(1));
    EXPECT_TRUE(on_worker([&] { return c.get_action(0x1A0, state); }));
    EXPECT_EQ(state.haptic, std::nullopt) << "the pallix control without its flag";
    feature->press({0xC4});
    // 0xC4 is still held, so it does not play again, and the newly pressed 0x1A0 has no waveform.
    // The two events together leave one entry.
    feature->press({0xC4, 0x1A0});
    EXPECT_EQ(haptics, (std::vector<std::pair<int, int>>{{1, 1}}));
    feature->press({});
}

// --- the trigger factory -------------------------------------------------------------

class factory : public controller {
protected:
    // The actions the trigger of a state asks for on one press and release;
    // "none" when the state gives no trigger.
    strings pressed(co::action_state const& state) {
        // Works without a controller or the worker: the trigger is created and driven on the
        // test's thread. Clearing the engine first keeps one row's actions out of the next.
        engine.clear();
        dv::backend_action_params params;
        params.name = "dev1";
        params.control_id = 0xC4;
        // The other callbacks are left unset on purpose for the check that precision mode gives no
        // trigger without its callback.
        params.zodez_avovu_switch = [this] { ++ratchet_flips; };
        dv::backend_action control(std::move(params));
        auto trigger = control.create_action_trigger(state);
        // Keeps "no trigger was made" apart from "a trigger that did nothing", which would return
        // an empty list.
        if (!trigger) return {"none"};
        trigger->press(dv::action_trigger_context::live);
        trigger->release(dv::action_trigger_context::live);
        // The trigger is destroyed before the engine is read, so anything it sends on destruction
        // is part of the result, and it is gone before the backend_action it came from.
        trigger.reset();
        return engine.actions();
    }
};

TEST_F(factory, button_triggers_by_action) {
    auto with = [](co::action_type type, auto fill) {
        auto s = action(type);
        fill(s);
        return s;
    };
    // This "-a" is expected to vanish: arguments are passed on when an application is named, as in
    // the next state, and dropped when the address is opened alone.
    auto url = with(co::ACTION_OPEN_URL, [](auto& s) { s.url = co::url_params{"https://x", std::nullopt, {"-a"}}; });
    auto url_app = with(co::ACTION_OPEN_URL,
                        [](auto& s) { s.url = co::url_params{"https://x", std::string("com.b"), {"-a", "-b"}}; });
    auto path = with(co::ACTION_OPEN_FOLDER, [](auto& s) { s.path = "/tmp"; });
    // The amount comes out as 44, which is 300 modulo 256, so the request carries just its low
    // eight bits.
    auto scroll = with(co::ACTION_SCROLL, [](auto& s) { s.scroll = co::scroll_params{300, 1, std::nullopt}; });
    auto bad_scroll = with(co::ACTION_SCROLL, [](auto& s) { s.scroll = co::scroll_params{50, 2, std::nullopt}; });
    auto meeting = with(co::ACTION_MEETING, [](auto& s) { s.meeting = co::meeting_params{1, 4}; });
    auto bad_meeting = with(co::ACTION_MEETING, [](auto& s) { s.meeting = co::meeting_params{0, 9}; });
    // Switching to the previous application differs from the plain form in the first request, 1
    // instead of 0; both end with the same request 3.
    auto previous_app = with(co::ACTION_SWITCH_APPS, [](auto& s) { s.switch_apps = false; });
    auto unicode = with(co::ACTION_UNICODE, [](auto& s) { s.unicode = co::code_point_lists{{"41"}}; });
    auto preview = with(co::ACTION_RERAZU_PREVIEW, [](auto& s) { s.rerazu_preview = 2u; });

    struct row {
        co::action_state state;
        strings expected;
    };
    // States whose payload is missing, such as a keystroke without keys or a file without a path,
    // must give no trigger. Rows with a single result show that the release adds nothing, and the
    // meeting rows show the request enclosed by a provider being taken and given back.
    for (auto const& r : std::vector<row>{
             {action(co::ACTION_DEFAULT), {"none"}},
             {action(co::ACTION_DO_NOTHING), {"none"}},
             {action(co::ACTION_CHANGE_POINTER_SPEED), {"none"}},
             {action(co::ACTION_GESTURE_PAN), {"none"}},
             {action(co::ACTION_WHEEL_SWITCH_TABS), {"none"}},
             {action(co::ACTION_KEYSTROKE), {"none"}},
             {action(co::ACTION_OPEN_FILE), {"none"}},
             {bad_scroll, {"none"}},
             {bad_meeting, {"none"}},
             {action(co::ACTION_GLARION_CHANGE_EFFECT), {"none"}},
             {action(co::ACTION_MIDDLE_BUTTON), {"1 button 0 0", "1 button 1 0"}},
             {action(co::ACTION_BRIGHTNESS_DOWN), {"8 system 1"}},
             {action(co::ACTION_APP_EXPOSE), {"6 launch 0 com.apple.exposelauncher|2"}},
             {action(co::ACTION_SETTINGS), {"6 launch 0 com.apple.systempreferences"}},
             {action(co::ACTION_SHOW_HIDE_DESKTOP), {"6 launch 0 com.apple.exposelauncher|1"}},
             {action(co::ACTION_MISSION_CONTROL), {"6 launch 0 com.apple.exposelauncher"}},
             {action(co::ACTION_LAUNCH_CALCULATOR), {"6 launch 0 com.apple.calculator"}},
             {path, {"6 launch 2 /tmp"}},
             {url, {"6 launch 3 https://x"}},
             {url_app, {"6 launch 3 https://x|com.b|-a|-b"}},
             {action(co::ACTION_DICTATION), {"3 keys 0 Dictation", "3 keys 1 Dictation"}},
             {action(co::ACTION_DO_NOT_DISTURB), {"3 keys 0 DoNotDisturb", "3 keys 1 DoNotDisturb"}},
             {action(co::ACTION_INPUT_LANGUAGE), {"8 system 4"}},
             {action(co::ACTION_MAXIMIZE_WINDOW), {"8 system 3"}},
             {action(co::ACTION_MINIMIZE_WINDOW), {"8 system 2"}},
             {action(co::ACTION_LOCK), {"8 system 5"}},
             {action(co::ACTION_SLEEP), {"8 system 6"}},
             {action(co::ACTION_SHUT_DOWN), {"8 system 7"}},
             {action(co::ACTION_SWITCH_APPS), {"7 switch 0 0", "7 switch 0 3"}},
             {previous_app, {"7 switch 0 1", "7 switch 0 3"}},
             {scroll, {"5 scroll 0 1 44 0", "5 scroll 1 1 44 0"}},
             {unicode, {"4 unicode 0041"}},
             {preview, {"10 external 2"}},
             {meeting, {"9 provider 0 dev1", "9 meeting 2 4", "9 provider 1 dev1"}},
             {action(co::ACTION_TOGGLE_CAMERA), {"9 provider 0 dev1", "9 meeting 0 1", "9 provider 1 dev1"}},
             {action(co::ACTION_TOGGLE_MIC_MUTE), {"9 provider 0 dev1", "9 meeting 0 0", "9 provider 1 dev1"}},
             {action(co::ACTION_SHIFT_WHEEL_MODE), {"0 callback"}},
             {action(co::ACTION_START_PRESENTATION), {"0 callback"}},
         }) {
        EXPECT_EQ(pressed(r.state), r.expected) << r.state.type;
    }
    // Two rows record "0 callback", but just one of them goes to this callback, so the count is 1
    // and not 2.
    EXPECT_EQ(ratchet_flips, 1);
    EXPECT_EQ(pressed(action(co::ACTION_PRECISION_MODE)), strings{"none"}) << "no precision callback given";
}

TEST_F(factory, the_launcher_follows_the_system_version) {
    // The check answers whether the system is at least the given version. Accepting majors up to
    // 26 poses as version 26, and up to 25 as the one before, so the launcher changes at 26.
    dv::backend_action::set_version_check([](int major, int, int) { return major <= 26; });
    EXPECT_EQ(pressed(action(co::ACTION_LAUNCHPAD)), strings{"6 launch 0 com.apple.apps.launcher"});
    dv::backend_action::set_version_check([](int major, int, int) { return major <= 25; });
    EXPECT_EQ(pressed(action(co::ACTION_LAUNCHPAD)), strings{"6 launch 0 com.apple.launchpad.launcher"});
    // The check is set on the class, not on one object, so it would otherwise stay in force for
    // later tests in the same process.
    dv::backend_action::set_version_check(nullptr);
}

TEST_F(factory, multi_click_slots_become_the_slot_triggers_of_a_multi_trigger) {
    auto s = action(co::ACTION_MULTI_CLICK);
    s.multi_click = co::multi_click_settings{};
    co::click_action single;
    single.type = co::ACTION_KEYSTROKE;
    single.keystroke = co::keystroke_params{{"s"}, std::nullopt};
    // Just the single-press slot is filled. The click comes through within one press and release,
    // without the test moving the clock.
    s.multi_click->single_press = single;
    EXPECT_EQ(pressed(s), (strings{"3 keys 0 s", "3 keys 1 s"}));
}

TEST_F(factory, reassigning_a_gesture_keeps_the_directions_of_the_same_preset) {
    feature->controls = {{0xC3, true, true, true}};
    auto& c = make();
    auto gesture = [](std::optional<std::string> id, std::vector<char const*> directions) {
        auto s = action(co::ACTION_GESTURE_KEYSTROKE);
        s.gestures = co::gestures_settings{};
        s.gestures->gesture_id = std::move(id);
        for (auto const* d : directions) {
            co::slot_action slot;
            slot.type = co::ACTION_KEYSTROKE;
            slot.keystroke = co::keystroke_params{{d}, std::nullopt};
            // The one-letter name both picks the slot and serves as its key, so a slot's origin
            // can be read from its keystroke.
            std::string const name = d;
            if (name == "l") s.gestures->left = slot;
            if (name == "r") s.gestures->right = slot;
            if (name == "u") s.gestures->up = slot;
            if (name == "d") s.gestures->down = slot;
            if (name == "c") s.gestures->click = slot;
        }
        return s;
    };
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC3, gesture("g1", {"l", "r", "u", "d", "c"})); }));
    // Same preset id but one direction: the four missing slots must survive from the first
    // assignment, while "up" is replaced. The capital U tells the new slot from the old one.
    auto up_only = gesture("g1", {"u"});
    up_only.gestures->up->keystroke->keys = {"U"};
    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC3, up_only); }));
    co::action_state state;
    on_worker([&] { return c.get_action(0xC3, state); });
    EXPECT_TRUE(state.gestures->left && state.gestures->right && state.gestures->down && state.gestures->click);
    EXPECT_EQ(state.gestures->up->keystroke->keys, strings{"U"});

    EXPECT_TRUE(on_worker([&] { return c.set_action(0xC3, gesture("g2", {"u"})); }));
    on_worker([&] { return c.get_action(0xC3, state); });
    EXPECT_FALSE(state.gestures->left) << "another preset replaces all five";
    EXPECT_TRUE(state.gestures->up);
}

}  // namespace
