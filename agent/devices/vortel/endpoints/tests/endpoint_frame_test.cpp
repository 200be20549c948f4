// The endpoint frame on in-process stand-ins: the routes an endpoint registers for the features
// it has, the tasks its feature events queue with it as owner, and what its destruction leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

#include "agent/devices/vortel/endpoints/vortel_endpoints.h"
#include "agent/devices/vortel/endpoints/vortelpp_battery.h"
#include "agent/devices/vortel/endpoints/vortelpp_wind_detection.h"
#include "agent/devices/vortel/endpoints/vpp_headset_audio.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "proto/hvx/protocol/message.pb.h"
#include "endpoint_rig.h"
#include "scripted_device.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Message;
using vortelpp::testing::reply;
using vortelpp::testing::scripted_device;
using endpoint_testing::handler_linker;
using endpoint_testing::manual_worker;

class endpoint_frame : public ::testing::Test {
 protected:
  scripted_device device;
  handler_linker linker;
  hvx::router::protobuf_responder responder{"BOX-1", linker};
  manual_worker worker;
};

TEST_F(endpoint_frame, the_battery_registers_the_routes_of_its_features_only) {
  struct row {
    bool status;
    bool saver;
    std::set<std::string> links;
  };
  const std::vector<row> rows = {
      {true, false, {"GET /battery_state/BOX-1", "BROADCAST /battery_state/BOX-1"}},
      {false, true,
       {"GET /devices/BOX-1/battery_saver", "SET /devices/BOX-1/battery_saver", "BROADCAST /devices/BOX-1/battery_saver"}},
      {true, true,
       {"GET /battery_state/BOX-1", "BROADCAST /battery_state/BOX-1", "GET /devices/BOX-1/battery_saver",
        "SET /devices/BOX-1/battery_saver", "BROADCAST /devices/BOX-1/battery_saver"}},
  };
  for (const auto& r : rows) {
    vortelpp::Feature0104iBatterySOC status(device, 3);
    vortelpp::Feature0618iHeadsetBatterySaver saver(device, 4);
    {
      vortelpp_battery battery(r.status ? &status : nullptr, r.saver ? &saver : nullptr, "BOX-1", responder, worker);
      EXPECT_EQ(linker.registered(), r.links) << r.status << r.saver;
      EXPECT_EQ(battery.id(), "BOX-1") << "the device's responder id";
    }
    EXPECT_TRUE(linker.registered().empty()) << "the routes go with the endpoint";
  }
}

TEST_F(endpoint_frame, events_queue_work_owned_by_the_endpoint_which_its_destruction_drops) {
  vortelpp::Feature0104iBatterySOC status(device, 3);
  vortelpp::Feature0500iHeadsetAudio audio(device, 5);
  auto battery = std::make_unique<vortelpp_battery>(&status, nullptr, "BOX-1", responder, worker);
  auto headset = std::make_unique<vpp_headset_audio>("BOX-1", vortelpp_nameplate{}, audio, responder, worker);
  // Some work of someone else stays queued.
  const int other = 0;
  worker.post_task([] {}, &other);

  status.onEvent(0, {0x55, 0x50, 0x01});
  audio.onEvent(0, {0x01});
  audio.onEvent(4, {0x13});
  EXPECT_EQ(worker.queued(battery->task_owner()), 1u);
  EXPECT_EQ(worker.queued(headset->task_owner()), 2u);

  battery.reset();
  EXPECT_EQ(worker.queued(headset->task_owner()), 2u);
  EXPECT_EQ(worker.tasks.size(), 3u) << "only the battery's task is dropped";
  headset.reset();
  EXPECT_EQ(worker.tasks.size(), 1u);
  EXPECT_EQ(worker.queued(&other), 1u);
  // Unsubscribed: a late event posts nothing.
  status.onEvent(0, {0x55, 0x50, 0x01});
  audio.onEvent(0, {0x00});
  EXPECT_EQ(worker.tasks.size(), 1u);
  EXPECT_TRUE(linker.registered().empty());
}

TEST_F(endpoint_frame, the_headset_audio_routes_follow_the_catalog_row) {
  vortelpp::Feature0500iHeadsetAudio audio(device, 5);
  struct row {
    const char* name;
    std::function<void(vortelpp_nameplate&)> set;
    std::set<std::string> paths;
  };
  const std::string base = "/devices/BOX-1/audio/";
  const std::vector<row> rows = {
      {"bare headset", [](vortelpp_nameplate&) {}, {base + "mute"}},
      {"dock", [](vortelpp_nameplate& p) { p.kind = 12; p.sidetone = true; },
       {base + "sidetone_level", base + "sidetone"}},
      {"three-state ANC", [](vortelpp_nameplate& p) { p.three_state_anc = true; }, {base + "anc", base + "mute"}},
      {"ANC button and bitpool",
       [](vortelpp_nameplate& p) {
         p.anc_button_customization = true;
         p.sbc_bitpool = true;
       },
       {base + "anc_button_customization", base + "sbc_bitpool", base + "mute"}},
  };
  for (const auto& r : rows) {
    vortelpp_nameplate plate;
    r.set(plate);
    vpp_headset_audio headset("BOX-1", plate, audio, responder, worker);
    std::set<std::string> paths;
    for (const auto& link : linker.registered()) paths.insert(link.substr(link.find(' ') + 1));
    EXPECT_EQ(paths, r.paths) << r.name;
  }
  vortelpp_nameplate sidetone;
  sidetone.sidetone = true;
  vpp_headset_audio headset("BOX-1", sidetone, audio, responder, worker);
  EXPECT_EQ(linker.registered().count("SET " + base + "sidetone"), 1u);
  EXPECT_EQ(linker.registered().count("GET " + base + "sidetone"), 0u) << "sidetone is written only";
  EXPECT_EQ(linker.registered().count("BROADCAST " + base + "sidetone_level"), 1u);
  EXPECT_EQ(linker.registered().count("BROADCAST " + base + "sbc_bitpool"), 0u);
}

TEST(wind_state, the_state_is_read_most_significant_bit_first) {
  struct row {
    std::vector<std::uint8_t> bitmap;
    std::size_t index;
    std::optional<bool> state;
  };
  const std::vector<row> rows = {
      {{0x40}, 1, true},  {{0x80}, 1, false}, {{0xBF}, 1, false}, {{0x80}, 0, true},
      {{0x00, 0x40}, 9, true}, {{0xFF, 0xBF}, 9, false}, {{0xFF}, 9, std::nullopt}, {{}, 0, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(bool_state_at(r.bitmap, r.index), r.state) << r.index;
}

TEST_F(endpoint_frame, wind_detection_serves_nothing_without_the_wind_state) {
  vortelpp::Feature0116iDeviceBoolState states(device, 6);
  struct row {
    const char* name;
    reply info;
    bool served;
  };
  const std::vector<row> rows = {
      {"states 1 and 7", reply::ok({0x02, 0x00, 0x01, 0x00, 0x07}), true},
      {"7 twice", reply::ok({0x02, 0x00, 0x07, 0x00, 0x07}), true},
      {"no 7", reply::ok({0x02, 0x00, 0x01, 0x00, 0x02}), false},
      {"refused", reply::error(5), false},
  };
  for (const auto& r : rows) {
    device.expect(r.info);
    vortelpp_wind_detection wind("BOX-1", states, responder, worker);
    const std::set<std::string> expected =
        r.served ? std::set<std::string>{"GET /devices/BOX-1/wind_detected", "BROADCAST /devices/BOX-1/wind_detected"}
                 : std::set<std::string>{};
    EXPECT_EQ(linker.registered(), expected) << r.name;
    states.onEvent(0, {0x01, 0x40});
    EXPECT_EQ(worker.queued(wind.task_owner()), r.served ? 1u : 0u) << r.name;
  }
}

TEST_F(endpoint_frame, the_factory_builds_the_kinds_it_knows_for_the_features_the_device_has) {
  vortelpp_nameplate plate;
  const vortelpp_catalog catalog;
  vpp_feature_slots features;
  features.battery = std::make_shared<vortelpp::Feature0104iBatterySOC>(device, 3);
  std::shared_ptr<vortelpp::IVppDevice> none;
  const vortel_endpoint_arguments a{"BOX-1", "path-1", "", plate, catalog, none, features, device_key{},
                                    responder, worker, nullptr};
  const auto make = vortel_feature_endpoints();
  {
    const auto battery = make(vortel_endpoint_kind::battery, a);
    ASSERT_TRUE(battery);
    EXPECT_EQ(linker.registered().count("GET /battery_state/path-1"), 1u) << "the battery's routes carry the battery id";
  }
  EXPECT_FALSE(make(vortel_endpoint_kind::headset_audio, a)) << "no 0x0500";
  EXPECT_FALSE(make(vortel_endpoint_kind::wind_detection, a)) << "no 0x0116";
}

}  // namespace
}  // namespace hvx::devices
