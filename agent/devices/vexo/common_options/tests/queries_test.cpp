// Merging, removing and scanning assigned actions.
#include "agent/devices/vexo/common_options/queries.h"

#include <gtest/gtest.h>

namespace hvx::devices::common_options {
namespace {

slot_action slot_of(action_type type) {
  slot_action slot;
  slot.type = type;
  return slot;
}

TEST(MergeGestures, MissingDirectionsBecomeDoNothingAndTheTargetKeepsWhatItHas) {
  gestures_settings source;
  source.up = slot_of(ACTION_BACK);
  source.gesture_id = "SOURCE";
  source.is_direction_locked = true;
  std::optional<gestures_settings> absent;
  merge_gestures(source, absent);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->up, slot_of(ACTION_BACK));
  for (auto slot : {absent->left, absent->right, absent->down, absent->click}) {
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot, slot_action{});
    EXPECT_EQ(slot->type, ACTION_DO_NOTHING);
  }
  EXPECT_FALSE(absent->gesture_id);
  EXPECT_EQ(absent->is_direction_locked, true);

  std::optional<gestures_settings> target = gestures_settings{};
  target->left = slot_of(ACTION_FORWARD);
  target->gesture_id = "TARGET";
  target->is_direction_locked = false;
  merge_gestures(source, target);
  EXPECT_EQ(target->left, slot_of(ACTION_FORWARD));
  EXPECT_EQ(target->up, slot_of(ACTION_BACK));
  EXPECT_EQ(target->gesture_id, "TARGET");
  EXPECT_EQ(target->is_direction_locked, false);

  std::optional<gestures_settings> from_nothing;
  merge_gestures(std::nullopt, from_nothing);
  ASSERT_TRUE(from_nothing && from_nothing->left && from_nothing->click);
  EXPECT_FALSE(from_nothing->is_direction_locked);
}

TEST(MergeHighlight, FieldsAreFilledOnlyWhereTheTargetLacksThem) {
  glarion_settings target;
  target.vignette = glarion_effect_params{1.5f, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  glarion_settings source;
  source.vignette = glarion_effect_params{2.0f, 255u, std::nullopt, std::nullopt, std::nullopt};
  merge_glarion_settings(source, target);
  EXPECT_EQ(target.vignette->size, 1.5f);
  EXPECT_EQ(target.vignette->color, 255u);
}

hvx::protocol::devices::ControlConfig multi_click_config(std::uint32_t id, bool action, bool auto_repeat) {
  hvx::protocol::devices::ControlConfig config;
  config.set_id(id);
  config.set_action(hvx::protocol::devices::ACTION_MULTI_CLICK);
  auto* press = config.mutable_multi_click_params()->mutable_single_press();
  if (action) press->set_action(hvx::protocol::devices::ACTION_BACK);
  if (auto_repeat) press->mutable_auto_repeat()->set_interval(50);
  return config;
}

TEST(RemoveControlConfigs, TheRequestRemovesWhatItNames) {
  control_configs stored;
  *stored.Add() = multi_click_config(82, true, true);
  control_configs request;
  *request.Add() = multi_click_config(82, false, true);
  remove_control_configs(request, &stored);
  ASSERT_EQ(stored.size(), 1);
  ASSERT_TRUE(stored[0].multi_click_params().has_single_press());
  EXPECT_TRUE(stored[0].multi_click_params().single_press().has_action());
  EXPECT_FALSE(stored[0].multi_click_params().single_press().has_auto_repeat());

  control_configs press_request;
  *press_request.Add() = multi_click_config(82, true, false);
  remove_control_configs(press_request, &stored);
  EXPECT_FALSE(stored[0].multi_click_params().has_single_press());
  EXPECT_EQ(stored.size(), 1) << "the config stays when only its press went";

  control_configs gestures;
  auto* with_gestures = gestures.Add();
  with_gestures->set_id(82);
  with_gestures->mutable_gestures_params()->mutable_left()->set_action(hvx::protocol::devices::ACTION_BACK);
  with_gestures->mutable_gestures_params()->mutable_up()->set_action(hvx::protocol::devices::ACTION_BACK);
  with_gestures->mutable_gestures_params()->set_gesture_id("G");
  hvx::protocol::devices::ControlConfig left_only;
  left_only.set_id(82);
  left_only.mutable_gestures_params()->mutable_left();
  control_configs left_request;
  *left_request.Add() = left_only;
  remove_control_configs(left_request, &gestures);
  ASSERT_EQ(gestures.size(), 1);
  EXPECT_FALSE(gestures[0].gestures_params().has_left());
  EXPECT_TRUE(gestures[0].gestures_params().has_up());
  EXPECT_EQ(gestures[0].gestures_params().gesture_id(), "G");

  hvx::protocol::devices::ControlConfig keystroke;
  keystroke.set_id(82);
  keystroke.mutable_keystroke_params()->add_keys("a");
  control_configs keystroke_request;
  *keystroke_request.Add() = keystroke;
  remove_control_configs(keystroke_request, &gestures);
  EXPECT_EQ(gestures.size(), 0) << "a request of another kind removes the whole config";
}

TEST(RemoveControlConfigs, OnlyTheFirstConfigOfAnIdIsTouched) {
  control_configs stored;
  for (int i = 0; i < 2; ++i) {
    auto* c = stored.Add();
    c->set_id(83);
    c->mutable_path_params()->set_path(i == 0 ? "/first" : "/second");
  }
  auto* other = stored.Add();
  other->set_id(90);
  control_configs request;
  request.Add()->set_id(83);
  request.Add()->set_id(91);
  remove_control_configs(request, &stored);
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(stored[0].path_params().path(), "/second");
  EXPECT_EQ(stored[1].id(), 90u);
  remove_control_configs(request, nullptr);
  control_configs empty;
  remove_control_configs(request, &empty);
  EXPECT_TRUE(empty.empty());
}

TEST(NextHighlightEffect, FollowsTheCurrentEffectAndWraps) {
  struct c {
    std::vector<int> selected;
    std::optional<int> current;
    int expected;
  };
  for (const auto& t : std::vector<c>{{{1, 3}, 3, 1}, {{1, 3}, 2, 1}, {{1, 3}, 1, 3}, {{}, 1, 0}, {{2, 1}, std::nullopt, 2}}) {
    hvx::protocol::graphics::GlarionParams params;
    if (!t.selected.empty()) {
      for (int e : t.selected) params.mutable_selected_effects()->add_effects(static_cast<hvx::protocol::graphics::GlarionEffect>(e));
    }
    if (t.current) params.set_current_effect(static_cast<hvx::protocol::graphics::GlarionEffect>(*t.current));
    EXPECT_EQ(next_glarion_effect(params), t.expected);
  }
}

TEST(SameApplication, ATranslocatedBundleMatchesAProfileOfTheSameBundleName) {
  struct c {
    const char* candidate;
    const char* profile;
    bool same;
  };
  const char* translocated = "/private/var/folders/xy/T/AppTranslocation/1A2B-3C/d/Tool.app";
  for (const auto& t : std::vector<c>{
           {translocated, "/Applications/Tool.app", true},
           // The bundle's name must be the profile's whole last component.
           {translocated, "/Applications/MyTool.app", false},
           {translocated, "Tool.app", false},
           {"/Applications/Tool.app", "/Applications/Tool.app", true},
           {"/Applications/Tool.app", "/Applications/Other.app", false},
           {"/Applications/Tool.app", translocated, false},
           {"/x/AppTranslocation/", "/Applications/", false},
       }) {
    EXPECT_EQ(is_same_application(t.candidate, t.profile), t.same) << t.candidate << " ~ " << t.profile;
  }
}

TEST(ActionPredicates, ProviderAndHighlightActions) {
  const std::optional<keystroke_params> media = keystroke_params{{"ShiftLeft", "MediaPlayPause"}, std::nullopt};
  const std::optional<keystroke_params> plain = keystroke_params{{"a"}, std::nullopt};
  for (int type = 0; type <= 60; ++type) {
    const auto t = static_cast<action_type>(type);
    const bool provider = type == 36 || type == 37 || type == 38 || type == 42;
    EXPECT_EQ(needs_provider(t, std::nullopt), provider) << type;
    const bool glarion = type == 33 || type == 34 || type == 49 || type == 50 || type == 51;
    EXPECT_EQ(needs_glarion(t, media), glarion) << type;
  }
  EXPECT_TRUE(needs_provider(ACTION_KEYSTROKE, media));
  EXPECT_FALSE(needs_provider(ACTION_KEYSTROKE, plain));
}

TEST(ActionPredicates, TheScanLooksIntoGestureSlotsPressesAndTheThumbWheel) {
  control_actions actions;
  action_state gesture;
  gesture.type = ACTION_GESTURE_KEYSTROKE;
  gesture.gestures = gestures_settings{};
  gesture.gestures->down = slot_of(ACTION_MEETING);
  actions[0x00C3] = gesture;
  EXPECT_TRUE(any_action_matches(needs_provider, actions, std::nullopt));

  control_actions keystrokes;
  action_state plain;
  plain.type = ACTION_KEYSTROKE;
  plain.keystroke = keystroke_params{{"a"}, std::nullopt};
  keystrokes[0x0050] = plain;
  thumb_wheel_action wheel;
  wheel.type = ACTION_WHEEL_KEYSTROKE;
  wheel.keystrokes = thumb_wheel_action::wheel_keystrokes{std::nullopt, keystroke_params{{"AudioVolumeUp"}, std::nullopt}};
  std::vector<std::pair<int, bool>> calls;
  const action_predicate recording = [&](action_type type, const std::optional<keystroke_params>& keys) {
    calls.emplace_back(type, keys.has_value());
    return needs_provider(type, keys);
  };
  EXPECT_TRUE(any_action_matches(recording, keystrokes, wheel));
  EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{5, true}, {5, false}, {5, true}}));

  wheel.type = ACTION_WHEEL_HORIZONTAL;
  EXPECT_FALSE(any_action_matches(needs_provider, keystrokes, wheel));

  control_actions presses;
  action_state multi;
  multi.type = ACTION_MULTI_CLICK;
  multi.multi_click = multi_click_settings{};
  multi.multi_click->double_press = click_action{};
  multi.multi_click->double_press->type = ACTION_BLANK_SCREEN;
  presses[0x0052] = multi;
  EXPECT_TRUE(any_action_matches(needs_glarion, presses, std::nullopt));
  multi.type = ACTION_KEYSTROKE;  // its presses are not looked at under another type
  presses[0x0052] = multi;
  EXPECT_FALSE(any_action_matches(needs_glarion, presses, std::nullopt));
}

TEST(ProfileNames, TheBundlePathIsTheOneName) {
  hvx::util::platform::application app;
  app.path = "/opt/Editor.app";
  app.bundle_id = "com.example.editor";
  EXPECT_EQ(profile_names(app), std::vector<std::string>{"/opt/Editor.app"});
}

}  // namespace
}  // namespace hvx::devices::common_options
