// The battery, friendly-name, light-measurement and haptic responders against emulated devices.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/haptic_feature.h"
#include "agent/devices/vexo/responders/battery_status.h"
#include "agent/devices/vexo/responders/friendly_name.h"
#include "agent/devices/vexo/responders/haptic_player.h"
#include "agent/devices/vexo/responders/light_measurement.h"
#include "common/util/settings.h"
#include "proto/hvx/protocol/haptic.pb.h"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Result;
using hvx::protocol::wireless::BatterySimple;
using hvx::protocol::Message;
using hvx::vexo_testing::vexo_rig;
using namespace hvx::devices::emulation;
using json = nlohmann::json;

class feature_responders : public vexo_rig {};

TEST(BatteryMapping, StatusBytesOfBothFeatures) {
  struct level_case {
    std::uint8_t status;
    BatterySimple::ChargingStatus expected;
  };
  for (const auto& c : std::vector<level_case>{{0, BatterySimple::NOTCHARGING},
                                               {1, BatterySimple::SUBOPTIMALCHARGING},
                                               {2, BatterySimple::SUBOPTIMALCHARGING},
                                               {3, BatterySimple::FULLCHARGE},
                                               {4, BatterySimple::SLOWCHARGING},
                                               {5, BatterySimple::NOTCHARGING},
                                               {200, BatterySimple::NOTCHARGING}}) {
    const auto out = to_battery_simple(vexo::BatteryStatus{42, 40, c.status});
    EXPECT_EQ(out.charging_status(), c.expected) << int(c.status);
    EXPECT_EQ(out.detailed_percentage(), 42u);
    EXPECT_EQ(out.user_percentage(), 42u);
  }
  struct unified_case {
    std::uint8_t charging;
    bool fast;
    BatterySimple::ChargingStatus expected;
  };
  for (const auto& c : std::vector<unified_case>{{1, true, BatterySimple::FASTCHARGE},
                                                 {1, false, BatterySimple::SUBOPTIMALCHARGING},
                                                 {2, false, BatterySimple::SLOWCHARGING},
                                                 {3, false, BatterySimple::FULLCHARGE},
                                                 {4, false, BatterySimple::NOTCHARGING},
                                                 {5, false, BatterySimple::SUBOPTIMALCHARGING},
                                                 {6, false, BatterySimple::NOTCHARGING},
                                                 {0, true, BatterySimple::FASTCHARGE}}) {
    vexo::UnifiedBatteryStatus status;
    status.stateOfCharge = 77;
    status.chargingStatus = c.charging;
    status.fastCharging = c.fast;
    const auto out = to_battery_simple(status);
    EXPECT_EQ(out.charging_status(), c.expected) << int(c.charging) << " " << c.fast;
    EXPECT_EQ(out.detailed_percentage(), 77u);
  }
}

TEST_F(feature_responders, TheLevelFeatureServesTheRouteAndItsEventsAreBroadcast) {
  auto mouse = haptic_mouse();
  mouse.features.push_back("1004");  // both features: 0x1000 wins
  ASSERT_TRUE(start({mouse}));
  auto device = open(mouse);
  ASSERT_TRUE(device);
  int refreshed = 0;
  auto battery = std::make_unique<vexo_battery_status>(device, [&] { ++refreshed; }, *responder_, *worker_);
  EXPECT_EQ(refreshed, 1);
  broadcasts_.listen("/battery_state/DEV");

  const auto reply = ask(Message::GET, "/battery_state/DEV");
  ASSERT_EQ(reply.result().code(), Result::SUCCESS) << reply.result().what();
  EXPECT_EQ(payload_json(reply), (json{{"@type", "type.googleapis.com/hvx.protocol.wireless.BatterySimple"},
                                       {"detailedPercentage", 55},
                                       {"userPercentage", 55},
                                       {"chargingStatus", "FULLCHARGE"}}));
  EXPECT_EQ(ask(Message::GET, "/devices/DEV/battery_state").result().code(), Result::NO_SUCH_PATH);
  EXPECT_TRUE(broadcasts_.entries().empty()) << "the first reading is not broadcast";

  ASSERT_TRUE(personality("mouse", {{"action", "event"}, {"feature", "1000"}, {"event", 0}, {"data", "1e1a04"}})["ok"]);
  const auto event = broadcasts_.wait_for("/battery_state/DEV");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["detailedPercentage"], 30);
  EXPECT_EQ((*event)["chargingStatus"], "SLOWCHARGING");
  EXPECT_EQ(refreshed, 1) << "events do not refresh the packager item";
  for (const auto& r : reports()) EXPECT_NE(r.substr(4, 2), "0a") << "the unified feature is never asked";

  battery.reset();
  EXPECT_EQ(ask(Message::GET, "/battery_state/DEV").result().code(), Result::NO_SUCH_PATH);
}

TEST_F(feature_responders, WithoutALevelFeatureTheUnifiedOneServesAndWithoutEitherNoRoute) {
  auto presenter = serial_less_presenter();
  presenter.features = {"0003", "0005", "1004"};
  presenter.vexo["unified_battery"] = {{"charge", 64}, {"flags", 4}, {"charging", 1}, {"external", 0}, {"fast", true}};
  auto bare = rgb_light();
  ASSERT_TRUE(start({presenter, bare}));
  auto unified = open(presenter);
  ASSERT_TRUE(unified);
  vexo_battery_status battery(unified, nullptr, *responder_, *worker_);
  const auto reply = ask(Message::GET, "/battery_state/DEV");
  ASSERT_EQ(reply.result().code(), Result::SUCCESS);
  EXPECT_EQ(payload_json(reply)["chargingStatus"], "FASTCHARGE");
  EXPECT_EQ(payload_json(reply)["detailedPercentage"], 64);

  hvx::router::protobuf_responder other("LIGHT", *linker_);
  auto light = open(bare);
  ASSERT_TRUE(light);
  vexo_battery_status none(light, nullptr, other, *worker_);
  EXPECT_EQ(ask(Message::GET, "/battery_state/LIGHT").result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(count_log("[vexo_battery_status] Failed to initialize Battery Status features! [LIGHT]"), 1);
}

}  // namespace
}  // namespace hvx::devices
