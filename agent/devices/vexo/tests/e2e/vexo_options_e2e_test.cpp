// The keyboard and mouse options in the real programs: the device emulator with a DPI mouse,
// a pointer-scaling mouse and a keyboard, CadroUpdater and CadroAgent under one CADRO_ROOT
// with a private X server, and this test as the user interface on the agent's socket.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent/devices/vexo/tests/e2e/vexo_e2e_support.h"
#include "agent_suite.hpp"
#include "common/ipc/protobuf_json.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "common/util/settings.h"
#include "platform/x11/testing/x_session.hpp"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::vexo_e2e {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::Device;
using hvx::protocol::devices::MouseOptions;
using hvx::protocol::devices::ProfileMouseOptions;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
namespace emu = hvx::devices::emulation;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

const std::string dpi_mouse_id = "2B9A_B010_2307PM0002";
const std::string scaling_mouse_id = "2B9A_B001_2307OM0001";
const std::string keyboard_id = "2B9A_B415_2305LK0007";
// The DPI mouse in the settings store: a mouse of the "selin" family with its serial number.
const hvx::devices::device_key dpi_mouse_store{13, "selin", "2307PM0002"};
const std::string dpi_mouse_key = hvx::devices::device_settings::make_key(dpi_mouse_store);

// The reports as the bus logs them, zero-padded to 20 bytes.
std::string wire(const std::string& head) { return head + std::string(40 - head.size(), '0'); }

json payload_of(const Message& m) {
  if (!m.has_payload()) return nullptr;
  auto j = hvx::util::protobuf::to_json(m, false).value("payload", json());
  if (j.is_object()) j.erase("@type");
  return j;
}

class vexo_options_e2e : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    x_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
    ASSERT_TRUE(x_->started());
    ASSERT_TRUE(x_->start_window_manager());
  }
  void TearDown() override {
    ui.reset();
    processes.reset();
    clients_.clear();
    x_.reset();
    cadro_root_test::TearDown();
  }
  void bring_up() {
    devices_ = {emu::dpi_mouse(), emu::scaling_mouse(), emu::light_keyboard()};
    processes = std::make_unique<suite>(root(), emu::vexo_scenario(devices_));
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    connect();
  }
  void connect() {
    ui = std::make_unique<api_client>(processes->socket_path());
    ASSERT_TRUE(ui->connected());
    ASSERT_TRUE(ui->subscribe("/devices/arrival"));
    ASSERT_TRUE(ui->subscribe("/devices/" + dpi_mouse_id + "/mouse_options"));
  }
  bool arrived(const std::string& id) {
    return ui
        ->wait_for([&](const Message& b) {
          Device d;
          return b.verb() == Message::BROADCAST && b.path() == "/devices/arrival" && b.payload().UnpackTo(&d) &&
                 d.id() == id;
        })
        .has_value();
  }
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr) {
    auto reply = ui->ask(verb, path, payload);
    EXPECT_TRUE(reply) << path;
    return reply.value_or(Message());
  }
  Message set_options(const std::string& id, const json& fields) {
    MouseOptions message;
    EXPECT_TRUE(hvx::util::protobuf::from_json_text(fields.dump(), message, true));
    return ask(Message::SET, "/devices/" + id + "/mouse_options", &message);
  }
  emulated_vexo_devices emulated() { return emulated_vexo_devices(processes->emulator()); }
  std::size_t sent(const std::string& report) { return emulated().sent(report); }
  bool saw_report(const std::string& report, std::size_t count = 1) { return emulated().saw_report(report, count); }
  json personality(const std::string& id, json command) { return emulated().personality(id, std::move(command)); }
  // Another program's answered write to the feature: the agent writes its own value back.
  void external(const std::string& device, const char* feature, int function) {
    ASSERT_TRUE(emulated().external(device, feature, function)) << device << " " << feature;
  }
  std::optional<json> next_options(const std::string& id) {
    auto m = ui->wait_for([&](const Message& b) {
      return b.verb() == Message::BROADCAST && b.path() == "/devices/" + id + "/mouse_options";
    });
    if (!m) return std::nullopt;
    return payload_of(*m);
  }
  // A window of a program run from the bundle's Contents/MacOS, brought to the front.
  bool front_window_of(const std::string& bundle) {
    const auto program = apps() / (bundle + ".app") / "Contents" / "MacOS" / bundle;
    if (!std::filesystem::exists(program)) {
      std::filesystem::create_directories(program.parent_path());
      std::filesystem::copy_file(CADRO_X_TEST_CLIENT, program);
    }
    const auto output = root() / (bundle + ".out");
    clients_.push_back(std::make_unique<hvx::testing::test_process>(std::vector<std::string>{program.string(), bundle},
                                                                    output));
    if (!clients_.back()->wait_for_output("window 0x")) return false;
    const auto text = clients_.back()->output();
    const auto at = text.find("window ");
    const auto id = text.substr(at + 7, text.find('\n', at) - at - 7);
    eventually([&] { return x_->output_of("xprop -id " + id + " WM_STATE").find("Normal") != std::string::npos; });
    return x_->run("xdotool windowactivate --sync " + id) == 0;
  }

  std::unique_ptr<hvx::x11_testing::x_session> x_;
  std::vector<emu::emulated_vexo> devices_;
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
  std::vector<std::unique_ptr<hvx::testing::test_process>> clients_;
};

TEST_F(vexo_options_e2e, PointerSettingsGoOutAsTheirBytesAndAnotherProgramsDpiIsWrittenBack) {
  bring_up();
  ASSERT_TRUE(arrived(dpi_mouse_id));
  ASSERT_TRUE(arrived(scaling_mouse_id));
  ASSERT_TRUE(arrived(keyboard_id));

  // 0x2201 is at index 0x8E of the DPI mouse, 0x2205 at 0xA2 of the other.
  ASSERT_EQ(set_options(dpi_mouse_id, {{"dpi", 1600}}).result().code(), Result::SUCCESS);
  EXPECT_TRUE(saw_report(wire("11ff8e3d000640")));
  EXPECT_EQ(payload_of(ask(Message::GET, "/devices/" + dpi_mouse_id + "/mouse_options"))["dpi"], 1600);
  ASSERT_EQ(set_options(scaling_mouse_id, {{"pointerScaling", 1}}).result().code(), Result::SUCCESS);
  EXPECT_TRUE(saw_report(wire("11ffa21d0140")));
  EXPECT_EQ(payload_of(ask(Message::GET, "/devices/" + scaling_mouse_id + "/mouse_options"))["pointerScaling"], 1);

  const auto changed = clock_type::now();
  external("dpi-mouse", "2201", 3);
  ASSERT_TRUE(saw_report(wire("11ff8e3d000640"), 2));
  EXPECT_GE(clock_type::now() - changed, std::chrono::milliseconds(200));

  // The keyboard's backlight (0x1982 at index 26) and function keys (0x40A3 at 27) likewise.
  const auto backlight_back = wire("11ff1a1d011cff05060006000c000000");
  const auto fn_back = wire("11ff1b1d0000");
  const auto before_light = sent(backlight_back), before_fn = sent(fn_back);
  auto notified = clock_type::now();
  external("keyboard", "1982", 1);
  ASSERT_TRUE(saw_report(backlight_back, before_light + 1));
  EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200));
  notified = clock_type::now();
  external("keyboard", "40a3", 1);
  ASSERT_TRUE(saw_report(fn_back, before_fn + 1));
  EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200));
  // The layout the user chose (macOS, platform 1 of 0x4531 at index 28) is put back too.
  hvx::protocol::devices::KeyboardOptions mac;
  mac.set_always_keep_layout(hvx::protocol::devices::KeyboardOptions::MAC);
  ASSERT_EQ(ask(Message::SET, "/devices/" + keyboard_id + "/keyboard_options", &mac).result().code(), Result::SUCCESS);
  const auto platform = wire("11ff1c3d0001");
  ASSERT_TRUE(saw_report(platform));
  notified = clock_type::now();
  external("keyboard", "4531", 3);
  ASSERT_TRUE(saw_report(platform, 2));
  EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200));
}

// The agent told to stop while none of the devices takes data any more (every transfer held):
// the first request of each detach goes out and is never answered, the detaches share one
// deadline of about a second, at which the stop gives those writes up, and nothing more goes out.
// Before, each device had 5 s of its own to detach, and each request of a detach waited out the
// bus's 5 s.
TEST_F(vexo_options_e2e, AStopEndsTheDetachOfDevicesThatTakeNoData) {
  bring_up();
  for (const auto& id : {dpi_mouse_id, scaling_mouse_id, keyboard_id}) ASSERT_TRUE(arrived(id));
  // Their options stand, whose detach gives the devices' controls back.
  for (const auto& path : {"/devices/" + dpi_mouse_id + "/mouse_options", "/devices/" + scaling_mouse_id + "/mouse_options",
                           "/devices/" + keyboard_id + "/keyboard_options"}) {
    ASSERT_TRUE(eventually([&] { return ask(Message::GET, path).result().code() == Result::SUCCESS; })) << path;
  }
  for (const auto& d : devices_) ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", d.id}})["ok"], true);
  const auto before = emulated().reports().size();
  ui.reset();
  EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
  const auto after = emulated().reports_after(before);
  EXPECT_FALSE(after.empty()) << "no detach wrote to its device";
  for (const auto& [handle, written] : after) {
    EXPECT_EQ(written.size(), 1u) << "handle " << handle << " was written to after a write it did not answer";
  }
}

TEST_F(vexo_options_e2e, AProfileIsStoredAndAppliedWhenItsApplicationComesToTheFront) {
  bring_up();
  ASSERT_TRUE(arrived(dpi_mouse_id));
  const std::string tool = (apps() / "Tool.app").string();
  const auto dpi_1600 = wire("11ff8e3d000640");
  ASSERT_EQ(set_options(dpi_mouse_id, {{"profileName", tool}, {"dpi", 1600}}).result().code(), Result::SUCCESS);
  EXPECT_EQ(sent(dpi_1600), 0u) << "a profile not in force writes nothing";

  // The stored profile as the settings export shows it.
  ASSERT_EQ(processes->stop_agent(), 0);
  const auto entry = processes->device_entry(dpi_mouse_key);
  ASSERT_TRUE(entry.contains("profile_mouse_options_settings")) << entry;
  ProfileMouseOptions stored;
  ASSERT_TRUE(hvx::util::protobuf::from_json_text(entry["profile_mouse_options_settings"].dump(), stored, true));
  ASSERT_EQ(stored.profile_mouse_options_size(), 1);
  EXPECT_EQ(stored.profile_mouse_options(0).profile_name(), tool);
  EXPECT_EQ(stored.profile_mouse_options(0).dpi(), 1600u);

  ASSERT_TRUE(processes->start_agent());
  connect();
  ASSERT_TRUE(arrived(dpi_mouse_id));
  ASSERT_TRUE(front_window_of("Tool"));
  auto switched = next_options(dpi_mouse_id);
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["profileName"], tool);
  EXPECT_EQ((*switched)["dpi"], 1600);
  EXPECT_TRUE(saw_report(dpi_1600));

  // The suite's own application brings the global settings back: the mouse's own 1000.
  ASSERT_TRUE(front_window_of("Cadro"));
  auto global = next_options(dpi_mouse_id);
  ASSERT_TRUE(global);
  EXPECT_EQ(global->value("profileName", std::string()), "");
  EXPECT_EQ((*global)["dpi"], 1000);
  EXPECT_TRUE(saw_report(wire("11ff8e3d0003e8")));
}

TEST_F(vexo_options_e2e, ARestartWithAnUnparsableGlobalEntryKeepsTheProfiles) {
  bring_up();
  ASSERT_TRUE(arrived(dpi_mouse_id));
  const std::string tool = (apps() / "Tool.app").string();
  ASSERT_EQ(set_options(dpi_mouse_id, {{"profileName", tool}, {"dpi", 1600}}).result().code(), Result::SUCCESS);
  ASSERT_EQ(processes->stop_agent(), 0);

  // The global entry spoilt while the agent is away.
  {
    hvx::encrypted_settings::create();
    const auto& key = dpi_mouse_store;
    hvx::devices::device_settings::setting_value broken;
    broken.set_param("mouse_options_settings");
    broken.set_string_value("{\"dpi\": ");
    ASSERT_TRUE(hvx::devices::device_settings::set_value(key, broken));
    hvx::encrypted_settings::release();
  }
  ASSERT_EQ(processes->device_entry(dpi_mouse_key)["mouse_options_settings"].is_discarded(), true);

  ASSERT_TRUE(processes->start_agent());
  connect();
  ASSERT_TRUE(arrived(dpi_mouse_id));
  // The profiles answer once the mouse is back; then the store is read with the agent stopped.
  const auto profiles = payload_of(ask(Message::GET, "/devices/" + dpi_mouse_id + "/profiles"));
  ASSERT_EQ(profiles["profileMouseOptions"].size(), 2u) << profiles;
  EXPECT_EQ(profiles["profileMouseOptions"][0], json::parse("{\"profileName\": \"" + tool + "\", \"dpi\": 1600}"));
  EXPECT_EQ(profiles["profileMouseOptions"][1].value("profileName", std::string()), "") << "the global settings";
  EXPECT_FALSE(profiles["profileMouseOptions"][1].contains("dpi"));
  ASSERT_EQ(processes->stop_agent(), 0);
  const auto entry = processes->device_entry(dpi_mouse_key);
  EXPECT_EQ(entry["mouse_options_settings"], json::object()) << "an empty global entry in its place";
  EXPECT_EQ(entry["profile_mouse_options_settings"],
            json::parse("{\"profileMouseOptions\": [{\"profileName\": \"" + tool + "\", \"dpi\": 1600}]}"));
}


// A haptic mouse whose primary buttons and control 0xC3 can be diverted, 0xC3 also with its
// raw movement (feature 0x1B04 at index 10).
emu::emulated_vexo button_mouse() {
  auto mouse = emu::haptic_mouse("button-mouse");
  mouse.features.push_back("1b04");
  mouse.vexo["special_keys"] = {{"reset_capable", true},
                                {"controls",
                                 {{{"cid", "0050"}, {"flags", 0x30}, {"group_mask", 3}},
                                  {{"cid", "0051"}, {"flags", 0x30}, {"group_mask", 3}},
                                  {{"cid", "00c3"}, {"flags", 0x30}, {"additional", 1}}}}};
  return mouse;
}
const std::string button_mouse_id = "2B9A_B019_2304HM0001";

class vexo_actions_e2e : public vexo_options_e2e {
 protected:
  void press(bool down) {
    ASSERT_EQ(personality("button-mouse", {{"action", "special_keys"}, {"event", "pressed"},
                                           {"cids", down ? json::array({"00c3"}) : json::array()}})["ok"],
              true);
  }
  Message assign(const json& config) {
    json c = config;
    c["id"] = 0xC3;
    return set_options(button_mouse_id, {{"buttonConfigs", json::array({c})}});
  }
  // The key events xev read, without the window's Shift warm-up.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (const auto& e : xev_->events()) {
      if (e.keysym_name != "Shift_L") out.push_back(e.brief());
    }
    return out;
  }
  bool seen_count(std::size_t n) {
    return eventually([&] { return seen().size() >= n; });
  }
  std::size_t played() {
    const auto state = personality("button-mouse", {{"action", "state"}});
    return state["state"]["haptic"]["played"].size();
  }
  // An xev window in front, then the programs with the button mouse.
  void start_with_xev() {
    xev_ = std::make_unique<hvx::x11_testing::xev_window>(*x_, root() / "xev.out");
    ASSERT_TRUE(xev_->ready());
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", xev_->window_id());
    ASSERT_EQ(x_->run(std::string("xdotool windowactivate --sync ") + id), 0);
    devices_ = {button_mouse()};
    processes = std::make_unique<suite>(root(), emu::vexo_scenario(devices_));
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    connect();
    ASSERT_TRUE(arrived(button_mouse_id));
  }
  void raw_move(int dx, int dy) {
    ASSERT_EQ(personality("button-mouse", {{"action", "special_keys"}, {"event", "raw_xy"}, {"dx", dx}, {"dy", dy}})["ok"],
              true);
  }

  std::unique_ptr<hvx::x11_testing::xev_window> xev_;
};

TEST_F(vexo_actions_e2e, AButtonSetThroughTheRoutesReachesTheXServerWithItsHaptics) {
  start_with_xev();

  // A keystroke of a preset with a haptic effect: the key, and a waveform played on the mouse.
  ASSERT_EQ(assign({{"action", "ACTION_KEYSTROKE"},
                    {"keystrokeParams", {{"keys", {"c"}}, {"keystrokeId", "KEYSTROKE_DESKTOP"}}}})
                .result()
                .code(),
            Result::SUCCESS);
  const auto before = played();
  press(true);
  press(false);
  ASSERT_TRUE(seen_count(2)) << hvx::testing::read_file(processes->agent_log());
  EXPECT_EQ(seen(), (std::vector<std::string>{"KeyPress c 0x0", "KeyRelease c 0x0"}));
  EXPECT_TRUE(eventually([&] { return played() > before; })) << "the haptic effect reaches the mouse";

  // A macro: its key events in order.
  ASSERT_EQ(assign({{"action", "ACTION_MACRO"},
                    {"macroParams",
                     {{"macros", {{{"key", {{"press", true}, {"name", "a"}}}}, {{"key", {{"press", false}, {"name", "a"}}}}}}}}})
                .result()
                .code(),
            Result::SUCCESS);
  press(true);
  press(false);
  ASSERT_TRUE(seen_count(4)) << xev_->output();
  EXPECT_EQ(seen(), (std::vector<std::string>{"KeyPress c 0x0", "KeyRelease c 0x0", "KeyPress a 0x0",
                                              "KeyRelease a 0x0"}));

  // Reassigned while held: the held key is let go at once.
  ASSERT_EQ(assign({{"action", "ACTION_KEYSTROKE"}, {"keystrokeParams", {{"keys", {"b"}}}}}).result().code(),
            Result::SUCCESS);
  press(true);
  ASSERT_TRUE(seen_count(5)) << xev_->output();
  EXPECT_EQ(seen().back(), "KeyPress b 0x0");
  ASSERT_EQ(assign({{"action", "ACTION_DO_NOTHING"}}).result().code(), Result::SUCCESS);
  ASSERT_TRUE(seen_count(6)) << xev_->output();
  EXPECT_EQ(seen().back(), "KeyRelease b 0x0");
  press(false);
}


TEST_F(vexo_actions_e2e, ALaunchAndAGestureSetThroughTheRoutesRun) {
  // A desktop entry in the Applications folder whose program writes its arguments down.
  const auto out = root() / "tool.txt";
  const auto recorder = root() / "bin" / "recorder";
  std::filesystem::create_directories(recorder.parent_path());
  hvx::testing::write_file(recorder, "#!/bin/sh\nout=\"$1\"; shift\n"
                                     "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.part\"; done\n"
                                     "echo end >> \"$out.part\"; mv \"$out.part\" \"$out\"\n");
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(apps());
  hvx::testing::write_file(apps() / "com.example.tool.desktop",
                           "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + recorder.string() + " " +
                               out.string() + " --from-entry\n");
  start_with_xev();

  ASSERT_EQ(assign({{"action", "ACTION_OPEN_APPLICATION"}, {"pathParams", {{"path", "com.example.tool"}}}})
                .result()
                .code(),
            Result::SUCCESS);
  press(true);
  press(false);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); })) << hvx::testing::read_file(processes->agent_log());
  EXPECT_EQ(hvx::testing::read_file(out), "--from-entry\nend\n");

  // A gesture: held and moved to the right, the right slot's keystroke.
  ASSERT_EQ(assign({{"action", "ACTION_GESTURE_KEYSTROKE"},
                    {"gesturesParams",
                     {{"right", {{"action", "ACTION_KEYSTROKE"}, {"keystrokeParams", {{"keys", {"r"}}}}}}}}})
                .result()
                .code(),
            Result::SUCCESS);
  press(true);
  for (int i = 0; i < 8; ++i) raw_move(20, 0);
  ASSERT_TRUE(seen_count(2)) << hvx::testing::read_file(processes->agent_log());
  press(false);
  EXPECT_EQ(seen(), (std::vector<std::string>{"KeyPress r 0x0", "KeyRelease r 0x0"}));
}

}  // namespace
}  // namespace hvx::vexo_e2e
