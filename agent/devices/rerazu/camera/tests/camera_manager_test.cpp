// The camera manager: camera keys of video and HID records, one thread per camera, the
// kinds it handles, removals and releases, and the capabilities of a row.
#include <gtest/gtest.h>

#include "agent/devices/framework/core/packager/product_packager.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/rerazu/camera/camera_manager.h"
#include "detection/native_id.hpp"
#include "thread_test_support.h"

namespace hvx::devices {
namespace {

using hvx::camera_testing::camera_hid;
using hvx::camera_testing::camera_usb;
using hvx::camera_testing::message_log;
using hvx::camera_testing::recording_item;

// Feeds a camera_manager with made-up video and HID records and checks which camera thread each of
// them ends up on. The fixture gives the manager a factory whose recording_item writes what a
// thread is told into a log shared with the test. Arrivals and hub changes are carried out on the
// camera's own thread, so a test first finds the thread by its key, drains it, and then reads the
// log. The last test stands apart from the manager and checks how a catalog row turns into
// capabilities.
constexpr int vid = 0x2b9a;
constexpr int pid = 0x0150;
constexpr int location = 0x01420000;

// The manager must be given a linker, but nothing here looks at routes, so registrations are
// dropped.
class null_linker : public hvx::router::protobuf_linker {
 public:
  void register_link(const hvx::router::protobuf_link&, std::shared_ptr<google::protobuf::Message>) override {}
  void unregister_link(const hvx::router::protobuf_link&) override {}
};

// The members are built in the order they are declared. The manager comes last because its
// constructor uses the others, and it is therefore destroyed first, while they still exist.
class camera_manager_test : public hvx::framework_testing::logged_test {
 protected:
  // The lambda holds its own copy of the shared pointer, so a recording item can still log safely
  // whatever the order in which threads and fixture go away.
  camera_manager_test()
      : manager({catalog, packager, provider, hubs, linker, nullptr, {}, {}, nullptr},
                [log = log](const camera_services&, camera_thread&) { return std::make_unique<recording_item>(log); }) {}

  // The native id follows from product and location, so two calls with equal arguments describe
  // the same camera, and changing just the location describes another one of the same model.
  device_detection::usb_info usb(const std::string& serial, int at = location, int product = pid) {
    return camera_usb(vid, product, serial, device_detection::get_native_id(vid, product, at, -1, -1));
  }
  // Gives null when no thread has the key, which is how the tests tell that a camera is not
  // tracked.
  camera_thread* thread(const std::string& key) { return dynamic_cast<camera_thread*>(manager.find_thread(key)); }
  // The key must already have a thread, since the result of the lookup is dereferenced at once.
  void drain(const std::string& key) { ASSERT_TRUE(hvx::worker_testing::drained(*thread(key))); }

  std::shared_ptr<message_log> log = std::make_shared<message_log>();
  camera_catalog catalog;
  hvx::framework_testing::recording_provider provider;
  hvx::packager::product_packager packager{provider};
  hub_registry hubs{[](const device_topology::hub_info&) {}};
  null_linker linker;
  camera_manager manager;
};

TEST_F(camera_manager_test, keys_follow_the_serial_number_unless_the_camera_has_none_or_its_row_says_so) {
  struct row {
    device_detection::usb_info info;
    std::string key;
  };
  // Built with the same arguments as in usb(), so it equals the native id inside usb("").
  const std::string native = device_detection::get_native_id(vid, pid, location, -1, -1);
  // A key by serial is vendor, product and serial, with the numbers as four upper-case hex digits:
  // 0x046d and 0x0825 with XYZ give 046D_0825_XYZ. The third row has a serial too, yet its native
  // id wins.
  const std::vector<row> table{
      {usb("SN1"), "2B9A_0150_SN1"},
      {usb(""), native},
      {camera_usb(0x0bda, 0x5842, "ABC", "0142000000bda5842"), "0142000000bda5842"},  // identified by native id
      {camera_usb(0x046d, 0x0825, "XYZ", "n"), "046D_0825_XYZ"},                     // not in the catalog
  };
  for (const auto& r : table) EXPECT_EQ(manager.camera_key(r.info), r.key) << r.info.serial_number;
}

TEST_F(camera_manager_test, side_channels_are_keyed_like_their_camera) {
  // The HID layer reports the raw serial and a native id with the usage; the camera detector
  // normalises the serial and has no usage.
  auto with_serial = usb("00AB12");
  // 0x00ab12 and 00AB12 must meet in one key; otherwise the side channel would get a thread apart
  // from its camera.
  EXPECT_EQ(manager.camera_key(camera_hid(vid, pid, "0x00ab12", location, 0xff00, 4)), manager.camera_key(with_serial));
  auto without_serial = usb("");
  // Usage page and usage differ from the check above, so a key that took in the usage would show
  // up here.
  EXPECT_EQ(manager.camera_key(camera_hid(vid, pid, "", location, 0xff01, 1)), manager.camera_key(without_serial));

  manager.on_hid_arrival(kinds::camera, camera_hid(vid, pid, "", location, 0xff00, 1));
  manager.on_camera_arrival(kinds::camera, without_serial);
  const std::string key = without_serial.native_id;
  ASSERT_NE(thread(key), nullptr);
  drain(key);
  // 65280 is the usage page 0xff00 in decimal. A single "created" proves that the second arrival
  // made no new item.
  EXPECT_EQ(log->entries(), (std::vector<std::string>{"created", "hid 65280 1", "camera " + key, "task"}))
      << "the side channel that came first made the thread the camera then used";
  // The two texts do not match each other's line: in one a comma follows the key, in the other the
  // closing bracket.
  EXPECT_EQ(count_log("Camera arrival of [" + key + ", 65280]"), 1);
  EXPECT_EQ(count_log("Camera arrival of [" + key + "]"), 1);
}

TEST_F(camera_manager_test, cameras_without_serial_numbers_get_a_thread_each) {
  manager.on_camera_arrival(kinds::camera, usb("", 0x01100000));
  manager.on_camera_arrival(0, usb("", 0x01200000));  // in no catalog: still a camera
  EXPECT_NE(thread(usb("", 0x01100000).native_id), nullptr);
  EXPECT_NE(thread(usb("", 0x01200000).native_id), nullptr);
  EXPECT_NE(thread(usb("", 0x01100000).native_id), thread(usb("", 0x01200000).native_id));
}

TEST_F(camera_manager_test, an_update_mode_arrival_of_the_same_key_shares_the_thread) {
  auto normal = usb("");
  // Vendor and product differ from the normal mode; the borrowed native id alone brings the record
  // to the same key.
  auto update = camera_usb(0x0bda, 0x5842, "", normal.native_id);
  manager.on_camera_arrival(kinds::camera, normal);
  auto* first = thread(normal.native_id);
  manager.on_camera_arrival(kinds::camera_update, update);
  EXPECT_EQ(thread(normal.native_id), first);
  drain(normal.native_id);
  // Entries 0 and 1 belong to the creation and the normal arrival, so the update arrival is the
  // third.
  EXPECT_EQ(log->entries()[2], "dfu " + normal.native_id);
}

TEST_F(camera_manager_test, kinds_an_operation_does_not_handle_create_nothing) {
  // Kind 0 is refused for a HID record although a video arrival of kind 0 does get a thread.
  manager.on_hid_arrival(0, camera_hid(vid, pid, "SN1", location, 0xff00, 1));
  manager.on_hid_arrival(kinds::camera_update, camera_hid(vid, pid, "SN1", location, 0xff00, 1));
  manager.on_camera_arrival(kinds::vortel_headset, usb("SN1"));
  EXPECT_TRUE(manager.release_all_threads().empty());
}

TEST_F(camera_manager_test, removals_of_unknown_cameras_warn_and_create_nothing) {
  // Three different serials keep the three warnings apart, so each can be counted as exactly one.
  manager.on_camera_removal(kinds::camera, usb("SN1"));
  manager.on_camera_removal(kinds::camera_update, usb("SN2"));
  manager.on_hid_removal(kinds::camera, camera_hid(vid, pid, "SN3", location, 0xff00, 1));
  EXPECT_EQ(count_log("attempt to remove an untracked camera [2B9A_0150_SN1]"), 1);
  EXPECT_EQ(count_log("attempt to remove an untracked camera DFU [2B9A_0150_SN2]"), 1);
  EXPECT_EQ(count_log("attempt to remove an untracked camera [2B9A_0150_SN3]"), 1);
  EXPECT_TRUE(manager.release_all_threads().empty());
  EXPECT_TRUE(manager.stop().empty());
}

TEST_F(camera_manager_test, idle_threads_are_released_in_key_order_and_removal_keeps_them_mapped) {
  // Arrival order B, A, C and removal order C, A both differ from key order, so the result A, C
  // can come from neither.
  manager.on_camera_arrival(kinds::camera, usb("B"));
  manager.on_camera_arrival(kinds::camera, usb("A"));
  manager.on_camera_arrival(kinds::camera, usb("C"));
  manager.on_camera_removal(kinds::camera, usb("C"));
  manager.on_camera_removal(kinds::camera, usb("A"));
  ASSERT_NE(thread("2B9A_0150_A"), nullptr) << "a removal does not take the thread out";
  // The removal is handled on the camera's thread; releasing before both are idle could leave one
  // behind.
  ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return thread("2B9A_0150_A")->is_idle(); }));
  ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return thread("2B9A_0150_C")->is_idle(); }));
  auto released = manager.release_unused_threads();
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(static_cast<camera_thread&>(*released[0]).key(), "2B9A_0150_A");
  EXPECT_EQ(static_cast<camera_thread&>(*released[1]).key(), "2B9A_0150_C");
  EXPECT_EQ(thread("2B9A_0150_A"), nullptr);
  // B never had a removal, so it survived the release of unused threads and is the one left.
  auto rest = manager.release_all_threads();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(static_cast<camera_thread&>(*rest[0]).key(), "2B9A_0150_B");
}

TEST_F(camera_manager_test, a_primary_hub_change_reaches_every_camera) {
  manager.on_camera_arrival(kinds::camera, usb("A"));
  manager.on_camera_arrival(kinds::camera, usb("B"));
  manager.on_primary_hub_changed({"dock", 0});
  drain("2B9A_0150_A");
  drain("2B9A_0150_B");
  // Two threads write to the log in no fixed order, so the entries are counted instead of compared
  // as a sequence.
  auto entries = log->entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "hub dock"), 2);
}

TEST(camera_capabilities, copy_the_row_flags_and_map_the_usb_speed) {
  using hvx::protocol::devices::UsbSpeed;
  // Speeds 5 and 200 have no counterpart and must come out as INVALID_SPEED, not as the nearest
  // known speed.
  const std::pair<int, UsbSpeed> speeds[] = {{0, hvx::protocol::devices::USB_1_0}, {2, hvx::protocol::devices::USB_2_0},
                                             {3, hvx::protocol::devices::USB_3_0}, {4, hvx::protocol::devices::USB_3_1},
                                             {5, hvx::protocol::devices::INVALID_SPEED},
                                             {200, hvx::protocol::devices::INVALID_SPEED}};
  for (auto [speed, expected] : speeds) {
    camera_nameplate row;
    row.max_usb_speed = static_cast<std::uint8_t>(speed);
    // One flag is set and another left alone, which shows that the flags are copied one by one.
    row.color_code = true;
    const auto caps = hvx::packager::camera_capabilities(row);
    EXPECT_EQ(caps.max_usb_speed(), expected) << speed;
    EXPECT_TRUE(caps.color_code());
    EXPECT_FALSE(caps.mic_control());
  }
}

}  // namespace
}  // namespace hvx::devices
