// The backlight, Fn inversion and layout controllers against the emulated keyboard: what they
// read, what each setter writes (and that an unchanged value writes nothing), the device's
// change events, and the write-back after another program changed the feature.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/devices/vexo/input_options/backlight_controller.h"
#include "agent/devices/vexo/input_options/fn_inversion_controller.h"
#include "agent/devices/vexo/input_options/layout_controller.h"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::devices::emulation::emulated_vexo;
using hvx::devices::emulation::light_keyboard;
using hvx::devices::emulation::request_report;
using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

constexpr int sw_id = 0xD;

class keyboard_controllers : public vexo_rig {
 protected:
  bool start_keyboard(const emulated_vexo& device) {
    keyboard_ = device;
    if (!start({device})) return false;
    device_ = open(device);
    return device_ != nullptr;
  }
  template <class Make>
  auto made_on_worker(Make make) {
    decltype(make()) made;
    on_worker([&] { made = make(); });
    return made;
  }
  void TearDown() override {
    on_worker([&] {
      backlight_.reset();
      fn_.reset();
      layout_.reset();
    });
    vexo_rig::TearDown();
  }
  void record(const std::string& what) {
    std::lock_guard held(mutex_);
    calls_.push_back(what);
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> calls() {
    std::lock_guard held(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard held(mutex_);
    return threads_;
  }
  std::string report(const char* feature, int function, const std::string& params) {
    return request_report(keyboard_, feature, function, sw_id, params);
  }
  std::size_t sent(const std::string& report) {
    std::size_t n = 0;
    for (const auto& r : reports()) n += r == report;
    return n;
  }
  void event(const char* feature, const std::string& data) {
    ASSERT_TRUE(personality(keyboard_.id, {{"action", "event"}, {"feature", feature}, {"event", 0}, {"data", data}})["ok"]);
  }
  void external(const char* feature, int function) {
    ASSERT_TRUE(
        personality(keyboard_.id, {{"action", "external"}, {"feature", feature}, {"function", function}, {"swid", 2}})["ok"]);
  }
  void answer(const char* feature, int function, const std::string& hex) {
    ASSERT_TRUE(personality(keyboard_.id,
                            {{"action", "function"}, {"feature", feature}, {"function", function}, {"answer", hex}})["ok"]);
  }
  void refuse(const char* feature, int function) {
    ASSERT_TRUE(personality(keyboard_.id,
                            {{"action", "function"}, {"feature", feature}, {"function", function}, {"error", 5}})["ok"]);
  }
  // Whatever the device sent before its answer to a later request has reached the features,
  // and what they posted has run.
  void settle() {
    auto hosts = vexo::getOrCreateFeature<vexo::Feature4531MultiPlatform>(*device_, 1000);
    ASSERT_TRUE(hosts);
    vexo::MultiPlatformInfo info;
    ASSERT_TRUE(worker_result([&] { return hosts->getFeatureInfos(info); }));
    worker_->drain();
  }

  backlight_controller& backlight() {
    backlight_ = made_on_worker([&] {
      return make_backlight_controller(
          *device_, [this](std::uint8_t level) { record("level " + std::to_string(level)); },
          [this](bool low) { record(low ? "low battery" : "battery ok"); }, "DEV", *worker_);
    });
    EXPECT_TRUE(backlight_);
    return *backlight_;
  }
  fn_inversion_controller& fn() {
    fn_ = made_on_worker([&] {
      return make_fn_inversion_controller(
          *device_, [this](bool keys) { record(keys ? "function keys" : "media keys"); }, "DEV", *worker_);
    });
    EXPECT_TRUE(fn_);
    return *fn_;
  }
  layout_controller& layout() {
    layout_ = made_on_worker([&] { return make_layout_controller(*device_, "DEV", *worker_); });
    EXPECT_TRUE(layout_);
    return *layout_;
  }

  emulated_vexo keyboard_ = light_keyboard();
  std::shared_ptr<vexo::IHidDevice> device_;
  std::unique_ptr<backlight_controller> backlight_;
  std::unique_ptr<fn_inversion_controller> fn_;
  std::unique_ptr<layout_controller> layout_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

// The keyboard's configuration: on, battery saving, manual level 5 of 8, durations 6, 6, 12, 0
// units; what a setter writes is that with its change and effect byte 0xFF.
TEST_F(keyboard_controllers, BacklightReadsTheDeviceAndAnsweredRanges) {
  ASSERT_TRUE(start_keyboard(light_keyboard()));
  auto& light = backlight();
  EXPECT_TRUE(light.is_power_save_supported());
  EXPECT_TRUE(light.is_automatic_brightness_supported());
  EXPECT_TRUE(light.is_brightness_level_supported());
  EXPECT_TRUE(light.is_duration_supported());
  bool on = false, saving = false, automatic = true, low = true;
  std::uint8_t level = 0, min = 9, max = 0, step = 0, def = 0;
  std::uint16_t seconds = 0, dmin = 0, dmax = 0, dstep = 0, ddef = 0;
  ASSERT_TRUE(worker_result([&] {
    return light.get_state(on) && light.get_power_save(saving) && light.get_automatic_brightness(automatic) &&
           light.get_low_battery_status(low) && light.get_brightness_level(level) && light.get_duration(seconds) &&
           light.get_brightness_range(min, max, step, def) && light.get_duration_range(dmin, dmax, dstep, ddef);
  }));
  EXPECT_TRUE(on);
  EXPECT_TRUE(saving);
  EXPECT_FALSE(automatic);
  EXPECT_FALSE(low);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(seconds, 30);
  EXPECT_EQ(std::vector<int>({min, max, step, def}), std::vector<int>({0, 7, 1, 4}));
  EXPECT_EQ(std::vector<int>({dmin, dmax, dstep, ddef}), std::vector<int>({5, 1800, 5, 30}));

  // A stored duration of 0 reads as 5 s, one above 360 units as 1800 s.
  answer("1982", 0, "011cac00000500000600" "0c000000");
  ASSERT_TRUE(worker_result([&] { return light.get_duration(seconds); }));
  EXPECT_EQ(seconds, 5);
  answer("1982", 0, "011cac00000590010600" "0c000000");
  ASSERT_TRUE(worker_result([&] { return light.get_duration(seconds); }));
  EXPECT_EQ(seconds, 1800);
}

TEST_F(keyboard_controllers, BacklightSettersWriteTheWholeConfigurationOnlyOnAChange) {
  ASSERT_TRUE(start_keyboard(light_keyboard()));
  auto& light = backlight();
  struct step {
    const char* what;
    std::function<bool()> set;
    const char* params;  // empty: nothing is written
  };
  const std::vector<step> steps{
      {"state unchanged", [&] { return light.set_state(true); }, ""},
      {"level unchanged", [&] { return light.set_brightness_level(5); }, ""},
      {"duration unchanged", [&] { return light.set_duration(30); }, ""},
      {"state off", [&] { return light.set_state(false); }, "001cff05060006000c000000"},
      {"battery saving off", [&] { return light.set_power_save(false); }, "0018ff05060006000c000000"},
      {"automatic", [&] { return light.set_automatic_brightness(true); }, "0008ff05060006000c000000"},
      {"automatic again", [&] { return light.set_automatic_brightness(true); }, ""},
      {"level 2 is manual mode 3", [&] { return light.set_brightness_level(2); }, "0018ff02060006000c000000"},
      {"not automatic from manual", [&] { return light.set_automatic_brightness(false); }, ""},
      {"3 s is one unit", [&] { return light.set_duration(3); }, "0018ff02010001000c000000"},
      {"4000 s is 360 units", [&] { return light.set_duration(4000); }, "0018ff02680168010c000000"},
  };
  for (const auto& s : steps) {
    const auto before = reports().size();
    ASSERT_TRUE(worker_result(s.set)) << s.what;
    if (*s.params) {
      EXPECT_EQ(sent(report("1982", 1, s.params)), 1u) << s.what;
    } else {
      EXPECT_EQ(reports().size(), before) << s.what;
    }
  }
  EXPECT_EQ(state(keyboard_.id)["backlight"]["config"], "0018ac00000268016801" "0c000000");
  EXPECT_EQ(state(keyboard_.id)["backlight"]["effect"], 0xFF);

  // A refused write leaves the cache: the same value is written again next time.
  refuse("1982", 1);
  EXPECT_FALSE(worker_result([&] { return light.set_state(true); }));
  EXPECT_EQ(count_log("[backlight_controller] Failed to set Backlight state [DEV]"), 1);
  EXPECT_FALSE(worker_result([&] { return light.set_state(true); }));
  EXPECT_EQ(sent(report("1982", 1, "0118ff02680168010c000000")), 2u);
}

TEST_F(keyboard_controllers, BacklightWithoutManualLevelsTurnsAutomaticOffToModeZero) {
  auto plain = light_keyboard();
  // Battery saving, automatic brightness and durations; no manual level; mode 1.
  plain.vexo["backlight"]["config"] = "010c8c000005060006000c000000";
  ASSERT_TRUE(start_keyboard(plain));
  auto& light = backlight();
  EXPECT_FALSE(light.is_brightness_level_supported());
  ASSERT_TRUE(worker_result([&] { return light.set_automatic_brightness(false); }));
  // Not in a manual mode, the level is half the 8 levels.
  EXPECT_TRUE(saw_report(report("1982", 1, "0104ff04060006000c000000")));
  std::uint8_t level = 0;
  EXPECT_FALSE(worker_result([&] { return light.set_brightness_level(2); }));
  EXPECT_FALSE(worker_result([&] { return light.get_brightness_level(level); }));
  EXPECT_EQ(count_log("[backlight_controller] Component Backlight brightness level not supported [DEV]"), 2);
}

// The factory configuration: on, options and battery saving from capability bits 0 to 2,
// automatic from bit 3, half the levels, 30 s where durations are kept, effect byte 0.
TEST_F(keyboard_controllers, BacklightResetWritesTheFactoryConfiguration) {
  struct c {
    const char* config;
    const char* written;
  };
  const std::vector<c> cases{
      {"011cac000005060006000c000000", "010c0004060006000c000000"},
      // No duration capability and a first duration of 0: the durations stay as read.
      {"011c2c000005000006000c000000", "010c0004000006000c000000"},
  };
  std::vector<emulated_vexo> keyboards;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto variant = light_keyboard("keyboard" + std::to_string(i));
    variant.serial = "2305LK100" + std::to_string(i);
    variant.ports = {static_cast<int>(i) + 1};
    variant.first_index = 70 + 10 * static_cast<int>(i);
    variant.vexo["backlight"]["config"] = cases[i].config;
    keyboards.push_back(variant);
  }
  ASSERT_TRUE(start(keyboards));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    keyboard_ = keyboards[i];
    device_ = open(keyboard_);
    ASSERT_TRUE(device_);
    auto& light = backlight();
    ASSERT_TRUE(worker_result([&] { return light.reset(); })) << i;
    EXPECT_TRUE(saw_report(report("1982", 1, cases[i].written))) << i;
    EXPECT_EQ(state(keyboard_.id)["backlight"]["effect"], 0) << i;
    on_worker([&] { backlight_.reset(); });
  }
}

TEST_F(keyboard_controllers, BacklightFollowsTheDevicesEventsOnTheWorker) {
  ASSERT_TRUE(start_keyboard(light_keyboard()));
  auto& light = backlight();
  // levels, level, status, fourth byte
  event("1982", "08080500");  // a level the device does not have
  event("1982", "08050500");  // manual, the cached level: no callback
  event("1982", "08030500");  // manual at 3
  event("1982", "08030100");  // low battery
  event("1982", "08030000");
  event("1982", "08060600");  // mode 4 at level 6
  ASSERT_TRUE(eventually([&] { return calls().size() == 4; }));
  EXPECT_EQ(calls(), (std::vector<std::string>{"level 3", "low battery", "battery ok", "level 6"}));
  EXPECT_EQ(count_log("[backlight_controller] Invalid Backlight level: 8 reported for change event [DEV]"), 1);
  for (const auto& id : threads()) EXPECT_EQ(id, worker_->thread_id());
  // Mode 4 goes out in two bits as 00.
  ASSERT_TRUE(worker_result([&] { return light.set_state(false); }));
  EXPECT_TRUE(saw_report(report("1982", 1, "0004ff06060006000c000000")));

  // Status 2 is automatic and keeps the level: turning automatic on writes nothing.
  event("1982", "08010200");
  settle();
  const auto before = reports().size();
  ASSERT_TRUE(worker_result([&] { return light.set_automatic_brightness(true); }));
  EXPECT_EQ(reports().size(), before);
  EXPECT_EQ(calls().size(), 4u);
}

TEST_F(keyboard_controllers, BacklightWritesItsConfigurationBackAfterAnotherProgramsWrite) {
  ASSERT_TRUE(start_keyboard(light_keyboard()));
  auto& light = backlight();
  const auto written_back = report("1982", 1, "011cff05060006000c000000");
  const auto notified = clock_type::now();
  external("1982", 1);
  ASSERT_TRUE(saw_report(written_back));
  // The first attempt writes nothing: the write comes one period later.
  EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200));
  EXPECT_EQ(count_log("[backlight_controller] External change notification for Backlight configuration [DEV]"), 1);

  // Every write refused: attempts 2 to 5 write, then the repeater gives up.
  refuse("1982", 1);
  external("1982", 1);
  ASSERT_TRUE(eventually([&] { return count_log("No more retries will be made") == 1; }));
  EXPECT_EQ(sent(written_back), 5u);
  EXPECT_EQ(count_log("[backlight_controller] Failed to flush Backlight configuration for attempt: 5 [DEV]"), 1);

  // Gone with a re-flush running: nothing more is written.
  external("1982", 1);
  const auto notice = "[backlight_controller] External change notification for Backlight configuration [DEV]";
  ASSERT_TRUE(eventually([&] { return count_log(notice) == 3; }));
  on_worker([&] { backlight_.reset(); });
  (void)light;
  settle();
  EXPECT_EQ(sent(written_back), 5u);
}

TEST_F(keyboard_controllers, FnInversionSpeaksOfFunctionKeysForTheCurrentHost) {
  ASSERT_TRUE(start_keyboard(light_keyboard()));
  auto& keys = fn();
  bool function_keys = false;
  ASSERT_TRUE(worker_result([&] { return keys.get_state(function_keys); }));
  EXPECT_TRUE(saw_report(report("40a3", 0, "00")));
  EXPECT_TRUE(function_keys);

  // Function keys on is "not inverted", as cached: nothing goes out.
  const auto before = reports().size();
  ASSERT_TRUE(worker_result([&] { return keys.set_state(true); }));
  EXPECT_EQ(reports().size(), before);
  ASSERT_TRUE(worker_result([&] { return keys.set_state(false); }));
  EXPECT_TRUE(saw_report(report("40a3", 1, "0001")));
  EXPECT_EQ(state(keyboard_.id)["fn_inversion"], json::array({true, false, false}));

  // The device's default for host 0 is inverted.
  ASSERT_TRUE(worker_result([&] { return keys.set_state(true); }));
  ASSERT_TRUE(worker_result([&] { return keys.reset(); }));
  ASSERT_TRUE(worker_result([&] { return keys.get_state(function_keys); }));
  EXPECT_FALSE(function_keys);
  EXPECT_EQ(sent(report("40a3", 1, "0001")), 2u);

  // The cache holds what the device answered, not what was asked.
  answer("40a3", 1, "00010100");
  ASSERT_TRUE(worker_result([&] { return keys.set_state(true); }));
  ASSERT_TRUE(worker_result([&] { return keys.set_state(true); }));
  EXPECT_EQ(sent(report("40a3", 1, "0000")), 3u);
}

TEST_F(keyboard_controllers, FnInversionEventsOfAnyHostReachTheOwnerAndTheCache) {
  ASSERT_TRUE(start_keyboard(light_keyboard()));
  auto& keys = fn();
  event("40a3", "02010000");
  event("40a3", "00010000");
  ASSERT_TRUE(eventually([&] { return calls().size() == 2; }));
  EXPECT_EQ(calls(), (std::vector<std::string>{"media keys", "media keys"}));
  // Inverted as the event said: asking for media keys writes nothing.
  const auto before = reports().size();
  ASSERT_TRUE(worker_result([&] { return keys.set_state(false); }));
  EXPECT_EQ(reports().size(), before);

  const auto notified = clock_type::now();
  external("40a3", 1);
  ASSERT_TRUE(saw_report(report("40a3", 1, "0001")));
  EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200));
  EXPECT_TRUE(eventually(
      [&] { return count_log("[fn_inversion_controller] Flush Fn Inversion state: ON for host index: 0 [DEV]") == 1; }));
}

TEST_F(keyboard_controllers, FnInversionWithoutTheHostsFeatureAsksForTheCurrentHost) {
  auto lone = light_keyboard();
  lone.features = {"0003", "0005", "1000", "1814", "4303", "1982", "40a3", "4531"};
  ASSERT_TRUE(start_keyboard(lone));
  auto& keys = fn();
  bool function_keys = false;
  ASSERT_TRUE(worker_result([&] { return keys.get_state(function_keys); }));
  EXPECT_TRUE(saw_report(report("40a3", 0, "ff")));
  EXPECT_EQ(count_log("[fn_inversion_controller] Using current host mode as Hosts Info feature not detected [DEV]"), 1);
}

TEST_F(keyboard_controllers, LayoutKeepsTheHostOnTheChosenPlatform) {
  ASSERT_TRUE(start_keyboard(light_keyboard()));
  auto& keys = layout();
  std::uint32_t chosen = 9;
  // macOS is descriptor 1, platform 1; the host is on Windows (0).
  ASSERT_TRUE(worker_result([&] { return keys.set_layout(layout_controller::mac); }));
  EXPECT_TRUE(saw_report(report("4531", 1, "01")));
  EXPECT_EQ(sent(report("4531", 1, "02")), 0u) << "the search ends at the first match";
  EXPECT_TRUE(saw_report(report("4531", 3, "0001")));
  EXPECT_EQ(state(keyboard_.id)["platforms"], json::array({1, 0, 0}));
  ASSERT_TRUE(worker_result([&] { return keys.get_layout(chosen); }));
  EXPECT_EQ(chosen, layout_controller::mac);

  // The keyboard moves itself (source 0), another host moves, the user moves it on the
  // keyboard (raw source 2), the keyboard reports the chosen platform: only the first is put back.
  const auto put_back = report("4531", 3, "0001");
  ASSERT_TRUE(personality(keyboard_.id, {{"action", "platform"}, {"host", 0}, {"index", 0}, {"source", 0}})["ok"]);
  ASSERT_TRUE(saw_report(put_back, 2));
  ASSERT_TRUE(personality(keyboard_.id, {{"action", "platform"}, {"host", 1}, {"index", 1}, {"source", 0}})["ok"]);
  ASSERT_TRUE(personality(keyboard_.id, {{"action", "platform"}, {"host", 0}, {"index", 2}, {"source", 2}})["ok"]);
  event("4531", "000100");
  settle();
  EXPECT_EQ(sent(put_back), 2u);
  EXPECT_EQ(count_log("[layout_controller] Ignore platform change event with external host index: 1 for host index: 0 "
                      "[DEV]"),
            1);
  EXPECT_EQ(count_log("[layout_controller] Ignore platform change event for manual layout change [DEV]"), 1);

  // Another program's write is put back one period later.
  const auto notified = clock_type::now();
  external("4531", 3);
  ASSERT_TRUE(saw_report(put_back, 3));
  EXPECT_GE(clock_type::now() - notified, std::chrono::milliseconds(200));
}

TEST_F(keyboard_controllers, LayoutChangesSearchAgainAndDisabledStopsListening) {
  ASSERT_TRUE(start_keyboard(light_keyboard()));
  auto& keys = layout();
  std::uint32_t chosen = 9;
  // Windows is where the host is: found at descriptor 0, nothing written. AUTO moves the
  // host to macOS; MAC, the same platform, searches again and writes nothing more.
  ASSERT_TRUE(worker_result([&] { return keys.set_layout(layout_controller::windows); }));
  ASSERT_TRUE(worker_result([&] { return keys.set_layout(layout_controller::automatic); }));
  ASSERT_TRUE(worker_result([&] { return keys.set_layout(layout_controller::mac); }));
  EXPECT_EQ(sent(report("4531", 1, "01")), 2u);
  EXPECT_EQ(sent(report("4531", 3, "0001")), 1u);

  EXPECT_FALSE(worker_result([&] { return keys.set_layout(4); }));
  ASSERT_TRUE(worker_result([&] { return keys.get_layout(chosen); }));
  EXPECT_EQ(chosen, layout_controller::disabled);
  EXPECT_EQ(count_log("[layout_controller] Failed to convert the layout to the supported platform [DEV]"), 1);

  ASSERT_TRUE(worker_result([&] { return keys.set_layout(layout_controller::mac); }));
  ASSERT_TRUE(worker_result([&] { return keys.set_layout(layout_controller::disabled); }));
  ASSERT_TRUE(personality(keyboard_.id, {{"action", "platform"}, {"host", 0}, {"index", 0}, {"source", 0}})["ok"]);
  external("4531", 3);
  settle();
  EXPECT_EQ(sent(report("4531", 3, "0001")), 1u);
  EXPECT_EQ(count_log("[layout_controller] External change notification for Multi Platform state [DEV]"), 0);
  ASSERT_TRUE(worker_result([&] { return keys.get_layout(chosen); }));
  EXPECT_EQ(chosen, layout_controller::disabled);
}

TEST_F(keyboard_controllers, LayoutNeedsOsDetectionAndSettingTheHostPlatform) {
  auto fixed = light_keyboard();
  fixed.vexo["multi_platform"]["flags"] = 1;
  ASSERT_TRUE(start_keyboard(fixed));
  EXPECT_FALSE(made_on_worker([&] { return make_layout_controller(*device_, "DEV", *worker_); }));
  EXPECT_EQ(count_log("[layout_controller] Multi Platform feature doesn't support osDetection: TRUE or setHostPlatform: "
                      "FALSE [DEV]"),
            1);
}

}  // namespace
}  // namespace hvx::devices
