// The camera device with its settings parts: an arrival of a camera on the recording
// platform publishes the routes, reads the stored common settings and applies the
// auto-framing settings; a removal takes the routes away again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/packager/product_packager.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/rerazu/camera/uvc_device.h"
#include "camera_device_rig.h"
#include "camera_test_support.h"

namespace hvx::camera_testing {
namespace {

namespace ds = hvx::devices::device_settings;
using hvx::devices::camera_arrival_message;
using hvx::devices::camera_catalog;
using hvx::devices::camera_nameplate;
using hvx::devices::uvc_device;
using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::CommonSettings;
using hvx::protocol::devices::Rerazu;
using ::testing::IsEmpty;

class uvc_device_settings_test : public camera_parts_test {
 protected:
  void SetUp() override {
    camera_parts_test::SetUp();
    // Takes the first fitting entry of the real catalog instead of a fixed one, so the test does
    // not depend on a particular model staying listed. If none fits, the check below stops the
    // test.
    for (const camera_nameplate& r : catalog.rows()) {
      if (r.kind == 1 && hvx::devices::is_keenframe_blob_camera(r) && r.hw_settings) {
        row = r;
        break;
      }
    }
    ASSERT_NE(row.codename, "") << "the catalog has an auto-framing camera that keeps its own settings";
    // The writable 30-byte auto-framing record, then a zoom control from 100 to 500. They are
    // offered here because the arrival takes the rig's camera.
    rig.offer(unit_ids::app_settings, 1, 3, 30);
    rig.offer(unit_ids::terminal, 11, 3, 2, 100, 500, 1, 100);
  }
  void TearDown() override {
    // The device holds services that refer to the other members and to the base fixture, so it
    // goes before the base class tears down.
    device.reset();
    camera_parts_test::TearDown();
  }

  // Ids come from the chosen row so that the catalog finds it, and the serial "SN42" is the one
  // the stored settings are keyed by. Anything the camera should find in storage must be saved
  // before this call.
  void arrive() {
    device = std::make_unique<uvc_device>(id, services, worker);
    camera_arrival_message arrival;
    arrival.usb.vendor_id = row.vendor_id;
    arrival.usb.product_id = row.product_id;
    arrival.usb.location_id = 0x01200000;
    arrival.usb.serial_number = "SN42";
    arrival.usb.product_name = "Test camera";
    (*device)(arrival);
  }

  // Pushes a request through the router and expects the answer by the time push returns. With no
  // reply or more than one it returns an empty message, which the result checks of the callers
  // then catch.
  Message send(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr) {
    hvx::ipc_testing::reply_recorder replies;
    Message m = payload ? hvx::ipc_testing::make_message(verb, path, *payload) : hvx::ipc_testing::make_message(verb, path);
    hvx::router::router::instance()->push(m, replies.callback(), false);
    return replies.count() == 1 ? replies.replies.back()->message() : Message();
  }

  camera_catalog catalog;
  camera_nameplate row;
  hvx::framework_testing::recording_provider provider;
  hvx::packager::product_packager packager{provider};
  hvx::devices::hub_registry hubs{[](const hvx::devices::hub_registry::hub_info&) {}};
  router_linker linker;
  // Holds tasks until the test runs them, so the test decides when and on which thread they
  // happen.
  manual_worker worker;
  std::shared_ptr<fake_hid_service> hid = std::make_shared<fake_hid_service>();
  // Built from the members above it. Members are initialised in the order they are declared, so
  // this one has to stay below them.
  hvx::devices::camera_services services{catalog, packager, provider, hubs, linker, nullptr, {},
                                         [this](const device_detection::usb_info&) { return rig.take(); }, hid};
  std::string id = "2B9A_XXXX_SN42";
  std::unique_ptr<uvc_device> device;
};

TEST_F(uvc_device_settings_test, an_arrival_publishes_the_routes_and_writes_the_auto_framing_defaults) {
  arrive();
  ASSERT_NE(device->impl(), nullptr);
  EXPECT_EQ(linker.routes().size(), 17u);
  EXPECT_TRUE(device->boxed());
  ASSERT_FALSE(rig.writes().empty());
  // 22 characters are the "13:1=" and the first six bytes. 0x32 is 50, less than the 80 of a
  // stored model record.
  EXPECT_EQ(rig.writes().front().substr(0, 22), "13:1=01 00 01 01 32 01") << "defaults at the lowest priority";
  // Says that nothing was stored when the camera arrived; the defaults are saved in the course of
  // the arrival, as the read below shows.
  EXPECT_FALSE(device->persistence().keenframe_stored());
  EXPECT_TRUE(device->persistence().individual_persistence()) << "the camera keeps its own settings";
  Rerazu::KeenframeSettings defaults;
  EXPECT_TRUE(ds::get_message({1, row.codename, "SN42"}, "keenframe_settings", defaults));

  auto common = send(Message::GET, "/devices/" + id + "/common_settings");
  ASSERT_EQ(common.result().code(), Result::SUCCESS);
  Rerazu::Settings zoom;
  zoom.mutable_camera_settings()->mutable_zoom()->set_value(300);
  ASSERT_EQ(send(Message::SET, "/devices/" + id + "/uvc_camera_settings", &zoom).result().code(), Result::SUCCESS);
  Rerazu::CameraSettings kept;
  // The zoom was accepted and sent to a camera that keeps its own settings, so no copy of it goes
  // into storage.
  EXPECT_FALSE(ds::get_message({1, row.codename, "SN42"}, "camera_settings", kept)) << "only its exposure is kept";

  (*device)(hvx::devices::removal_message{});
  EXPECT_THAT(linker.routes(), IsEmpty());
  EXPECT_FALSE(device->boxed());
  EXPECT_EQ(send(Message::GET, "/devices/" + id + "/common_settings").result().code(), Result::NO_SUCH_PATH);
}

TEST_F(uvc_device_settings_test, side_channels_open_through_the_device_and_close_with_its_removal) {
  Rerazu::KeenframeSettings model;
  model.set_enabled(true);
  ASSERT_TRUE(ds::set_message({1, row.codename, ""}, "keenframe_settings", model));
  // MODEL is stored under this camera's serial and makes the arrival take the model's auto-framing
  // record. Both records have to be in place before arrive().
  CommonSettings per_model;
  per_model.set_persistence(CommonSettings::MODEL);
  ASSERT_TRUE(ds::set_message({1, row.codename, "SN42"}, "common_settings", per_model));
  arrive();
  EXPECT_TRUE(device->persistence().keenframe_stored());
  // 0x50 is 80, and the second byte is now 01 because the model's record is enabled; the defaults
  // had 00 there.
  EXPECT_EQ(rig.writes().front().substr(0, 22), "13:1=01 01 01 01 50 01") << "the model's record at priority 80";

  // The listener is in place before the button channel opens, so no notification can be missed.
  settings_listener listener({"/devices/" + id + "/uvc_settings/notification"});
  (*device)(side_channel_record(0xFF00, 4, "hid:button"));
  ASSERT_TRUE(hid->deliver("hid:button", {0x04, 0x00, 0x04, 0x01}));
  // The button report is queued on the worker, not handled during delivery. The test waits for
  // that task and then runs it itself; reading the listener earlier would find nothing.
  ASSERT_TRUE(worker.wait_for_tasks(1));
  worker.run_all();
  auto const heard = listener.entries();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard[0].settings.audio_settings().mic_mute());

  (*device)(hvx::devices::removal_message{});
  // The removal must close the channel itself, as the device object is still alive here.
  EXPECT_FALSE(hid->is_connected("hid:button"));
}

}  // namespace
}  // namespace hvx::camera_testing
