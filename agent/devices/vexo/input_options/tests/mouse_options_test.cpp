// The mouse's stored settings and its options responder against the emulated mice: the
// layering of a profile, what a SET stores and writes, values a field cannot hold, the
// profile of the application in front, a start over an unreadable global entry, and the
// broadcasts of the controllers' events.
#include <gtest/gtest.h>

#include "agent/devices/vexo/input_options/mouse_options.h"
#include "agent/devices/vexo/input_options/mouse_profile_settings.h"
#include "agent/devices/vexo/input_options/tests/options_test_support.h"
#include "common/util/paths.h"

namespace hvx::devices {
namespace {

using hvx::devices::emulation::dpi_mouse;
using hvx::devices::emulation::emulated_vexo;
using hvx::devices::emulation::haptic_mouse;
using hvx::devices::emulation::scaling_mouse;
using hvx::devices::emulation::zodez_avovu_mouse;
using hvx::protocol::Message;
using hvx::protocol::devices::MouseOptions;
using hvx::protocol::devices::ProfileMouseOptions;
using hvx::vexo_testing::vexo_rig;
using json = nlohmann::json;
using hvx::options_testing::as_json;
using hvx::options_testing::options_rig;
using hvx::options_testing::wire;

constexpr char tool[] = "/Applications/Tool.app";
const device_key store_key{13, "DEV", "2307PM0002"};

MouseOptions options(const json& fields) { return hvx::options_testing::message_of<MouseOptions>(fields); }

class mouse_store : public vexo_rig {};

TEST_F(mouse_store, SavingMergesAndReadingCompletesFromTheGlobalSettingsAndTheDevice) {
  mouse_profile_settings store(store_key, "DEV");
  mouse_settings device;
  device.dpi = 1000;
  device.percentage_display = false;
  device.haptic_battery_depleted = true;
  store.set_device_values(device);
  mouse_settings dpi;
  dpi.dpi = 1600;
  ASSERT_TRUE(store.save(dpi, tool));
  mouse_settings angle;
  angle.pointer_angle = -5;
  angle.haptic_battery_depleted = true;
  ASSERT_TRUE(store.save(angle, tool));
  mouse_settings global;
  global.percentage_display = true;
  global.pointer_scaling = 2;
  ASSERT_TRUE(store.save(global, ""));

  ProfileMouseOptions profiles;
  ASSERT_TRUE(device_settings::get_message(store_key, "profile_mouse_options_settings", profiles));
  EXPECT_EQ(as_json(profiles), json::parse(R"({"profileMouseOptions": [
      {"profileName": "/Applications/Tool.app", "dpi": 1600, "pointerAngle": -5, "hapticConfig": {}}]})"))
      << "both saves kept, the battery state never";
  MouseOptions stored_global;
  ASSERT_TRUE(device_settings::get_message(store_key, "mouse_options_settings", stored_global));
  EXPECT_EQ(as_json(stored_global), json::parse(R"({"percentageDisplay": true, "pointerScaling": 2})"));

  struct read_case {
    const char* what;
    std::vector<std::string> candidates;
    bool found;
    const char* expected;
    std::vector<std::string> after;
  };
  const std::vector<read_case> cases{
      {"global", {}, true, R"({"percentageDisplay": true, "dpi": 1000, "pointerScaling": 2})", {}},
      {"B then A", {"/Applications/B.app", tool}, true,
       R"({"profileName": "/Applications/Tool.app", "percentageDisplay": true, "dpi": 1600, "pointerAngle": -5,
           "pointerScaling": 2})",
       {tool}},
      {"no match", {"/Applications/B.app"}, false, "{}", {"/Applications/B.app"}},
  };
  for (const auto& c : cases) {
    mouse_settings out;
    auto candidates = c.candidates;
    ASSERT_EQ(store.read(out, candidates), c.found) << c.what;
    MouseOptions message;
    mouse_profile_settings::to_proto(out, message);
    EXPECT_EQ(as_json(message), json::parse(c.expected)) << c.what;
    EXPECT_EQ(candidates, c.after) << c.what;
  }

  EXPECT_FALSE(store.remove(options({{"profileName", "/Applications/B.app"}})));
  ASSERT_TRUE(store.remove(options({{"profileName", tool}})));
  ASSERT_TRUE(device_settings::get_message(store_key, "profile_mouse_options_settings", profiles));
  EXPECT_EQ(profiles.profile_mouse_options_size(), 0);
}

TEST_F(mouse_store, ConversionRules) {
  struct conversion {
    const char* what;
    const char* message;
    const char* expected;  // the record written into an empty message
  };
  const std::vector<conversion> cases{
      {"ratchet mode 3 is no mode", R"({"ratchetMode": 3, "dpi": 800})", R"({"dpi": 800})"},
      {"a thumb wheel in software control is the horizontal wheel",
       R"({"thumbWheel": {"useSoftwareControl": true}})",
       R"({"thumbWheel": {"useSoftwareControl": true}, "thumbWheelAction": {"action": "ACTION_WHEEL_HORIZONTAL"}})"},
      {"a button configuration without action removes the button",
       R"({"buttonConfigs": [{"id": 82, "action": "ACTION_BACK"}, {"id": 82}]})", R"({})"},
      {"button actions with their parameters",
       R"({"buttonConfigs": [{"id": 82, "action": "ACTION_KEYSTROKE", "keystrokeParams": {"keys": ["KeyC"]}}],
           "options": [{"id": 83, "horizontalScrolling": true}, {"id": 86}]})",
       R"({"buttonConfigs": [{"id": 82, "action": "ACTION_KEYSTROKE", "keystrokeParams": {"keys": ["KeyC"]}}],
           "options": [{"id": 83, "horizontalScrolling": true}, {"id": 86, "horizontalScrolling": false}]})"},
  };
  for (const auto& c : cases) {
    mouse_settings record;
    mouse_profile_settings::from_proto(options(json::parse(c.message)), record);
    MouseOptions out;
    mouse_profile_settings::to_proto(record, out);
    EXPECT_EQ(as_json(out), json::parse(c.expected)) << c.what;
  }
}

// The emulated DPI mouse: 400 to 8000 DPI in steps of 50, now 1000, index 142 for 0x2201.
class mouse_options_responder : public options_rig {
 protected:
  bool start_mouse(const emulated_vexo& mouse) {
    mouse_ = mouse;
    if (!start({mouse})) return false;
    device_ = open(mouse);
    return device_ != nullptr;
  }
  vexo_mouse_options& responder() {
    vexo_nameplate nameplate;
    nameplate.kind = 13;
    return make<vexo_mouse_options>(device_, store_key, nameplate, *responder_, *worker_);
  }
  Message set(const json& fields) {
    const auto message = options(fields);
    return ask(Message::SET, "/devices/DEV/mouse_options", &message);
  }

  emulated_vexo mouse_;
  std::shared_ptr<vexo::IHidDevice> device_;
};

TEST_F(mouse_options_responder, DpiIsWrittenForTheGlobalSettingsAndOnlyStoredForAProfile) {
  ASSERT_TRUE(start_mouse(dpi_mouse()));
  responder();
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/mouse_options")),
            json::parse(R"({"dpi": 1000, "percentageDisplay": false})"));
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/mouse_control_info")),
            json::parse(R"({"authorizationBeforeControl": true,
                "pointerSpeedInfo": {"min": 400, "max": 8000, "res": 50, "default": 1000}})"));

  ASSERT_EQ(set({{"dpi", 1600}}).result().code(), hvx::protocol::Result::SUCCESS);
  EXPECT_EQ(sent(wire("11ff8e3d000640")), 1u);
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/mouse_options"))["dpi"], 1600);

  const auto before = reports().size();
  ASSERT_EQ(set({{"profileName", tool}, {"dpi", 3200}}).result().code(), hvx::protocol::Result::SUCCESS);
  EXPECT_EQ(reports().size(), before) << "a profile not in force is only stored";
  ProfileMouseOptions profiles;
  ASSERT_TRUE(device_settings::get_message(store_key, "profile_mouse_options_settings", profiles));
  EXPECT_EQ(as_json(profiles), json::parse(R"({"profileMouseOptions": [{"profileName": "/Applications/Tool.app",
      "dpi": 3200}]})"));
}

TEST_F(mouse_options_responder, ValuesTheFieldsCannotHoldAreRefusedAndNothingIsKept) {
  ASSERT_TRUE(start_mouse(dpi_mouse()));
  responder();
  const std::vector<json> refused{{{"dpi", 70000}},
                                  {{"pointerAngle", 40000}},
                                  {{"veltrimSensitivity", 256}},
                                  {{"scrollWheel", {{"scrollingSpeed", 300}}}},
                                  {{"hapticConfig", {{"intensity", 260}}}},
                                  {{"profileName", tool}, {"dpi", 65536}}};
  for (const auto& fields : refused) {
    const auto before = reports().size();
    const auto reply = set(fields);
    EXPECT_EQ(reply.result().code(), hvx::protocol::Result::INVALID_ARG) << fields;
    EXPECT_EQ(reply.result().what(), "Wrong format of mouse settings request") << fields;
    EXPECT_EQ(reports().size(), before) << fields;
  }
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/profiles")), json::parse(R"({"profileMouseOptions": [{}]})"));
  EXPECT_EQ(state(mouse_.id)["pointer"]["dpi"], 1000);
}

TEST_F(mouse_options_responder, TheApplicationInFrontChoosesTheProfile) {
  ASSERT_TRUE(start_mouse(dpi_mouse()));
  responder();
  broadcasts_.listen("/devices/DEV/mouse_options");
  ASSERT_EQ(set({{"profileName", tool}, {"dpi", 1600}}).result().code(), hvx::protocol::Result::SUCCESS);

  bring_to_front(tool);
  auto switched = broadcasts_.wait_for("/devices/DEV/mouse_options", 1);
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["profileName"], tool);
  EXPECT_EQ((*switched)["dpi"], 1600);
  EXPECT_EQ(sent(wire("11ff8e3d000640")), 1u);

  bring_to_front(std::string("/Applications/") + hvx::util::paths::app_bundle_name);
  auto global = broadcasts_.wait_for("/devices/DEV/mouse_options", 2);
  ASSERT_TRUE(global);
  EXPECT_FALSE(global->contains("profileName"));
  EXPECT_EQ((*global)["dpi"], 1000) << "the device's own value";
  EXPECT_EQ(sent(wire("11ff8e3d0003e8")), 1u);
}

TEST_F(mouse_options_responder, AnUnreadableGlobalEntryAtStartKeepsTheProfiles) {
  ASSERT_TRUE(start_mouse(dpi_mouse()));
  ProfileMouseOptions profiles;
  *profiles.add_profile_mouse_options() = options({{"profileName", tool}, {"dpi", 1600}});
  hvx::options_testing::expect_a_start_over_an_unreadable_global_entry_keeps_the_profiles<ProfileMouseOptions,
                                                                                          MouseOptions>(
      store_key, "profile_mouse_options_settings", profiles, "mouse_options_settings", [&] { responder(); });
}

TEST_F(mouse_options_responder, ADpiStepChangeIsBroadcastAsControlInfo) {
  ASSERT_TRUE(start_mouse(dpi_mouse()));
  responder();
  broadcasts_.listen("/devices/DEV/mouse_control_info");
  ASSERT_EQ(reply_json(ask(Message::GET, "/devices/DEV/mouse_control_info"))["pointerSpeedInfo"]["res"], 50);
  ASSERT_EQ(set({{"dpi", 4500}}).result().code(), hvx::protocol::Result::SUCCESS);
  auto info = broadcasts_.wait_for("/devices/DEV/mouse_control_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, json::parse(R"({"@type": "type.googleapis.com/hvx.protocol.devices.MouseControlInfo",
      "pointerSpeedInfo": {"min": 400, "max": 8000, "res": 100, "default": 1000}})"));
}

TEST_F(mouse_options_responder, PointerScalingLevelGoesOutAsItsFactor) {
  ASSERT_TRUE(start_mouse(scaling_mouse()));
  responder();
  ASSERT_EQ(set({{"pointerScaling", 1}}).result().code(), hvx::protocol::Result::SUCCESS);
  EXPECT_EQ(sent(wire("11ffa21d0140")), 1u);
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/mouse_options")),
            json::parse(R"({"pointerAngle": 0, "pointerScaling": 1})"));
}


TEST_F(mouse_options_responder, AWheelSwitchOnTheMouseIsStoredInTheProfileInForceOnly) {
  ASSERT_TRUE(start_mouse(zodez_avovu_mouse()));
  responder();
  broadcasts_.listen("/devices/DEV/mouse_options");
  const auto got = ask(Message::GET, "/devices/DEV/mouse_options");
  ASSERT_EQ(got.result().code(), hvx::protocol::Result::SUCCESS) << "every wheel read succeeds";
  // Engaged with a threshold of 30: zodez avovu mode.
  EXPECT_EQ(reply_json(got)["ratchetMode"], "VELTRIM") << reply_json(got);
  EXPECT_EQ(reply_json(got)["veltrimSensitivity"], 30);
  ASSERT_EQ(set({{"profileName", tool}, {"dpi", 1600}}).result().code(), hvx::protocol::Result::SUCCESS);
  bring_to_front(tool);
  ASSERT_TRUE(broadcasts_.wait_for("/devices/DEV/mouse_options", 1));

  ASSERT_TRUE(personality(mouse_.id, {{"action", "ratchet_switch"}, {"engaged", false}})["ok"]);
  auto switched = broadcasts_.wait_for("/devices/DEV/mouse_options", 2);
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["profileName"], tool);
  EXPECT_EQ((*switched)["ratchetMode"], "FREE_SPIN");
  ASSERT_TRUE(switched->contains("veltrimSensitivity"));
  ProfileMouseOptions profiles;
  ASSERT_TRUE(device_settings::get_message(store_key, "profile_mouse_options_settings", profiles));
  ASSERT_EQ(profiles.profile_mouse_options_size(), 1);
  EXPECT_EQ(profiles.profile_mouse_options(0).ratchet_mode(), MouseOptions::FREE_SPIN);
  EXPECT_EQ(profiles.profile_mouse_options(0).dpi(), 1600u);
  MouseOptions global;
  ASSERT_TRUE(device_settings::get_message(store_key, "mouse_options_settings", global));
  EXPECT_FALSE(global.has_ratchet_mode()) << "the global settings keep no switch made under a profile";
}

TEST_F(mouse_options_responder, TheHapticStatusIsBroadcastFromTheWorker) {
  ASSERT_TRUE(start_mouse(haptic_mouse()));
  vexo_nameplate nameplate;
  nameplate.kind = 13;
  nameplate.haptic_feedback = 1;
  make<vexo_mouse_options>(device_, store_key, nameplate, *responder_, *worker_);
  broadcasts_.listen("/devices/DEV/mouse_options");
  const auto info = reply_json(ask(Message::GET, "/devices/DEV/mouse_control_info"));
  EXPECT_TRUE(info.contains("hapticInfo")) << info;
  // The haptic status event of 0x19B0: battery depleted.
  ASSERT_TRUE(personality(mouse_.id, {{"action", "event"}, {"feature", "19b0"}, {"event", 0}, {"data", "01"}})["ok"]);
  auto status = broadcasts_.wait_for("/devices/DEV/mouse_options");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, json::parse(R"({"@type": "type.googleapis.com/hvx.protocol.devices.MouseOptions",
      "hapticConfig": {"batteryDepleted": true}})"));
  EXPECT_EQ(count_log("[vexo_mouse_options] haptic battery depleted [DEV]"), 1);
}


TEST_F(mouse_options_responder, RemovingTheProfileInForceBringsTheGlobalSettingsBack) {
  ASSERT_TRUE(start_mouse(dpi_mouse()));
  responder();
  broadcasts_.listen("/devices/DEV/mouse_options");
  ASSERT_EQ(set({{"profileName", tool}, {"dpi", 1600}}).result().code(), hvx::protocol::Result::SUCCESS);
  bring_to_front(tool);
  ASSERT_TRUE(broadcasts_.wait_for("/devices/DEV/mouse_options", 1));
  ASSERT_EQ(sent(wire("11ff8e3d000640")), 1u);

  const auto gone = options({{"profileName", tool}});
  ASSERT_EQ(ask(Message::REMOVE, "/devices/DEV/mouse_options", &gone).result().code(), hvx::protocol::Result::SUCCESS);
  auto global = broadcasts_.wait_for("/devices/DEV/mouse_options", 2);
  ASSERT_TRUE(global);
  EXPECT_FALSE(global->contains("profileName"));
  EXPECT_EQ((*global)["dpi"], 1000);
  EXPECT_EQ(sent(wire("11ff8e3d0003e8")), 1u);
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/profiles")), json::parse(R"({"profileMouseOptions": [{}]})"));
  // Removing it again: nothing of that name is stored.
  const auto reply = ask(Message::REMOVE, "/devices/DEV/mouse_options", &gone);
  EXPECT_EQ(reply.result().code(), hvx::protocol::Result::FAULTED);
  EXPECT_EQ(reply.result().what(), "Cannot delete settings");
}


TEST_F(mouse_options_responder, ThumbWheelSoftwareControlIsTheHorizontalWheelAction) {
  ASSERT_TRUE(start_mouse(zodez_avovu_mouse()));
  responder();
  broadcasts_.listen("/devices/DEV/mouse_options");
  ASSERT_EQ(set({{"profileName", tool},
                 {"thumbWheel", {{"useSoftwareControl", true}}},
                 {"thumbWheelAction",
                  {{"action", "ACTION_WHEEL_KEYSTROKE"},
                   {"keystrokeParams", {{"paramsUp", {{"keys", {"a"}}}}, {"paramsDown", {{"keys", {"b"}}}}}}}}})
                .result()
                .code(),
            hvx::protocol::Result::SUCCESS);
  auto side = broadcasts_.wait_for("/devices/DEV/mouse_options");
  ASSERT_TRUE(side);
  EXPECT_EQ(*side, json::parse(R"({"@type": "type.googleapis.com/hvx.protocol.devices.MouseOptions",
      "profileName": "/Applications/Tool.app", "thumbWheel": {"useSoftwareControl": true},
      "thumbWheelAction": {"action": "ACTION_WHEEL_HORIZONTAL"}})"));
  ProfileMouseOptions profiles;
  ASSERT_TRUE(device_settings::get_message(store_key, "profile_mouse_options_settings", profiles));
  EXPECT_EQ(as_json(profiles), json::parse(R"({"profileMouseOptions": [{"profileName": "/Applications/Tool.app",
      "thumbWheel": {"useSoftwareControl": true}, "thumbWheelAction": {"action": "ACTION_WHEEL_HORIZONTAL"}}]})"));
}


TEST_F(mouse_options_responder, TheBackButtonsDefaultActionTurnsItsHorizontalScrollingOn) {
  // A mouse whose back button 0x53 can be diverted and scroll horizontally.
  auto mouse = haptic_mouse("side-mouse");
  mouse.features.push_back("1b04");
  mouse.vexo["special_keys"] = {{"controls", {{{"cid", "0053"}, {"flags", 0x30}, {"additional", 8}}}}};
  ASSERT_TRUE(start_mouse(mouse));
  responder();
  broadcasts_.listen("/devices/DEV/mouse_options");
  ASSERT_EQ(set({{"profileName", tool}, {"buttonConfigs", {{{"id", 0x53}, {"action", "ACTION_DEFAULT"}}}}})
                .result()
                .code(),
            hvx::protocol::Result::SUCCESS);
  auto side = broadcasts_.wait_for("/devices/DEV/mouse_options");
  ASSERT_TRUE(side);
  EXPECT_EQ(*side, json::parse(R"({"@type": "type.googleapis.com/hvx.protocol.devices.MouseOptions",
      "profileName": "/Applications/Tool.app", "options": [{"id": 83, "horizontalScrolling": true}]})"));
  ProfileMouseOptions profiles;
  ASSERT_TRUE(device_settings::get_message(store_key, "profile_mouse_options_settings", profiles));
  EXPECT_EQ(as_json(profiles), json::parse(R"({"profileMouseOptions": [{"profileName": "/Applications/Tool.app",
      "options": [{"id": 83, "horizontalScrolling": true}], "buttonConfigs": [{"id": 83, "action": "ACTION_DEFAULT"}]}]})"));
}

}  // namespace
}  // namespace hvx::devices
