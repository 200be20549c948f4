// The presenter's stored settings and its options responder against the emulated presenter
// remote: the layering of a profile with its presentation timer, what a SET stores and
// writes, values a field cannot hold and the reserved highlight controls, the vibration
// route, the profile of the application in front, a start over an unreadable global entry,
// and keep-alive held on only while a presentation runs.
#include <gtest/gtest.h>

#include <ctime>

#include "agent/devices/vexo/input_options/presenter_options.h"
#include "agent/devices/vexo/input_options/presenter_profile_settings.h"
#include "agent/devices/vexo/input_options/tests/options_test_support.h"
#include "common/ipc/router.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/glarion.pb.h"
#include "proto/hvx/protocol/presentation.pb.h"

namespace hvx::devices {
namespace {

using hvx::devices::emulation::emulated_vexo;
using hvx::devices::emulation::presenter_remote;
using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::PresenterOptions;
using hvx::protocol::devices::PresenterVibrationInfo;
using hvx::protocol::devices::ProfilePresenterOptions;
using hvx::options_testing::as_json;
using hvx::options_testing::options_rig;
using hvx::options_testing::wire;
using hvx::vexo_testing::vexo_rig;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char tool[] = "/Applications/Tool.app";
const device_key store_key{22, "DEV", "2311HP0007"};

// Presenter options unless another message is named.
template <class M = PresenterOptions>
M message_of(const json& fields) {
  return hvx::options_testing::message_of<M>(fields);
}
// The remote's presenter feature is at index 183 (0xB7).
std::string settings_write(const std::string& params) { return wire("11ffb72d" + params); }

class presenter_store : public vexo_rig {};

TEST_F(presenter_store, SavingMergesAndReadingCompletesFromTheGlobalSettingsAndTheDefaults) {
  presenter_profile_settings store(store_key, "DEV");
  presenter_settings defaults;
  defaults.vibration_intensity = 5;
  defaults.pointer_speed = 100;
  defaults.laser_activated = false;
  store.set_defaults(defaults);
  presenter_settings laser;
  laser.laser_activated = true;
  ASSERT_TRUE(store.update(laser, tool));
  presenter_settings speed;
  presenter_profile_settings::from_protocol(
      message_of({{"pointerSpeed", 120},
                  {"timer", {{"selectedType", "CUSTOM"},
                             {"timers", {{{"type", "CUSTOM"}, {"alerts", {{{"type", "ALERT_1"}, {"time", 5}}}}}}}}}}),
      speed);
  ASSERT_TRUE(store.update(speed, tool));
  presenter_settings global;
  presenter_profile_settings::from_protocol(
      message_of({{"isVibrationOn", false},
                  {"timer", {{"isOn", true},
                             {"timers", {{{"type", "CUSTOM"},
                                          {"alerts", {{{"type", "ALERT_1"}, {"isOn", true}, {"time", 10}},
                                                      {{"type", "FINAL"}, {"time", 30}}}}}}}}}}),
      global);
  ASSERT_TRUE(store.update(global, ""));

  ProfilePresenterOptions profiles;
  ASSERT_TRUE(device_settings::get_message(store_key, "profile_presenter_options_settings", profiles));
  EXPECT_EQ(as_json(profiles), json::parse(R"({"profilePresenterOptions": [
      {"profileName": "/Applications/Tool.app", "isLaserActivated": true, "pointerSpeed": 120,
       "timer": {"selectedType": "CUSTOM", "timers": [{"type": "CUSTOM", "alerts": [{"type": "ALERT_1", "time": 5}]}]}}]})"))
      << "both saves kept";

  struct read_case {
    const char* what;
    std::vector<std::string> candidates;
    bool found;
    const char* expected;
    std::vector<std::string> after;
  };
  // The JSON form leaves out zero values: the FINAL alert type, a minimum of 0.
  const std::vector<read_case> cases{
      {"global", {}, true,
       R"({"vibrationIntensity": 5, "isVibrationOn": false, "isLaserActivated": false, "pointerSpeed": 100,
           "timer": {"isOn": true, "timers": [{"type": "CUSTOM", "alerts": [{"type": "ALERT_1", "isOn": true, "time": 10},
                                                                            {"time": 30}]}]}})",
       {}},
      {"B then the tool", {"/Applications/B.app", tool}, true,
       R"({"profileName": "/Applications/Tool.app", "vibrationIntensity": 5, "isVibrationOn": false,
           "isLaserActivated": true, "pointerSpeed": 120,
           "timer": {"isOn": true, "selectedType": "CUSTOM",
                     "timers": [{"type": "CUSTOM", "alerts": [{"type": "ALERT_1", "isOn": true, "time": 5},
                                                              {"time": 30}]}]}})",
       {tool}},
      {"no match", {"/Applications/B.app"}, false, "{}", {"/Applications/B.app"}},
  };
  for (const auto& c : cases) {
    presenter_settings out;
    auto candidates = c.candidates;
    ASSERT_EQ(store.get_settings(out, candidates), c.found) << c.what;
    PresenterOptions message;
    presenter_profile_settings::to_protocol(out, message);
    EXPECT_EQ(as_json(message), json::parse(c.expected)) << c.what;
    EXPECT_EQ(candidates, c.after) << c.what;
  }

  EXPECT_FALSE(store.remove(message_of({{"profileName", "/Applications/B.app"}})));
  ASSERT_TRUE(store.remove(message_of({{"profileName", tool}})));
  ASSERT_TRUE(store.remove(message_of(json::object())));
  ASSERT_TRUE(store.get_all_profiles(profiles = {}));
  EXPECT_EQ(as_json(profiles), json::parse(R"({"profilePresenterOptions": [{}]})"));
}

class presenter_options_responder : public options_rig {
 protected:
  bool start_remote() {
    remote_ = presenter_remote();
    if (!start({remote_})) return false;
    device_ = open(remote_);
    return device_ != nullptr;
  }
  vexo_presenter_options& responder() { return make<vexo_presenter_options>(device_, store_key, *responder_, *worker_); }
  Message set(const json& fields) {
    const auto message = message_of(fields);
    return ask(Message::SET, "/devices/DEV/presenter/options", &message);
  }
  void presentation(bool running, std::int64_t start) {
    hvx::protocol::presentation::PresentationState state;
    state.set_in_presentation(running);
    state.set_start_time(start);
    hvx::router::broadcast("/glarion/set_presentation_status", state);
  }

  emulated_vexo remote_;
  std::shared_ptr<vexo::IHidDevice> device_;
};

TEST_F(presenter_options_responder, StartsWithTheKeepAliveConfigurationAndReportsWhatTheRemoteHolds) {
  ASSERT_TRUE(start_remote());
  responder();
  // Period 30, action id 1, HID value 115, no modifiers.
  EXPECT_EQ(sent(settings_write("0200001e010073000000000000")), 1u);
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/presenter/control_info")),
            json::parse(R"({"isKeepAliveSupported": true, "isVibrationSupported": true, "isLaserSupported": true,
                "vibrationIntensityInfo": {"max": 8, "res": 1, "default": 5},
                "pointerSpeedInfo": {"min": 50, "max": 150, "res": 5, "default": 100}})"));
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/presenter/options")),
            json::parse(R"({"vibrationIntensity": 4, "isVibrationOn": true, "isConnectionAlertOn": true,
                "isLowBatteryAlertOn": true, "isKeepAliveActivated": false, "isLaserActivated": false,
                "pointerSpeed": 100})"));

  ASSERT_EQ(set({{"vibrationIntensity", 3}, {"isLaserActivated", true}}).result().code(), Result::SUCCESS);
  EXPECT_EQ(sent(settings_write("04000000000000005400000000")), 1u);
  EXPECT_EQ(sent(settings_write("10020000000000000000000000")), 1u);
  const auto held = state(remote_.id)["presenter"];
  EXPECT_EQ(held["vibration_intensity"], 0x54);
  EXPECT_EQ(held["laser_activated"], true);
  const auto got = reply_json(ask(Message::GET, "/devices/DEV/presenter/options"));
  EXPECT_EQ(got["vibrationIntensity"], 3);
  EXPECT_EQ(got["isLaserActivated"], true);

  // 1000 ms at level 5 goes out as 03E8 80; level 12 acts as 8.
  const auto vibration = message_of<PresenterVibrationInfo>({{"durationMs", 1000}, {"intensity", 5}});
  ASSERT_EQ(ask(Message::SET, "/devices/DEV/presenter/vibrate", &vibration).result().code(), Result::SUCCESS);
  EXPECT_EQ(sent(wire("11ffb71d03e880")), 1u);
  const auto strong = message_of<PresenterVibrationInfo>({{"durationMs", 300}, {"intensity", 12}});
  ASSERT_EQ(ask(Message::SET, "/devices/DEV/presenter/vibrate", &strong).result().code(), Result::SUCCESS);
  EXPECT_EQ(sent(wire("11ffb71d012cfe")), 1u);
}

TEST_F(presenter_options_responder, RefusedRequestsStoreAndWriteNothing) {
  ASSERT_TRUE(start_remote());
  responder();
  struct refusal {
    json fields;
    const char* text;
  };
  const char* const reserved =
      "Reassigning button control IDs that are reserved for Glarion-related actions is not allowed";
  const std::vector<refusal> refused{
      {{{"vibrationIntensity", 260}}, "Wrong format of presenter settings request"},
      {{{"pointerSpeed", 70000}}, "Wrong format of presenter settings request"},
      {{{"profileName", tool}, {"vibrationIntensity", 256}}, "Wrong format of presenter settings request"},
      {{{"buttonConfigs", {{{"id", 216}, {"action", "ACTION_KEYSTROKE"}}}}}, reserved},
      {{{"profileName", tool}, {"buttonConfigs", {{{"id", 223}, {"action", "ACTION_GLARION_CHANGE_EFFECT"}}}}},
       reserved},
  };
  for (const auto& r : refused) {
    const auto before = reports().size();
    const auto reply = set(r.fields);
    EXPECT_EQ(reply.result().code(), Result::INVALID_ARG) << r.fields;
    EXPECT_EQ(reply.result().what(), r.text) << r.fields;
    EXPECT_EQ(reports().size(), before) << r.fields;
  }
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/profiles")),
            json::parse(R"({"profilePresenterOptions": [{}]})"));

  const auto before = reports().size();
  for (const auto& fields : {json{{"durationMs", 70000}, {"intensity", 3}}, json{{"durationMs", 100}, {"intensity", 260}}}) {
    const auto info = message_of<PresenterVibrationInfo>(fields);
    const auto reply = ask(Message::SET, "/devices/DEV/presenter/vibrate", &info);
    EXPECT_EQ(reply.result().code(), Result::INVALID_ARG) << fields;
    EXPECT_EQ(reply.result().what(), "Wrong format of Presenter Vibration Info request") << fields;
  }
  EXPECT_EQ(reports().size(), before);
  EXPECT_EQ(state(remote_.id)["presenter"]["vibrations"], json::array());
}

TEST_F(presenter_options_responder, TheApplicationInFrontChoosesTheProfile) {
  ASSERT_TRUE(start_remote());
  responder();
  broadcasts_.listen("/devices/DEV/presenter/options");
  const auto before = reports().size();
  ASSERT_EQ(set({{"profileName", tool}, {"vibrationIntensity", 1}}).result().code(), Result::SUCCESS);
  EXPECT_EQ(reports().size(), before) << "a profile not in force is only stored";

  bring_to_front(tool);
  auto switched = broadcasts_.wait_for("/devices/DEV/presenter/options", 1);
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["profileName"], tool);
  EXPECT_EQ((*switched)["vibrationIntensity"], 1);
  EXPECT_EQ(sent(settings_write("04000000000000003400000000")), 1u);

  bring_to_front(std::string("/Applications/") + hvx::util::paths::app_bundle_name);
  auto global = broadcasts_.wait_for("/devices/DEV/presenter/options", 2);
  ASSERT_TRUE(global);
  EXPECT_FALSE(global->contains("profileName"));
  EXPECT_EQ((*global)["vibrationIntensity"], 4) << "the remote's own value";
  EXPECT_EQ(sent(settings_write("04000000000000006600000000")), 1u);
}

TEST_F(presenter_options_responder, RemovingTheProfileInForceFallsBackToTheGlobalSettings) {
  ASSERT_TRUE(start_remote());
  responder();
  broadcasts_.listen("/devices/DEV/presenter/options");
  ASSERT_EQ(set({{"profileName", tool}, {"vibrationIntensity", 1}}).result().code(), Result::SUCCESS);
  bring_to_front(tool);
  ASSERT_TRUE(broadcasts_.wait_for("/devices/DEV/presenter/options", 1));

  const auto unknown = message_of({{"profileName", "/Applications/B.app"}});
  const auto refused = ask(Message::REMOVE, "/devices/DEV/presenter/options", &unknown);
  EXPECT_EQ(refused.result().code(), Result::FAULTED);
  EXPECT_EQ(refused.result().what(), "Cannot delete settings");

  const auto removal = message_of({{"profileName", tool}});
  ASSERT_EQ(ask(Message::REMOVE, "/devices/DEV/presenter/options", &removal).result().code(), Result::SUCCESS);
  auto global = broadcasts_.wait_for("/devices/DEV/presenter/options", 2);
  ASSERT_TRUE(global);
  EXPECT_FALSE(global->contains("profileName"));
  EXPECT_EQ((*global)["vibrationIntensity"], 4) << "the remote's own value";
  EXPECT_EQ(sent(settings_write("04000000000000006600000000")), 1u);
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/profiles")),
            json::parse(R"({"profilePresenterOptions": [{}]})"));
}

TEST_F(presenter_options_responder, AnUnreadableGlobalEntryAtStartKeepsTheProfiles) {
  ASSERT_TRUE(start_remote());
  ProfilePresenterOptions profiles;
  *profiles.add_profile_presenter_options() = message_of({{"profileName", tool}, {"isLaserActivated", true}});
  hvx::options_testing::expect_a_start_over_an_unreadable_global_entry_keeps_the_profiles<ProfilePresenterOptions,
                                                                                          PresenterOptions>(
      store_key, "profile_presenter_options_settings", profiles, "presenter_options_settings", [&] { responder(); });
}

TEST_F(presenter_options_responder, KeepAliveIsOnOnlyWhileAPresentationRuns) {
  ASSERT_TRUE(start_remote());
  responder();
  const auto off = settings_write("01000000000000000000000000");
  const auto on = settings_write("01010000000000000000000000");
  ASSERT_EQ(set({{"isKeepAliveActivated", true}}).result().code(), Result::SUCCESS);
  EXPECT_EQ(sent(off), 1u) << "no presentation yet";
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/presenter/options"))["isKeepAliveActivated"], true)
      << "reported as the profile wants it";

  presentation(true, static_cast<std::int64_t>(std::time(nullptr)));
  ASSERT_TRUE(saw_report(on));
  EXPECT_EQ(state(remote_.id)["presenter"]["keep_alive_activated"], true);
  presentation(false, 0);
  ASSERT_TRUE(saw_report(off, 2));
  // A presentation without a start time still holds keep-alive on.
  presentation(true, 0);
  ASSERT_TRUE(saw_report(on, 2));
}

TEST_F(presenter_options_responder, ThePresentationTimerOfTheProfileVibratesTheRemoteWhenDue) {
  ASSERT_TRUE(start_remote());
  responder();
  ASSERT_EQ(set({{"timer", {{"isOn", true}, {"selectedType", "MIN15"}}}}).result().code(), Result::SUCCESS);
  EXPECT_EQ(reply_json(ask(Message::GET, "/devices/DEV/profiles"))["profilePresenterOptions"][0]["timer"],
            json::parse(R"({"isOn": true, "selectedType": "MIN15"})"));
  // A presentation that started a second short of 15 minutes ago: its end alert is a second
  // away and goes out as 1000 ms at level 0.
  presentation(true, static_cast<std::int64_t>(std::time(nullptr)) - 15 * 60 + 1);
  ASSERT_TRUE(saw_report(wire("11ffb71d03e800"), 1, 10s));
  EXPECT_EQ(state(remote_.id)["presenter"]["vibrations"], json::parse(R"([{"duration": 1000, "intensity": 0}])"));
}

// The change-effect control pressed with no effect of its own: the highlight provider is asked
// for the effect after the current one among the selected ones, and that effect is stored under
// the highlight control and broadcast; an effect the remote names is stored as it is.
TEST_F(presenter_options_responder, TheChangeEffectControlMovesToTheNextSelectedEffect) {
  ASSERT_TRUE(start_remote());
  auto& options = responder();
  std::mutex mutex;
  std::vector<json> asked;
  const auto token = hvx::router::router::instance()->add_handler(
      false, this, Message::SET, "/internal/glarion/change_effect",
      [&](std::shared_ptr<hvx::router::request> r) {
        hvx::protocol::graphics::GlarionChangeEffect change;
        if (r->get_payload(change)) {
          std::lock_guard held(mutex);
          asked.push_back(as_json(change));
        }
        return r->complete_success();
      },
      std::make_shared<hvx::protocol::graphics::GlarionChangeEffect>());
  broadcasts_.listen("/devices/DEV/presenter/options");
  auto stored_effect = [&]() -> json {
    PresenterOptions global;
    if (!device_settings::get_message(store_key, "presenter_options_settings", global)) return nullptr;
    for (const auto& config : global.button_configs()) {
      if (config.id() == 216) return as_json(config.glarion_params()).value("currentEffect", json("NONE"));
    }
    return nullptr;
  };
  struct press {
    const char* current;  // stored before the press
    json selected;
    int effect;           // what the remote reports
    json next;            // the next effect the provider is asked for; null: not asked
    const char* stored;
  };
  const std::vector<press> presses{
      {"MAGNIFIER", {"VIGNETTE", "MAGNIFIER", "LASER"}, 0, "LASER", "LASER"},
      {"LASER", {"VIGNETTE", "MAGNIFIER", "LASER"}, 0, "VIGNETTE", "VIGNETTE"},
      {"VIGNETTE", json::array(), 0, "NONE", "NONE"},
      {"VIGNETTE", {"VIGNETTE", "MAGNIFIER", "LASER"}, 2, nullptr, "MAGNIFIER"},
  };
  std::size_t broadcast = 0;
  for (const auto& p : presses) {
    // Stored directly: the remote has no special-keys feature to take the action.
    ASSERT_TRUE(device_settings::set_message(
        store_key, "presenter_options_settings",
        message_of({{"buttonConfigs",
                     {{{"id", 216},
                       {"action", "ACTION_GLARION"},
                       {"glarionParams", {{"currentEffect", p.current}, {"selectedEffects", {{"effects", p.selected}}}}}}}}})));
    {
      std::lock_guard held(mutex);
      asked.clear();
    }
    on_worker([&] { options.on_glarion_effect_changed(223, static_cast<common_options::glarion_effect>(p.effect)); });
    EXPECT_EQ(stored_effect(), p.stored) << p.current << " " << p.effect;
    auto sent = broadcasts_.wait_for("/devices/DEV/presenter/options", ++broadcast);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["buttonConfigs"][0]["id"], 216);
    std::lock_guard held(mutex);
    if (p.next.is_null()) {
      EXPECT_TRUE(asked.empty()) << p.current;
    } else {
      ASSERT_EQ(asked.size(), 1u) << p.current;
      EXPECT_EQ(asked[0].value("nextEffect", json("NONE")), p.next) << p.current;
      EXPECT_EQ(asked[0]["currentSettings"].value("currentEffect", json("NONE")), p.current) << p.current;
    }
  }
  hvx::router::router::instance()->remove_handler(token);
}

}  // namespace
}  // namespace hvx::devices
