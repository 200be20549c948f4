// The keyboard's stored settings and its options responder against the emulated keyboard:
// layering of a profile over the global settings over the device's values, what a SET stores
// and writes, the profile of the application in front, and a start over an unreadable
// global entry.
#include <gtest/gtest.h>

#include "agent/devices/vexo/input_options/keyboard_options.h"
#include "agent/devices/vexo/input_options/keyboard_profile_settings.h"
#include "agent/devices/vexo/input_options/tests/options_test_support.h"
#include "common/util/paths.h"
#include "common/util/settings.h"

namespace hvx::devices {
namespace {

using hvx::devices::emulation::emulated_vexo;
using hvx::devices::emulation::light_keyboard;
using hvx::devices::emulation::request_report;
using hvx::protocol::Message;
using hvx::protocol::devices::KeyboardOptions;
using hvx::protocol::devices::ProfileKeyboardOptions;
using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using json = nlohmann::json;
using hvx::options_testing::as_json;
using hvx::options_testing::options_rig;

constexpr char tool[] = "/Applications/Tool.app";
const device_key store_key{15, "DEV", "2305LK0007"};

KeyboardOptions options(const json& fields) { return hvx::options_testing::message_of<KeyboardOptions>(fields); }

class keyboard_store : public vexo_rig {};

TEST_F(keyboard_store, AProfileLaysOverTheGlobalSettingsOverTheDeviceValues) {
  keyboard_profile_settings store(store_key, "DEV");
  keyboard_settings defaults;
  defaults.fn_state = true;
  defaults.backlight_on = true;
  defaults.brightness_level = 5;
  defaults.duration = 30;
  defaults.low_battery = true;
  store.set_default_settings(defaults);
  keyboard_settings level;
  level.brightness_level = 3;
  level.low_battery = false;
  ASSERT_TRUE(store.update_settings(level, ""));
  keyboard_settings dark;
  dark.backlight_on = false;
  ASSERT_TRUE(store.update_settings(dark, tool));
  keyboard_settings longer;
  longer.duration = 60;
  ASSERT_TRUE(store.update_settings(longer, tool));

  // Stored: the fields given, merged; never the low-battery status.
  ProfileKeyboardOptions profiles;
  ASSERT_TRUE(device_settings::get_message(store_key, "profile_keyboard_options_settings", profiles));
  EXPECT_EQ(as_json(profiles), json::parse(R"({"profileKeyboardOptions": [{"profileName": "/Applications/Tool.app",
      "backlighting": false, "backlightingDuration": 60}]})"));
  KeyboardOptions global;
  ASSERT_TRUE(device_settings::get_message(store_key, "keyboard_options_settings", global));
  EXPECT_EQ(as_json(global), json::parse(R"({"manualBrightness": 3})"));

  struct read_case {
    const char* what;
    std::vector<std::string> names;
    bool found;
    const char* expected;  // the record as a message
    std::vector<std::string> names_after;
  };
  const std::vector<read_case> cases{
      {"no names", {}, true,
       R"({"useStandardFunctionKeys": true, "backlighting": true, "manualBrightness": 3, "backlightingDuration": 30})",
       {}},
      {"the empty name", {""}, true,
       R"({"useStandardFunctionKeys": true, "backlighting": true, "manualBrightness": 3, "backlightingDuration": 30})",
       {""}},
      {"the second name matches", {"/Applications/Other.app", tool}, true,
       R"({"profileName": "/Applications/Tool.app", "useStandardFunctionKeys": true, "backlighting": false,
           "manualBrightness": 3, "backlightingDuration": 60})",
       {tool}},
      {"translocated", {"/private/var/folders/x/AppTranslocation/1234/d/Tool.app"}, true,
       R"({"profileName": "/Applications/Tool.app", "useStandardFunctionKeys": true, "backlighting": false,
           "manualBrightness": 3, "backlightingDuration": 60})",
       {tool}},
      {"nothing matches", {"/Applications/Other.app"}, false, "{}", {"/Applications/Other.app"}},
  };
  for (const auto& c : cases) {
    keyboard_settings out;
    auto names = c.names;
    ASSERT_EQ(store.get_settings(out, names), c.found) << c.what;
    KeyboardOptions message;
    keyboard_profile_settings::to_proto(out, message);
    EXPECT_EQ(as_json(message), json::parse(c.expected)) << c.what;
    EXPECT_EQ(names, c.names_after) << c.what;
  }

  ProfileKeyboardOptions all;
  ASSERT_TRUE(store.get_all_settings(all));
  ASSERT_EQ(all.profile_keyboard_options_size(), 2);
  EXPECT_EQ(all.profile_keyboard_options(0).profile_name(), tool);
  EXPECT_EQ(all.profile_keyboard_options(1).profile_name(), "");

  EXPECT_FALSE(store.remove_settings(options({{"profileName", "/Applications/Other.app"}})));
  ASSERT_TRUE(store.remove_settings(options({{"profileName", tool}})));
  ASSERT_TRUE(store.remove_settings(options(json::object())));
  ASSERT_TRUE(store.get_all_settings(all));
  ASSERT_EQ(all.profile_keyboard_options_size(), 1) << "an empty global entry stays";
  EXPECT_EQ(as_json(all.profile_keyboard_options(0)), json::object());
}

TEST_F(keyboard_store, KeyConfigurationsConvertBothWays) {
  // A keystroke replaces the parameters of the stored configuration of its key; a
  // configuration without action erases the key; gesture parameters are not a keyboard's.
  auto message = options(json::parse(R"({"keyConfigs": [
      {"id": 200, "action": "ACTION_KEYSTROKE", "keystrokeParams": {"keys": ["KeyA"]}},
      {"id": 201, "action": "ACTION_OPEN_URL", "urlParams": {"url": "https://example.org"}},
      {"id": 202, "action": "ACTION_GESTURE_KEYSTROKE", "gesturesParams": {"gestureId": "g"}}]})"));
  keyboard_settings record;
  keyboard_profile_settings::from_proto(message, record);
  ASSERT_EQ(record.key_actions.size(), 3u);
  EXPECT_FALSE(record.key_actions[202].gestures);
  keyboard_profile_settings::from_proto(options(json::parse(R"({"keyConfigs": [{"id": 201},
      {"id": 200, "action": "ACTION_MACRO", "macroParams": {"macroId": "m"}}]})")),
                                        record);
  KeyboardOptions out = options(json::parse(
      R"({"keyConfigs": [{"id": 200, "action": "ACTION_KEYSTROKE", "keystrokeParams": {"keys": ["KeyB"]}}]})"));
  keyboard_profile_settings::to_proto(record, out);
  EXPECT_EQ(as_json(out), json::parse(R"({"keyConfigs": [
      {"id": 200, "action": "ACTION_MACRO", "macroParams": {"macroId": "m"}},
      {"id": 202, "action": "ACTION_GESTURE_KEYSTROKE"}]})"));
}

// The emulated keyboard: backlight on, battery saving on, manual level 5 of 8, 30 s; the
// function keys not inverted on host 0; every host on Windows.
class keyboard_options_responder : public options_rig {
 protected:
  bool start_keyboard() {
    if (!start({keyboard_})) return false;
    device_ = open(keyboard_);
    return device_ != nullptr;
  }
  vexo_keyboard_options& responder() { return make<vexo_keyboard_options>(device_, store_key, *responder_, *worker_); }
  std::string report(const char* feature, int function, const std::string& params) {
    return request_report(keyboard_, feature, function, 0x0D, params);
  }
  Message set(const json& fields) {
    const auto message = options(fields);
    return ask(Message::SET, "/devices/DEV/keyboard_options", &message);
  }

  emulated_vexo keyboard_ = light_keyboard();
  std::shared_ptr<vexo::IHidDevice> device_;
};

TEST_F(keyboard_options_responder, GetReportsTheDeviceAndASetWritesOnlyForTheProfileInForce) {
  ASSERT_TRUE(start_keyboard());
  responder();
  broadcasts_.listen("/devices/DEV/keyboard_options");
  const auto got = ask(Message::GET, "/devices/DEV/keyboard_options");
  ASSERT_EQ(got.result().code(), hvx::protocol::Result::SUCCESS);
  EXPECT_EQ(reply_json(got), json::parse(R"({"alwaysKeepLayout": "AUTO", "useStandardFunctionKeys": true,
      "backlighting": true, "batterySavingMode": true, "lowBatteryStatus": false, "backlightingDuration": 30,
      "automaticBrightness": false, "manualBrightness": 5})"));

  // Level 2 of the global settings goes to the keyboard at once, as its whole configuration.
  ASSERT_EQ(set({{"manualBrightness", 2}}).result().code(), hvx::protocol::Result::SUCCESS);
  EXPECT_EQ(sent(report("1982", 1, "011cff02060006000c000000")), 1u);
  // The profile of an application not in front is only stored.
  const auto before = reports().size();
  ASSERT_EQ(set({{"profileName", tool}, {"manualBrightness", 7}, {"useStandardFunctionKeys", false}}).result().code(),
            hvx::protocol::Result::SUCCESS);
  EXPECT_EQ(reports().size(), before);
  EXPECT_TRUE(broadcasts_.entries().empty()) << "a SET broadcasts nothing";

  const auto profiles = ask(Message::GET, "/devices/DEV/profiles");
  EXPECT_EQ(reply_json(profiles), json::parse(R"({"profileKeyboardOptions": [
      {"profileName": "/Applications/Tool.app", "manualBrightness": 7, "useStandardFunctionKeys": false},
      {"manualBrightness": 2}]})"));
}

TEST_F(keyboard_options_responder, ValuesTheFieldsCannotHoldAreRefusedAndNothingIsKept) {
  ASSERT_TRUE(start_keyboard());
  responder();
  const std::vector<json> refused{{{"manualBrightness", 300}},
                                  {{"backlightingDuration", 70000}},
                                  {{"profileName", tool}, {"manualBrightness", 256}}};
  for (const auto& fields : refused) {
    const auto before = reports().size();
    const auto reply = set(fields);
    EXPECT_EQ(reply.result().code(), hvx::protocol::Result::INVALID_ARG) << fields;
    EXPECT_EQ(reply.result().what(), "Wrong format of keyboard settings request") << fields;
    EXPECT_EQ(reports().size(), before) << fields;
  }
  KeyboardOptions global;
  ASSERT_TRUE(device_settings::get_message(store_key, "keyboard_options_settings", global));
  EXPECT_EQ(as_json(global), json::object());
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/profiles")), json::parse(R"({"profileKeyboardOptions": [{}]})"))
      << "no profile, and the empty global settings";
  EXPECT_EQ(state(keyboard_.id)["backlight"]["config"], "011cac000005060006000c000000");
}

TEST_F(keyboard_options_responder, TheApplicationInFrontChoosesTheProfile) {
  ASSERT_TRUE(start_keyboard());
  responder();
  broadcasts_.listen("/devices/DEV/keyboard_options");
  ASSERT_EQ(set({{"profileName", tool}, {"manualBrightness", 7}}).result().code(), hvx::protocol::Result::SUCCESS);

  bring_to_front("/Applications/Tool.app");
  auto switched = broadcasts_.wait_for("/devices/DEV/keyboard_options", 1);
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["profileName"], tool);
  EXPECT_EQ((*switched)["manualBrightness"], 7);
  EXPECT_EQ(sent(report("1982", 1, "011cff07060006000c000000")), 1u);

  // The suite's own application brings the global settings back: the device's level 5.
  bring_to_front(std::string("/Applications/") + hvx::util::paths::app_bundle_name);
  auto global = broadcasts_.wait_for("/devices/DEV/keyboard_options", 2);
  ASSERT_TRUE(global);
  EXPECT_FALSE(global->contains("profileName"));
  EXPECT_EQ((*global)["manualBrightness"], 5);
  EXPECT_EQ(sent(report("1982", 1, "011cff05060006000c000000")), 1u);

  // An application without a profile while the global settings are in force changes nothing.
  bring_to_front("/Applications/Other.app");
  bring_to_front("/Applications/Third.app");
  on_worker([] {});
  worker_->drain();
  EXPECT_EQ(broadcasts_.entries("/devices/DEV/keyboard_options").size(), 2u);
}

TEST_F(keyboard_options_responder, AnUnreadableGlobalEntryAtStartKeepsTheProfiles) {
  ASSERT_TRUE(start_keyboard());
  KeyboardOptions profile = options({{"profileName", tool}, {"manualBrightness", 7}});
  ProfileKeyboardOptions profiles;
  *profiles.add_profile_keyboard_options() = profile;
  hvx::options_testing::expect_a_start_over_an_unreadable_global_entry_keeps_the_profiles<ProfileKeyboardOptions,
                                                                                          KeyboardOptions>(
      store_key, "profile_keyboard_options_settings", profiles, "keyboard_options_settings", [&] { responder(); });
}


TEST_F(keyboard_options_responder, ChangesOnTheKeyboardAreStoredInTheProfileInForceAndBroadcast) {
  ASSERT_TRUE(start_keyboard());
  responder();
  broadcasts_.listen("/devices/DEV/keyboard_options");
  ASSERT_EQ(set({{"profileName", tool}, {"backlighting", true}}).result().code(), hvx::protocol::Result::SUCCESS);
  bring_to_front(tool);
  ASSERT_TRUE(broadcasts_.wait_for("/devices/DEV/keyboard_options", 1));

  // levels, level, status, fourth byte: manual at 3; then the low-battery status.
  ASSERT_TRUE(personality(keyboard_.id, {{"action", "event"}, {"feature", "1982"}, {"event", 0}, {"data", "08030500"}})["ok"]);
  auto level = broadcasts_.wait_for("/devices/DEV/keyboard_options", 2);
  ASSERT_TRUE(level);
  EXPECT_EQ(*level, json::parse(R"({"@type": "type.googleapis.com/hvx.protocol.devices.KeyboardOptions",
      "profileName": "/Applications/Tool.app", "automaticBrightness": false, "manualBrightness": 3})"));
  ASSERT_TRUE(personality(keyboard_.id, {{"action", "event"}, {"feature", "1982"}, {"event", 0}, {"data", "08030100"}})["ok"]);
  auto low = broadcasts_.wait_for("/devices/DEV/keyboard_options", 3);
  ASSERT_TRUE(low);
  EXPECT_EQ((*low)["lowBatteryStatus"], true);
  // The Fn lock pressed on the keyboard: media keys.
  ASSERT_TRUE(personality(keyboard_.id, {{"action", "event"}, {"feature", "40a3"}, {"event", 0}, {"data", "00010000"}})["ok"]);
  auto fn = broadcasts_.wait_for("/devices/DEV/keyboard_options", 4);
  ASSERT_TRUE(fn);
  EXPECT_EQ((*fn)["useStandardFunctionKeys"], false);

  ProfileKeyboardOptions profiles;
  ASSERT_TRUE(device_settings::get_message(store_key, "profile_keyboard_options_settings", profiles));
  EXPECT_EQ(as_json(profiles), json::parse(R"({"profileKeyboardOptions": [{"profileName": "/Applications/Tool.app",
      "backlighting": true, "automaticBrightness": false, "manualBrightness": 3, "useStandardFunctionKeys": false}]})"))
      << "the low-battery status is never stored";
  KeyboardOptions global;
  ASSERT_TRUE(device_settings::get_message(store_key, "keyboard_options_settings", global));
  EXPECT_EQ(as_json(global), json::object());
}

TEST_F(keyboard_options_responder, FactoryResetRestoresTheDeviceAndEmptiesTheStore) {
  ASSERT_TRUE(start_keyboard());
  auto& options = responder();
  broadcasts_.listen("/devices/DEV/keyboard_options");
  ASSERT_EQ(set({{"profileName", tool}, {"manualBrightness", 7}}).result().code(), hvx::protocol::Result::SUCCESS);
  ASSERT_EQ(set({{"manualBrightness", 2}}).result().code(), hvx::protocol::Result::SUCCESS);
  ASSERT_TRUE(worker_result([&] { return options.factory_reset(); }));
  auto reset = broadcasts_.wait_for("/devices/DEV/keyboard_options", 1);
  ASSERT_TRUE(reset);
  // The factory configuration of the emulated keyboard is the one it started with; the
  // function keys are inverted by default on host 0.
  EXPECT_EQ((*reset)["useStandardFunctionKeys"], false);
  EXPECT_EQ((*reset)["alwaysKeepLayout"], "AUTO");
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/profiles")), json::parse(R"({"profileKeyboardOptions": [{}]})"));
}

}  // namespace
}  // namespace hvx::devices
