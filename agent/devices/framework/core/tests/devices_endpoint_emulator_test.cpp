// The devices endpoint with real device detection on the device emulator: a
// dock plugged on the bus is announced, listed and withdrawn.
#include "agent/devices/framework/core/devices_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "emulator_process.hpp"
#include "manual_scheduler.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"

namespace {

using namespace hvx::framework_testing;
using namespace std::chrono_literals;
using hvx::ipc_testing::make_message;
using hvx::protocol::Message;
using ::testing::ElementsAre;

// One device on port 2 with two usage pairs. The dock catalog asks for just the first pair, and
// the test expects a single listed device.
nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "dock"}, {"kind", "hid"}, {"vendor_id", dock_vid}, {"product_id", dock_pid}, {"ports", {2}},
             {"usages", {{dock_usage_page, dock_usage}, {1, 6}}}, {"serial", "DK1"}}}}};
}

class devices_on_the_bus : public hvx::ipc_testing::router_test {
 protected:
  // The recorder subscribes before the endpoint exists, so no early broadcast is missed. The bus
  // service connects last because it needs the path of an emulator that is ready.
  void SetUp() override {
    router_test::SetUp();
    recorder = std::make_unique<broadcast_recorder>();
    emulator = std::make_unique<hvx::testing::emulator_process>(scenario());
    ASSERT_TRUE(emulator->ready());
    hid = hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator->bus_path()));
  }
  // Takes things down against the order of their use: the endpoint while the bus service and
  // emulator still live, and the router last, since the recorder removes its handlers from it.
  // This also runs when SetUp stopped at a failed assertion, and resetting an empty pointer does
  // nothing.
  void TearDown() override {
    endpoint.reset();
    hid.reset();
    emulator.reset();
    recorder.reset();
    router_test::TearDown();
  }
  hvx::protocol::devices::Devices devices() {
    auto r = routes().push(make_message(Message::GET, "/devices"), nullptr, false);
    r->wait();
    hvx::protocol::devices::Devices out;
    r->get_payload(out);
    return out;
  }

  std::unique_ptr<broadcast_recorder> recorder;
  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::shared_ptr<hvx::platform::hid::hid_service> hid;
  // Detection gets a plain pointer to this scheduler, so it must outlive the endpoint, which is
  // declared after it and destroyed first.
  device_detection::testing::manual_scheduler sched;
  std::unique_ptr<hvx::master::devices_endpoint> endpoint;
};

TEST_F(devices_on_the_bus, a_dock_on_the_bus_is_announced_listed_and_withdrawn) {
  hvx::master::device_services services;
  services.families.push_back(dock_family());
  services.make_provider = [] { return std::make_unique<recording_provider>(); };
  device_detection::detection_services layers;
  layers.sched = &sched;
  layers.hid = hid;
  services.make_detection = hvx::master::make_detection_factory(layers);
  endpoint = std::make_unique<hvx::master::devices_endpoint>(std::move(services));

  // Time may only move once a timer is pending; advancing earlier would pass before the timer was
  // set, and the collections would never settle.
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() >= 1; }));
  sched.advance(1000ms);  // HID collections are reported once they have settled
  // The announcement arrives through the device's worker thread, so the test polls for both
  // broadcasts instead of reading them at once.
  ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return recorder->entries().size() >= 2; }));
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/state_changed"));
  const auto list = devices();
  ASSERT_EQ(list.devices_size(), 1);
  const auto& shown = list.devices(0);
  EXPECT_EQ(shown.type(), hvx::protocol::devices::Device::HUB);
  EXPECT_EQ(shown.virtual_device().modes(0).interfaces(0).serial_number().value(), "DK1");
  EXPECT_EQ(shown.virtual_device().modes(0).interfaces(0).vid(), "2b9a");

  emulator->command({{"cmd", "unplug"}, {"device", "dock"}});
  // No time is advanced here: a removal is expected without a settling delay, as the third
  // broadcast after arrival and state change.
  ASSERT_TRUE(sched.run_until([&] { return recorder->paths().size() == 3; }));
  EXPECT_EQ(recorder->paths().back(), "/devices/removal");
  EXPECT_EQ(devices().devices_size(), 0);
}

}  // namespace
