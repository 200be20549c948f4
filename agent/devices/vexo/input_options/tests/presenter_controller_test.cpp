// The presenter controller against the emulated presenter remote: the raw intensity of each
// vibration level and the level of each raw intensity, the bytes of every write with its group
// mask, what a repeated value costs, the capability gates, and the write-back of the whole
// record after another program changed it.
#include <gtest/gtest.h>

#include "agent/devices/vexo/input_options/presenter_controller.h"
#include "agent/devices/vexo/tests/vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::devices::emulation::emulated_vexo;
using hvx::devices::emulation::light_keyboard;
using hvx::devices::emulation::presenter_remote;
using hvx::vexo_testing::vexo_rig;
using namespace std::chrono_literals;

// Report 0x11, device 0xFF, index, function and software id 0xD, parameters, zeros to 20 bytes.
std::string wire(const std::string& head) { return head + std::string(40 - head.size(), '0'); }

// The remote's presenter feature is at index 183 (0xB7): function 2 is the settings write.
std::string settings_write(const std::string& params) { return wire("11ffb72d" + params); }

class presenter : public vexo_rig {
 protected:
  bool start_remote(int capabilities = 7) {
    remote_ = presenter_remote();
    remote_.vexo["presenter"]["capabilities"] = capabilities;
    if (!start({remote_})) return false;
    device_ = open(remote_);
    return device_ != nullptr;
  }
  presenter_controller* controller() {
    on_worker([&] { controller_ = presenter_controller::create(*device_, "DEV", *worker_); });
    return controller_.get();
  }
  void TearDown() override {
    on_worker([&] { controller_.reset(); });
    vexo_rig::TearDown();
  }
  std::size_t sent(const std::string& report) {
    std::size_t n = 0;
    for (const auto& r : reports()) n += r == report;
    return n;
  }
  void function(int number, nlohmann::json row) {
    row["action"] = "function";
    row["feature"] = "1a00";
    row["function"] = number;
    ASSERT_TRUE(personality(remote_.id, row)["ok"]);
  }

  emulated_vexo remote_;
  std::shared_ptr<vexo::IHidDevice> device_;
  std::unique_ptr<presenter_controller> controller_;
};

TEST_F(presenter, OnlyADeviceWithTheFeatureGetsOne) {
  ASSERT_TRUE(start({light_keyboard()}));
  device_ = open(light_keyboard());
  ASSERT_TRUE(device_);
  EXPECT_EQ(controller(), nullptr);
}

TEST_F(presenter, EachWriteSendsItsGroupOnly) {
  ASSERT_TRUE(start_remote());
  auto* c = controller();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->supports_keep_alive() && c->supports_vibration() && c->supports_laser());
  // The remote starts at intensity 0x66 with the three alerts on.
  struct write_case {
    const char* what;
    std::function<bool()> set;
    const char* params;  // mask, flags, period, action id, HID value, modifiers, intensity, alerts, 0, 0
  };
  const std::vector<write_case> writes{
      {"level 3 is 84", [&] { return c->set_vibration_intensity(3); }, "04000000000000005400000000"},
      {"level 20 is 254", [&] { return c->set_vibration_intensity(20); }, "0400000000000000fe00000000"},
      {"level 5 is 128", [&] { return c->set_vibration_intensity(5); }, "04000000000000008000000000"},
      {"connection alert off, the other two as they were", [&] { return c->set_connection_alert_enabled(false); },
       "08000000000000000005000000"},
      {"vibration off", [&] { return c->set_vibration_enabled(false); }, "08000000000000000004000000"},
      {"low battery alert off", [&] { return c->set_low_battery_alert_enabled(false); },
       "08000000000000000000000000"},
      {"keep-alive configuration", [&] { return c->set_keep_alive_configuration(30, 1, 115, 0); },
       "0200001e010073000000000000"},
      {"keep-alive on", [&] { return c->set_keep_alive_activated(true); }, "01010000000000000000000000"},
      {"laser on", [&] { return c->set_laser_activated(true); }, "10020000000000000000000000"},
  };
  for (const auto& w : writes) {
    ASSERT_TRUE(worker_result(w.set)) << w.what;
    EXPECT_EQ(sent(settings_write(w.params)), 1u) << w.what;
  }
  // An unchanged value writes nothing.
  const auto before = reports().size();
  ASSERT_TRUE(worker_result([&] {
    return c->set_vibration_intensity(5) && c->set_vibration_enabled(false) &&
           c->set_keep_alive_configuration(30, 1, 115, 0);
  }));
  EXPECT_EQ(reports().size(), before);

  // The device took each group over; a vibration of 1000 ms at level 5 goes out as 03E8 80.
  ASSERT_TRUE(worker_result([&] { return c->vibrate(1000, 5) && c->vibrate(300, 200); }));
  EXPECT_EQ(sent(wire("11ffb71d03e880")), 1u);
  EXPECT_EQ(sent(wire("11ffb71d012cfe")), 1u) << "levels above 8 act as 8";
  const auto held = state(remote_.id)["presenter"];
  EXPECT_EQ(held, (nlohmann::json{{"keep_alive_activated", true},
                                  {"laser_activated", true},
                                  {"keep_alive_period", 30},
                                  {"keep_alive_action_id", 1},
                                  {"keep_alive_hid_value", 115},
                                  {"keep_alive_modifier_mask", 0},
                                  {"vibration_intensity", 128},
                                  {"vibration_enabled", false},
                                  {"connection_alert_enabled", false},
                                  {"low_battery_alert_enabled", false},
                                  {"vibrations", {{{"duration", 1000}, {"intensity", 128}},
                                                  {{"duration", 300}, {"intensity", 254}}}}}));
}

TEST_F(presenter, ReadsTheWholeRecordAndTurnsIntensityIntoALevel) {
  ASSERT_TRUE(start_remote());
  auto* c = controller();
  ASSERT_TRUE(c);
  std::uint8_t min = 9, max = 9, res = 9, def = 9;
  ASSERT_TRUE(worker_result([&] { return c->get_vibration_intensity_range(min, max, res, def); }));
  EXPECT_EQ(std::vector<int>({min, max, res, def}), std::vector<int>({0, 8, 1, 5}));

  struct level_case {
    const char* answer;  // the settings record as the device reads it
    int level;
  };
  const std::vector<level_case> levels{{"000000000000006400000000", 4},
                                       {"00000000000000ff00000000", 8},
                                       {"000000000000008000000000", 5},
                                       {"000000000000000000000000", 0},
                                       {"000000000000003500000000", 2}};
  for (const auto& l : levels) {
    function(3, {{"answer", l.answer}});
    std::uint8_t level = 99;
    ASSERT_TRUE(worker_result([&] { return c->get_vibration_intensity(level); })) << l.answer;
    EXPECT_EQ(level, l.level) << l.answer;
  }

  // Keep-alive and laser on, period 60, action id 1, HID value 0x4F, no modifiers, the alerts
  // all on.
  function(3, {{"answer", "03003c01004f000507"}});
  bool keep_alive = false, laser = false, vibration = false, connection = false, low_battery = false;
  std::uint16_t period = 0, hid = 0;
  std::uint8_t action = 0, modifiers = 9;
  ASSERT_TRUE(worker_result([&] {
    return c->get_keep_alive_activated(keep_alive) && c->get_laser_activated(laser) &&
           c->get_vibration_enabled(vibration) && c->get_connection_alert_enabled(connection) &&
           c->get_low_battery_alert_enabled(low_battery) &&
           c->get_keep_alive_configuration(period, action, hid, modifiers);
  }));
  EXPECT_EQ(std::vector<int>({keep_alive, laser, vibration, connection, low_battery, period, action, hid, modifiers}),
            std::vector<int>({1, 1, 1, 1, 1, 60, 1, 0x4F, 0}));

  // A failed read leaves the out-value as it was.
  function(3, {{"error", 5}});
  std::uint8_t level = 42;
  EXPECT_FALSE(worker_result([&] { return c->get_vibration_intensity(level); }));
  EXPECT_EQ(level, 42);
}

TEST_F(presenter, WithoutKeepAliveItRefusesItsGroupAndFlushesTheRest) {
  ASSERT_TRUE(start_remote(6));  // vibration and laser
  auto* c = controller();
  ASSERT_TRUE(c);
  const auto before = reports().size();
  bool on = true;
  EXPECT_FALSE(worker_result([&] { return c->set_keep_alive_configuration(30, 1, 115, 0); }));
  EXPECT_FALSE(worker_result([&] { return c->set_keep_alive_activated(true); }));
  EXPECT_FALSE(worker_result([&] { return c->get_keep_alive_activated(on); }));
  EXPECT_TRUE(on);
  EXPECT_EQ(reports().size(), before);

  // Another program's write: the whole record goes back with the vibration and laser groups,
  // once, the first attempt a period later.
  const auto flushed = settings_write("1c000000000000006607000000");
  const auto changed = std::chrono::steady_clock::now();
  ASSERT_TRUE(personality(remote_.id, {{"action", "external"}, {"feature", "1a00"}, {"function", 2}, {"swid", 2}})["ok"]);
  ASSERT_TRUE(saw_report(flushed));
  EXPECT_GE(std::chrono::steady_clock::now() - changed, 200ms);
  worker_->drain();
  EXPECT_EQ(sent(flushed), 1u);
}

TEST_F(presenter, UnreadableCapabilitiesMakeEveryGroupUnsupported) {
  ASSERT_TRUE(start_remote());
  function(0, {{"error", 5}});
  auto* c = controller();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->supports_keep_alive() || c->supports_vibration() || c->supports_laser());
  bool on = false;
  std::uint8_t level = 0;
  const std::vector<std::function<bool()>> refused{
      [&] { return c->set_vibration_intensity(3); },  [&] { return c->set_vibration_enabled(false); },
      [&] { return c->set_connection_alert_enabled(false); }, [&] { return c->set_low_battery_alert_enabled(false); },
      [&] { return c->set_keep_alive_activated(true); },     [&] { return c->set_laser_activated(true); },
      [&] { return c->get_vibration_intensity(level); },     [&] { return c->get_laser_activated(on); },
      [&] { return c->vibrate(100, 3); }};
  const auto before = reports().size();
  for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_FALSE(worker_result(refused[i])) << i;
  EXPECT_EQ(reports().size(), before);

  // The write-back still runs, with no group named.
  ASSERT_TRUE(personality(remote_.id, {{"action", "external"}, {"feature", "1a00"}, {"function", 2}, {"swid", 2}})["ok"]);
  EXPECT_TRUE(saw_report(settings_write("00000000000000006607000000")));
}

}  // namespace
}  // namespace hvx::devices
