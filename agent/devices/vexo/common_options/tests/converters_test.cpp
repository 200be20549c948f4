// The assigned-action records to and from their protocol messages.
#include "agent/devices/vexo/common_options/converters.h"

#include <gtest/gtest.h>

namespace hvx::devices::common_options {
namespace {

using Gesture = proto::GesturesParams::Gesture;
using Click = proto::MultiClickParams::Click;
namespace graphics = hvx::protocol::graphics;

// The swap is its own inverse, which is why one function serves both directions: 37 becomes 38,
// and 38 passed in again gives 37.
TEST(ActionTypes, ThirtySevenAndThirtyEightTradePlacesInBothDirections) {
  for (std::uint32_t n = 0; n <= 52; ++n) {
    action_type internal = ACTION_DEFAULT;
    ASSERT_TRUE(from_proto_action_type(n, internal)) << n;
    const std::uint32_t expected = n == 37 ? 38 : n == 38 ? 37 : n;
    EXPECT_EQ(static_cast<std::uint32_t>(internal), expected) << n;
    action_type back = ACTION_DEFAULT;
    ASSERT_TRUE(from_proto_action_type(static_cast<std::uint32_t>(internal), back));
    EXPECT_EQ(static_cast<std::uint32_t>(back), n);
  }
  // Pins the reason for the swap: the camera action is 37 in the protocol but 38 in the records,
  // so a plain cast between the two enumerations would pick the wrong action.
  EXPECT_EQ(static_cast<int>(proto::ACTION_TOGGLE_CAMERA), 37);
  action_type camera = ACTION_DEFAULT;
  from_proto_action_type(proto::ACTION_TOGGLE_CAMERA, camera);
  EXPECT_EQ(camera, ACTION_TOGGLE_CAMERA);
  // 53 is the first number past the range. 4294967295 is the largest 32-bit value, which would
  // pass an upper bound check if it were compared as a signed -1.
  for (std::uint32_t bad : {53u, 4294967295u}) {
    // Starts from a value other than ACTION_DEFAULT, so that a failed call that reset the output
    // would show.
    action_type untouched = ACTION_SCROLL;
    EXPECT_FALSE(from_proto_action_type(bad, untouched));
    EXPECT_EQ(untouched, ACTION_SCROLL);
  }
}

// Each conversion is tried with a number inside its range and one outside, since zero is also a
// legitimate value and proves little by itself.
TEST(ParameterRecords, OutOfRangeNumbersReadAsZero) {
  const auto meeting = from_proto_meeting_params([] {
    proto::MeetingParams m;
    m.set_app(proto::MeetingParams::TEAMS);
    m.set_control(proto::MeetingParams::MUTE_UNMUTE_AUDIO);
    return m;
  }());
  EXPECT_EQ(meeting.app, 1u);
  EXPECT_EQ(meeting.control, 0u);
  // The fields are absorbed independently: app 2 is kept as ZOOM while control 9, one past the
  // last, is written as 0, MUTE_UNMUTE_AUDIO.
  const auto written = to_proto_meeting_params({2, 9});
  EXPECT_EQ(written.app(), proto::MeetingParams::ZOOM);
  EXPECT_EQ(written.control(), proto::MeetingParams::MUTE_UNMUTE_AUDIO);
  // 8 is the last control that maps, so together with the 9 above this fixes the upper edge.
  EXPECT_EQ(to_proto_meeting_params({1, 8}).control(), proto::MeetingParams::DECLINE_CALL);
  proto::MeetingParams unknown;
  // The casts put numbers without an enumerator into the message, as a newer user interface could
  // send them.
  unknown.set_control(static_cast<proto::MeetingParams::Control>(12));
  unknown.set_app(static_cast<proto::MeetingParams::App>(5));
  EXPECT_EQ(from_proto_meeting_params(unknown).control, 0u);
  EXPECT_EQ(from_proto_meeting_params(unknown).app, 0u);

  struct preview {
    std::uint32_t in;
    proto::RerazuPreviewParams::Control out;
  };
  // The row with 3 is the first number past the range and falls back to SHOW, the value of 0.
  for (const auto& c : std::vector<preview>{{0, proto::RerazuPreviewParams::SHOW},
                                            {1, proto::RerazuPreviewParams::HIDE},
                                            {2, proto::RerazuPreviewParams::CLOSE},
                                            {3, proto::RerazuPreviewParams::SHOW}}) {
    EXPECT_EQ(to_proto_rerazu_preview_params(c.in).control(), c.out) << c.in;
  }
  proto::RerazuPreviewParams odd;
  odd.set_control(static_cast<proto::RerazuPreviewParams::Control>(7));
  EXPECT_EQ(from_proto_rerazu_preview_params(odd), 0u);
  EXPECT_EQ(from_proto_rerazu_preview_params(to_proto_rerazu_preview_params(2)), 2u);

  // The speed 7 passes through unchanged, while direction 5 is out of range and becomes LEFT, the
  // zero value. The absent legacy flag must not appear in the message as false.
  const auto scroll = to_proto_scroll_params({7, 5, std::nullopt});
  EXPECT_EQ(scroll.direction(), proto::ScrollParams::LEFT);
  EXPECT_EQ(scroll.scrolling_speed(), 7u);
  EXPECT_FALSE(scroll.has_legacy());
  // Direction 1 is in range and the legacy flag is set, so the whole record has to survive the
  // round trip.
  const auto right = from_proto_scroll_params(to_proto_scroll_params({3, 1, true}));
  EXPECT_EQ(right, (scroll_params{3, 1, true}));
}

// Compares whole records after a round trip, so an absent optional that came back as an empty
// string would fail the test.
TEST(ParameterRecords, OptionalFieldsTravelOnlyWhenPresent) {
  const url_params url{"https://example.test", std::nullopt, {"a", "b"}};
  const auto message = to_proto_url_params(url);
  EXPECT_FALSE(message.has_app());
  EXPECT_EQ(from_proto_url_params(message), url);
  const url_params with_app{"x", "Browser", {}};
  EXPECT_EQ(from_proto_url_params(to_proto_url_params(with_app)), with_app);

  const keystroke_params plain{{"a", "b"}, std::nullopt};
  EXPECT_FALSE(to_proto_keystroke_params(plain).has_keystroke_id());
  EXPECT_EQ(from_proto_keystroke_params(to_proto_keystroke_params(plain)), plain);
  const keystroke_params named{{"MetaLeft", "c"}, "KEYSTROKE_COPY"};
  EXPECT_EQ(from_proto_keystroke_params(to_proto_keystroke_params(named)), named);

  EXPECT_EQ(from_proto_path_params(to_proto_path_params("/opt/Tool.app")), "/opt/Tool.app");
  EXPECT_TRUE(from_proto_switch_apps_params(to_proto_switch_apps_params(true)));
}

// Covers both directions: an entry that has neither a key nor a pause is dropped on reading and on
// writing.
TEST(ParameterRecords, MacroActionsWithoutKeyOrPauseAreLeftOut) {
  proto::MacroParams message;
  auto* key = message.add_macros()->mutable_key();
  key->set_name("a");
  key->set_press(true);
  // This entry stays empty. Dropping it moves the pause from index 2 of the message to index 1 of
  // the record.
  message.add_macros();
  message.add_macros()->set_pause(100);
  const auto read = from_proto_macro_params(message);
  ASSERT_EQ(read.actions.size(), 2u);
  EXPECT_EQ(read.actions[0].key, (macro_action::key_event{"a", true}));
  EXPECT_FALSE(read.actions[0].pause);
  EXPECT_EQ(read.actions[1].pause, 100u);
  EXPECT_FALSE(read.actions[1].key);
  EXPECT_FALSE(read.macro_id);

  macro_params record;
  record.macro_id = "MACRO_START_MENU";
  // The first action is empty and is left out, so the pause becomes entry 0. Its value is 2^32 +
  // 100, of which the low 32 bits are 100.
  record.actions = {macro_action{}, macro_action{std::nullopt, 4294967396ull}};
  const auto written = to_proto_macro_params(record);
  ASSERT_EQ(written.macros_size(), 1);
  EXPECT_EQ(written.macros(0).pause(), 100u) << "the pause is cut to 32 bits";
  EXPECT_EQ(written.macro_id(), "MACRO_START_MENU");
}

// One wrong value discards the valid lists as well, instead of giving a result with a code point
// missing.
TEST(ParameterRecords, ANonStringCodePointEmptiesTheWholeUnicodeList) {
  proto::UnicodeParams message;
  message.add_code_points()->add_values()->set_string_value("U+1F600");
  auto* second = message.add_code_points();
  second->add_values()->set_string_value("U+0041");
  // A protobuf Value can hold a number as well as a string. 65 is not converted to text, and the
  // first list, which is valid by itself, is lost with it.
  second->add_values()->set_number_value(65);
  EXPECT_TRUE(from_proto_unicode_params(message).empty());
  // The empty list in the middle must survive, or the lists after it would change position.
  const code_point_lists lists{{"U+1F600", "U+1F601"}, {}, {"U+0041"}};
  EXPECT_EQ(from_proto_unicode_params(to_proto_unicode_params(lists)), lists);
}

TEST(GestureSlots, DisallowedTypesAreWrittenAsDoNothingWithoutParameters) {
  // 60 lies beyond the 52 that the type conversion knows. The others are within its range but are
  // refused in a slot all the same. None is 37 or 38, so the same number can be used for the
  // record and for the message below.
  for (int disallowed : {33, 39, 40, 41, 42, 48, 60}) {
    slot_action slot;
    slot.type = static_cast<action_type>(disallowed);
    slot.keystroke = keystroke_params{{"a"}, std::nullopt};
    // The duration is kept although the action is replaced, so the refusal affects the type and
    // its parameters but not the timing.
    slot.action_duration = 250;
    Gesture gesture;
    to_proto_gesture(slot, gesture);
    EXPECT_EQ(gesture.action(), proto::ACTION_DO_NOTHING) << disallowed;
    EXPECT_EQ(gesture.params_case(), Gesture::PARAMS_NOT_SET) << disallowed;
    EXPECT_EQ(gesture.action_duration(), 250u);
    EXPECT_FALSE(gesture.has_pause_duration());

    // The same rule on reading: the keystroke in the message is ignored once its action has been
    // turned into do-nothing.
    Gesture incoming;
    incoming.set_action(static_cast<proto::BackendAction>(disallowed));
    *incoming.mutable_keystroke_params() = to_proto_keystroke_params({{"a"}, std::nullopt});
    slot_action read;
    from_proto_gesture(incoming, read);
    EXPECT_EQ(read.type, ACTION_DO_NOTHING);
    EXPECT_FALSE(read.keystroke);
  }
  // Parameters without an action are not enough to guess one from: the slot reads as do-nothing
  // and the path is dropped.
  Gesture without_action;
  *without_action.mutable_path_params() = to_proto_path_params("/x");
  slot_action read;
  from_proto_gesture(without_action, read);
  EXPECT_EQ(read.type, ACTION_DO_NOTHING);
  EXPECT_FALSE(read.path);
}

TEST(GestureSlots, TheFirstPresentRecordIsTheOneWritten) {
  Gesture incoming;
  incoming.set_action(proto::ACTION_KEYSTROKE);
  auto* keys = incoming.mutable_keystroke_params();
  keys->add_keys("a");
  keys->add_keys("b");
  slot_action read;
  from_proto_gesture(incoming, read);
  EXPECT_EQ(read.type, ACTION_KEYSTROKE);
  ASSERT_TRUE(read.keystroke);
  EXPECT_EQ(read.keystroke->keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(read.keystroke->keystroke_id);
  // Reading fills the one record that the message carries and leaves the rest absent.
  EXPECT_FALSE(read.url || read.path || read.meeting || read.rerazu_preview || read.switch_apps || read.macro ||
               read.unicode);

  // The message has room for one set of parameters, so of the two records here one has to give
  // way. The URL is written and the keystroke is left out.
  slot_action both;
  both.type = ACTION_OPEN_URL;
  both.url = url_params{"https://a.test", std::nullopt, {}};
  both.keystroke = keystroke_params{{"a"}, std::nullopt};
  Gesture written;
  to_proto_gesture(both, written);
  EXPECT_EQ(written.params_case(), Gesture::kUrlParams);
  EXPECT_EQ(written.action(), proto::ACTION_OPEN_URL);

  slot_action camera;
  camera.type = ACTION_TOGGLE_CAMERA;
  // The value is 2^32 + 1, so the cut to 32 bits leaves 1. The camera type also checks that
  // writing a slot applies the 37 and 38 swap.
  camera.action_duration = 4294967297ull;
  Gesture camera_written;
  to_proto_gesture(camera, camera_written);
  EXPECT_EQ(camera_written.action(), proto::ACTION_TOGGLE_CAMERA);
  EXPECT_EQ(camera_written.action_duration(), 1u);
}

// Differs from from_proto_gesture called directly, which turns a missing action into do-nothing:
// here the direction as a whole stays absent, so merge_gestures can still complete it from another
// set.
TEST(GestureSlots, GesturesWithoutActionStayAbsent) {
  proto::GesturesParams message;
  message.set_gesture_id("GESTURE_DESKTOPS");
  message.mutable_left()->set_action(proto::ACTION_BACK);
  // Calling the mutable accessor is enough to make the field present, without setting anything in
  // it.
  message.mutable_right();  // present, no action
  message.set_is_direction_locked(true);
  const auto read = from_proto_gestures_params(message);
  EXPECT_EQ(read.gesture_id, "GESTURE_DESKTOPS");
  ASSERT_TRUE(read.left);
  EXPECT_EQ(read.left->type, ACTION_BACK);
  EXPECT_FALSE(read.right);
  EXPECT_FALSE(read.up);
  EXPECT_EQ(read.is_direction_locked, true);

  // Writing the record back shows that the direction dropped on reading does not return as an
  // empty message.
  const auto written = to_proto_gestures_params(read);
  EXPECT_TRUE(written.has_left());
  EXPECT_FALSE(written.has_right());
  EXPECT_EQ(written.gesture_id(), "GESTURE_DESKTOPS");
  EXPECT_TRUE(written.is_direction_locked());
}

TEST(MultiClickSlots, ScrollIsTheLastParameterAndTheTimeSpanHoldsOne) {
  click_action click;
  click.type = ACTION_SCROLL;
  click.scroll = scroll_params{5, 1, std::nullopt};
  // The record can hold both times, but the message has a single time_span. With both set, the
  // long-press threshold is the one written.
  click.long_press_threshold = 400;
  click.double_press_timeout = 300;
  Click written;
  to_proto_click(click, written);
  EXPECT_EQ(written.params_case(), Click::kScrollParams);
  EXPECT_EQ(written.time_span_case(), Click::kLongPressThreshold);
  EXPECT_EQ(written.long_press_threshold(), 400u);
  EXPECT_FALSE(written.has_auto_repeat());

  // The scroll record is still set, so this shows that a path takes precedence over it.
  click.path = "/opt/a";
  Click with_path;
  to_proto_click(click, with_path);
  EXPECT_EQ(with_path.params_case(), Click::kPathParams);

  click_action repeat;
  // The interval is given without an initial delay, and the message must leave the delay unset
  // instead of sending 0.
  repeat.auto_repeat = click_action::auto_repeat_settings{std::nullopt, 80};
  Click repeat_written;
  to_proto_click(repeat, repeat_written);
  ASSERT_TRUE(repeat_written.has_auto_repeat());
  EXPECT_FALSE(repeat_written.auto_repeat().has_initial_delay());
  EXPECT_EQ(repeat_written.auto_repeat().interval(), 80u);
  click_action empty_repeat;
  // A present record with neither time produces no message, the counterpart of the empty
  // AutoRepeat read below.
  empty_repeat.auto_repeat = click_action::auto_repeat_settings{};
  Click none;
  to_proto_click(empty_repeat, none);
  EXPECT_FALSE(none.has_auto_repeat());

  Click incoming;
  incoming.set_action(proto::ACTION_SCROLL);
  incoming.mutable_auto_repeat();
  // Reads the other member of the time span, so the long-press threshold has to come out absent.
  incoming.set_double_press_timeout(250);
  incoming.mutable_scroll_params()->set_scrolling_speed(9);
  click_action read;
  from_proto_click(incoming, read);
  EXPECT_FALSE(read.auto_repeat) << "an empty AutoRepeat leaves it absent";
  EXPECT_EQ(read.double_press_timeout, 250u);
  EXPECT_FALSE(read.long_press_threshold);
  ASSERT_TRUE(read.scroll);
  EXPECT_EQ(read.scroll->scrolling_speed, 9u);

  proto::MultiClickParams message;
  message.set_click_id("CLICK");
  message.mutable_single_press()->set_action(proto::ACTION_BACK);
  // Present but without an action, so this press is left out on reading and does not reappear when
  // the settings are written back.
  message.mutable_long_press();
  const auto settings = from_proto_multi_click_params(message);
  EXPECT_EQ(settings.click_id, "CLICK");
  EXPECT_TRUE(settings.single_press);
  EXPECT_FALSE(settings.long_press);
  const auto back = to_proto_multi_click_params(settings);
  EXPECT_TRUE(back.has_single_press());
  EXPECT_FALSE(back.has_long_press());
  EXPECT_EQ(back.click_id(), "CLICK");
}

// The two directions are deliberately uneven: an empty laser message reads as absent, yet a
// present laser record without values is written as an empty message. Such a record therefore does
// not survive a round trip.
TEST(HighlightSettings, EmptyEffectMessagesReadAsAbsentAndPresentRecordsWriteMessages) {
  graphics::GlarionParams message;
  message.mutable_laser();
  message.mutable_vignette()->set_size(1.5f);
  // 7 has no effect assigned to it and reads as glarion_none.
  message.set_current_effect(static_cast<graphics::GlarionEffect>(7));
  // Unlike an empty effect message, an empty selection is kept as a present, empty list, so it
  // remains distinct from no selection being given.
  message.mutable_selected_effects();
  message.mutable_misc_features();
  const auto read = make_glarion_settings(message);
  EXPECT_FALSE(read.laser);
  ASSERT_TRUE(read.vignette);
  EXPECT_EQ(read.vignette->size, 1.5f);
  EXPECT_FALSE(read.vignette->color);
  EXPECT_EQ(read.current_effect, glarion_none);
  ASSERT_TRUE(read.selected_effects);
  EXPECT_TRUE(read.selected_effects->empty());
  EXPECT_FALSE(read.misc) << "MiscFeatures without recenter_effect";

  glarion_settings record;
  record.laser = glarion_effect_params{};
  record.selected_effects = std::vector<glarion_effect>{};
  const auto written = to_proto_glarion_params(record);
  EXPECT_TRUE(written.has_laser());
  EXPECT_FALSE(written.laser().has_size());
  EXPECT_TRUE(written.has_selected_effects());
  EXPECT_EQ(written.selected_effects().effects_size(), 0);
  EXPECT_FALSE(written.has_vignette());
}

}  // namespace
}  // namespace hvx::devices::common_options
