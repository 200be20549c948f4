// The devices endpoint on the process router, with the dock family behind the
// family interfaces and a detection owner that records its configuration.
#include "agent/devices/framework/core/devices_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "common/ipc/router.h"
#include "common/util/main_runloop.h"
#include "proto/hvx/protocol/sync_brakmor.pb.h"

namespace {

using namespace hvx::framework_testing;
using namespace std::chrono_literals;
using hvx::ipc_testing::eventually;
using hvx::ipc_testing::make_message;
using hvx::master::devices_endpoint;
using hvx::protocol::Message;
using hvx::protocol::Result;
using ::testing::ElementsAre;

// Stands for device detection: keeps the configuration it was started with.
struct detection_log {
  int created = 0;
  int alive = 0;
  // The peak of alive. A value of 1 after a restart proves that the old detection was gone before
  // the new one was built; an overlap would leave 2.
  int most_alive = 0;
  // A copy that stays after its detection is destroyed. Tests play the detector by calling its
  // callbacks, so it must come from the detection that is running now.
  device_detection::detection_config config;
};

class recorded_detection : public device_detection::device_detection_base {
 public:
  explicit recorded_detection(detection_log& log) : log_(log) {
    ++log_.created;
    // The count is raised first and then compared, so the peak includes the object being built.
    log_.most_alive = std::max(log_.most_alive, ++log_.alive);
  }
  ~recorded_detection() override { --log_.alive; }

 private:
  detection_log& log_;
};

class devices_endpoint_test : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    recorder = std::make_unique<broadcast_recorder>();
  }
  void TearDown() override {
    endpoint.reset();
    recorder.reset();
    router_test::TearDown();
  }
  hvx::master::device_services services() {
    hvx::master::device_services s;
    s.families.push_back(dock_family());
    // Runs again when the devices are restarted, so the plain pointer moves on to the newest
    // provider. The endpoint's side owns the object, and the pointer must not be used after that
    // is gone.
    s.make_provider = [this] {
      auto p = std::make_unique<recording_provider>();
      provider = p.get();
      return p;
    };
    s.make_detection = [this](const device_detection::detection_config& config) {
      // Overwrites the earlier configuration, which is how plug() reaches the new detection after
      // a refresh or resume.
      detections.config = config;
      return std::make_unique<recorded_detection>(detections);
    };
    // Bounds the wait for devices to detach, so that a manager that never finishes would not hold
    // a test up for long.
    s.detach_timeout = 50ms;
    return s;
  }
  void start() { endpoint = std::make_unique<devices_endpoint>(services()); }
  // Blocks until the request is complete, so the result can be read at once. Internal routes
  // answer UNAUTHORIZED unless trusted is set.
  std::shared_ptr<hvx::router::request> send(Message::Verb verb, const std::string& path, bool trusted = false) {
    auto r = routes().push(make_message(verb, path), nullptr, trusted);
    r->wait();
    return r;
  }
  hvx::protocol::devices::Devices devices() {
    hvx::protocol::devices::Devices out;
    EXPECT_TRUE(send(Message::GET, "/devices")->get_payload(out));
    return out;
  }
  // The main loop is drained before returning, because the tests check the effect of a suspend or
  // resume on the very next line.
  void broadcast_and_wait(const std::string& path) {
    hvx::router::broadcast(path);
    drain_main_loop();
  }
  // The detector callbacks run on the main run loop.
  void on_main_loop(std::function<void()> fn) {
    // The lambda refers to this promise and to fn on the caller's stack, so the wait below is what
    // keeps them alive. Calling this from the main loop itself would block it for good, as the
    // posted work could never run.
    std::promise<void> done;
    hvx::util::main_runloop::instance()->post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  // Waits for the two broadcasts of an arrival on top of those already recorded: with 2 entries
  // before, it waits for 4. A failed wait ends only this helper, and the calling test goes on.
  void plug(const std::string& id) {
    const auto before = recorder->entries().size();
    on_main_loop([&] { detections.config.hid.callbacks.arrival(dock_hid(id)); });
    ASSERT_TRUE(eventually([&] { return recorder->entries().size() >= before + 2; }));
  }

  detection_log detections;
  recording_provider* provider = nullptr;
  std::unique_ptr<broadcast_recorder> recorder;
  std::unique_ptr<devices_endpoint> endpoint;
};

TEST_F(devices_endpoint_test, detection_is_configured_from_the_catalog_and_started) {
  start();
  EXPECT_EQ(detections.created, 1);
  ASSERT_EQ(detections.config.hid.filter.m_devices.size(), 1u);
  EXPECT_EQ(detections.config.hid.filter.m_devices[0].usage_page, dock_usage_page);
  EXPECT_TRUE(detections.config.bluetooth.callbacks.arrival && detections.config.audio.callbacks.removal);
  // The dock catalog asks for HID usages only, so the camera filter stays empty.
  EXPECT_TRUE(detections.config.camera.filter.m_devices.empty());
  EXPECT_TRUE(endpoint->devices_started());
}

TEST_F(devices_endpoint_test, a_plugged_device_is_announced_listed_and_withdrawn) {
  start();
  plug("d1");
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/state_changed"));
  const auto list = devices();
  ASSERT_EQ(list.devices_size(), 1);
  EXPECT_EQ(list.devices(0).id(), "d1");
  EXPECT_EQ(list.devices(0).virtual_device().modes(0).interfaces(0).native_id(), "d1");
  // A freshly built record is enough for the removal, since the dock manager looks the device up
  // by its native id.
  on_main_loop([&] { detections.config.hid.callbacks.removal(dock_hid("d1")); });
  ASSERT_TRUE(eventually([&] { return recorder->paths().back() == "/devices/removal"; }));
  EXPECT_EQ(devices().devices_size(), 0);
}

TEST_F(devices_endpoint_test, refresh_rebuilds_every_device_object_and_keeps_the_catalog) {
  start();
  plug("d1");
  // Compared by address further down: the refresh must keep this very object, not build an equal
  // one.
  const auto* catalog = &endpoint->catalog();
  recorder->clear();
  EXPECT_EQ(send(Message::SET, "/devices/refresh")->message().result().code(), Result::SUCCESS);
  EXPECT_EQ(count_log("Refreshing the list of devices"), 1);
  // Read without polling, so the removal must have been delivered by the time the refresh request
  // completes.
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/removal"));
  EXPECT_EQ(detections.created, 2);
  EXPECT_EQ(detections.most_alive, 1);
  EXPECT_EQ(&endpoint->catalog(), catalog);
  // The recorded detection reports nothing by itself, so the list stays empty until the next plug.
  EXPECT_EQ(devices().devices_size(), 0);
  plug("d1");  // the new detection reports it anew
  EXPECT_EQ(devices().devices_size(), 1);
}

TEST_F(devices_endpoint_test, suspended_devices_list_nothing_and_resume_starts_them_again) {
  start();
  plug("d1");
  const auto supported = send(Message::GET, "/devices/supported");
  hvx::protocol::devices::ProductPortfolio before, after;
  ASSERT_TRUE(supported->get_payload(before));
  EXPECT_THAT(before.docks(), ElementsAre("Drosk Dock"));

  broadcast_and_wait("/internal/device_detection_suspend");
  EXPECT_FALSE(endpoint->devices_started());
  EXPECT_EQ(detections.alive, 0);
  EXPECT_EQ(devices().devices_size(), 0);
  ASSERT_TRUE(send(Message::GET, "/devices/supported")->get_payload(after));
  // The portfolio comes from the catalog, which outlives a suspend, so both answers must be equal
  // byte for byte.
  EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());
  // With the devices stopped there is nothing to hand over; the request still succeeds and only
  // the log tells.
  EXPECT_EQ(send(Message::SET, "/internal/devices/brakmor", true)->message().result().code(), Result::SUCCESS);
  EXPECT_EQ(count_log("can't send devices to sync, no packager"), 1);

  broadcast_and_wait("/internal/device_detection_resume");
  EXPECT_TRUE(endpoint->devices_started());
  EXPECT_EQ(detections.created, 2);
  plug("d1");
  EXPECT_EQ(devices().devices_size(), 1);
}

TEST_F(devices_endpoint_test, a_resume_after_a_refresh_while_suspended_keeps_the_running_devices) {
  start();
  broadcast_and_wait("/internal/device_detection_suspend");
  send(Message::SET, "/devices/refresh");
  plug("d1");
  broadcast_and_wait("/internal/device_detection_resume");
  // The start makes the first detection and the refresh the second. The resume finds devices
  // running and must not make a third, which would lose d1.
  EXPECT_EQ(detections.created, 2);
  EXPECT_EQ(detections.most_alive, 1);
  EXPECT_EQ(devices().devices_size(), 1);
  // The device's worker still serves its route through the running manager.
  EXPECT_EQ(send(Message::GET, dock_manager::state_path("d1"))->message().result().code(), Result::SUCCESS);
}

TEST_F(devices_endpoint_test, the_cloud_sync_hand_over_reports_every_box_and_internal_routes_stay_internal) {
  start();
  plug("d1");
  EXPECT_EQ(send(Message::SET, "/internal/devices/brakmor")->message().result().code(), Result::UNAUTHORIZED);
  EXPECT_EQ(send(Message::SET, "/internal/devices/brakmor", true)->message().result().code(), Result::SUCCESS);
  ASSERT_FALSE(provider->events().empty());
  // The number is the length of the reported list. The dock d1 is plugged in, yet it adds no
  // entry.
  EXPECT_EQ(provider->events().back(), "report 0");  // docks have no accessory
}

// As the master endpoint builds it: no provider of its own, so the endpoint
// creates the agent's cloud-sync provider and starts the devices with it.
TEST_F(devices_endpoint_test, built_without_a_provider_it_starts_the_devices_with_the_cloud_sync_provider) {
  auto production = services();
  // An empty factory selects the endpoint's own provider, so the fixture's provider pointer stays
  // null in this test.
  production.make_provider = nullptr;
  endpoint = std::make_unique<devices_endpoint>(std::move(production));
  EXPECT_TRUE(endpoint->devices_started());
  EXPECT_EQ(count_log("devices not started: no provisioning status provider"), 0);
  plug("d1");
  EXPECT_EQ(devices().devices_size(), 1);

  // The provider serves its routes and takes the hand-over to cloud sync.
  const auto state = send(Message::GET, "/room_provision_state");
  EXPECT_EQ(state->message().result().code(), Result::SUCCESS);
  hvx::protocol::sync_brakmor::ProvisionStatus status;
  ASSERT_TRUE(state->get_payload(status));
  EXPECT_EQ(status.status(), hvx::protocol::sync_brakmor::ProvisionStatus::NONE);
  EXPECT_EQ(send(Message::SET, "/internal/devices/brakmor", true)->message().result().code(), Result::SUCCESS);
  // The provider starts in its own time after the request has been answered, so the log line is
  // polled for.
  EXPECT_TRUE(eventually([&] { return count_log("[Brakmor] Starting...") == 1; }));

  endpoint.reset();
  // The provider's route must leave with the endpoint; a leftover handler would still answer here.
  EXPECT_EQ(send(Message::GET, "/room_provision_state")->message().result().code(), Result::NO_SUCH_PATH);
}

TEST_F(devices_endpoint_test, destroying_the_endpoint_withdraws_the_devices_and_its_routes) {
  start();
  plug("d1");
  // Drops the arrival broadcasts, so the removal is the only entry the teardown can leave.
  recorder->clear();
  endpoint.reset();
  // There is no wait between the reset and this check: the destructor may return only after the
  // removal has been delivered.
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/removal"));
  EXPECT_EQ(detections.alive, 0);
  EXPECT_EQ(send(Message::GET, "/devices")->message().result().code(), Result::NO_SUCH_PATH);
}

}  // namespace
