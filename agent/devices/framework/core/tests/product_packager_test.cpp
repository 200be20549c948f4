// The product packager: which box each product kind goes to, the device list,
// the hand-over to cloud sync and the removals at its end.
#include "agent/devices/framework/core/packager/product_packager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"

namespace {

using namespace hvx::packager;
using namespace hvx::framework_testing;
namespace pd = hvx::protocol::devices;
using hardware_device::DeviceBus;
using ::testing::ElementsAre;

class packager : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    recorder = std::make_unique<broadcast_recorder>();
    boxes = std::make_unique<product_packager>(provider);
  }
  void TearDown() override {
    boxes.reset();
    recorder.reset();
    router_test::TearDown();
  }
  // Adds an item of the kind through the operation the kind belongs to.
  std::string add(int kind, const std::string& id) {
    if (kind == 1 || kind == 2) {
      camera_item_entry e;
      e.nameplate.kind = kind;
      e.camera = &camera;
      boxes->add_camera_item(id, e);
    } else if (kind == 3 || kind == 4) {
      dongle_item_entry e;
      e.nameplate.kind = kind;
      e.device = &device;
      boxes->add_dongle_item(id, e);
    } else if (kind == 5 || kind == 6) {
      vexo_dongle_item_entry e;
      e.nameplate.kind = kind;
      e.receiver = &device;
      boxes->add_vexo_dongle_item(id, e);
    } else if ((kind >= 7 && kind <= 12)) {
      vortelpp_item_entry e;
      e.nameplate.kind = kind;
      e.device = &device;
      return boxes->add_vortelpp_item(id, e);
    } else if (kind == 18) {
      drosk_item_entry e;
      e.nameplate.kind = kind;
      boxes->add_drosk_item(id, e);
    } else {
      vexo_item_entry e;
      e.nameplate.kind = kind;
      e.device = &device;
      boxes->add_vexo_item(id, e);
    }
    return id;
  }
  fake_camera camera;
  fake_device device;
  recording_provider provider;
  std::unique_ptr<broadcast_recorder> recorder;
  std::unique_ptr<product_packager> boxes;
};

TEST_F(packager, every_product_kind_gets_its_box_and_protocol_type) {
  device.bus_value = DeviceBus::BLUETOOTH;  // primaries open a box of their own
  const std::map<int, pd::Device::Type> table = {
      {1, pd::Device::CAMERA},   {2, pd::Device::CAMERA},    {3, pd::Device::HEADSET},
      {4, pd::Device::HEADSET},  {5, pd::Device::DONGLE},    {6, pd::Device::DONGLE},
      {7, pd::Device::HEADSET},  {8, pd::Device::HEADSET},   {9, pd::Device::HEADSET},
      {10, pd::Device::HEADSET}, {12, pd::Device::HUB},      {13, pd::Device::MOUSE},
      {14, pd::Device::MOUSE},   {15, pd::Device::KEYBOARD}, {16, pd::Device::TRACKBALL},
      {17, pd::Device::TOUCHPAD}, {18, pd::Device::HUB},     {19, pd::Device::STREAMING_LIGHT},
      {20, pd::Device::STREAMING_LIGHT}, {22, pd::Device::PRESENTER}};
  for (const auto& [kind, type] : table) {
    const std::string id = "item" + std::to_string(kind);
    ASSERT_EQ(add(kind, id), id) << kind;
    pd::Device d;
    EXPECT_FALSE(boxes->describe(id, kind, d)) << kind;
    boxes->announce_arrival(id, kind);
    ASSERT_TRUE(boxes->describe(id, kind, d)) << kind;
    EXPECT_EQ(d.type(), type) << kind;
    EXPECT_EQ(d.id(), id) << kind;
  }
  EXPECT_EQ(boxes->list_devices().devices_size(), static_cast<int>(table.size()));
  pd::Device untouched;
  untouched.set_id("keep");
  EXPECT_FALSE(boxes->describe("item1", 21, untouched));
  EXPECT_FALSE(boxes->describe("item1", 0, untouched));
  EXPECT_EQ(untouched.id(), "keep");
}

TEST_F(packager, kind_21_and_unknown_kinds_do_nothing) {
  add(21, "x");
  boxes->announce_arrival("x", 21);
  boxes->remove_item("x", 23);
  EXPECT_EQ(boxes->list_devices().devices_size(), 0);
  EXPECT_TRUE(recorder->paths().empty());
}

TEST_F(packager, earbuds_find_their_box_through_the_receiver_and_the_primary) {
  device.bus_value = DeviceBus::USB;
  EXPECT_EQ(add(9, "early"), "");  // its receiver is not there yet
  EXPECT_EQ(count_log("box not found []"), 1);
  vortelpp_item_entry linked;
  linked.nameplate.kind = 9;
  linked.device = &device;
  linked.parent_id = "rx";
  EXPECT_EQ(boxes->add_vortelpp_item("p", linked), "");
  EXPECT_EQ(count_log("box not found [rx]"), 1);
  add(3, "rx");
  EXPECT_EQ(boxes->add_vortelpp_item("p", linked), "rx");
  vortelpp_item_entry secondary;
  secondary.nameplate.kind = 11;
  secondary.device = &device;
  secondary.parent_id = "nobody";
  EXPECT_EQ(boxes->add_vortelpp_item("s", secondary), "");
  secondary.parent_id = "p";
  EXPECT_EQ(boxes->add_vortelpp_item("s", secondary), "rx");
  EXPECT_TRUE(recorder->paths().empty());
  boxes->announce_arrival("rx", 9);
  boxes->remove_item("rx", 9);  // the receiver keeps the box
  pd::Device d;
  EXPECT_FALSE(boxes->describe("rx", 3, d));
  boxes->announce_arrival("rx", 3);
  EXPECT_TRUE(boxes->describe("rx", 3, d));
  boxes->remove_item("rx", 3);  // the last item: the box goes
  EXPECT_FALSE(boxes->describe("rx", 3, d));
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/removal", "/devices/arrival",
                                             "/devices/removal"));
  boxes->remove_item("rx", 3);  // no box, no line
  EXPECT_EQ(count_log("box not found [rx]"), 1);
}

TEST_F(packager, a_second_add_keeps_the_first_box_and_its_announcement) {
  add(1, "cam");
  boxes->announce_arrival("cam", 1);
  recorder->clear();
  add(1, "cam");
  pd::Device d;
  EXPECT_TRUE(boxes->describe("cam", 1, d));
  EXPECT_TRUE(recorder->paths().empty());
}

TEST_F(packager, missing_boxes_and_unsupported_removals_are_logged) {
  camera_item_entry e;
  e.nameplate.kind = 1;
  boxes->update_camera_item("none", e);
  boxes->announce_arrival("none", 1);
  boxes->remove_item("none", 1);
  boxes->announce_removal("none", 3);
  boxes->announce_removal("none", 7);
  EXPECT_EQ(count_log("box not found [none]"), 4);
  EXPECT_EQ(count_log("explicit removal not supported"), 1);
}

TEST_F(packager, announced_boxes_are_listed_and_all_boxes_report_to_cloud_sync) {
  add(1, "cam");
  add(13, "mouse");
  add(5, "vrx");
  add(7, "head");
  boxes->announce_arrival("cam", 1);
  boxes->announce_arrival("vrx", 5);
  const auto list = boxes->list_devices();
  ASSERT_EQ(list.devices_size(), 2);
  EXPECT_EQ(list.devices(0).id(), "cam");
  EXPECT_EQ(list.devices(1).id(), "vrx");
  boxes->send_devices_to_sync();
  const auto reports = provider.last_reports();
  ASSERT_EQ(reports.size(), 3u);  // Vortel, camera, Vexo; no receiver box
  EXPECT_EQ(reports[0].device_id, "head");
  EXPECT_FALSE(reports[0].connected);
  EXPECT_EQ(reports[1].device_id, "cam");
  EXPECT_TRUE(reports[1].connected);
  EXPECT_EQ(reports[2].device_id, "mouse");
}

TEST_F(packager, its_end_broadcasts_one_removal_per_announced_box) {
  add(1, "cam");
  add(18, "dock");
  add(13, "mouse");
  boxes->announce_arrival("cam", 1);
  boxes->announce_arrival("dock", 18);
  recorder->clear();
  boxes.reset();
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/removal", "/devices/removal"));
  EXPECT_EQ(recorder->entries()[0].device.id(), "dock");
}

}  // namespace
