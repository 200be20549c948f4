// The camera device on its own worker thread: resolving the row of an arriving camera, its
// box item and routes, removal, the firmware-update cycle with and without an update setup,
// update-mode arrivals, the configuration of its firmware controller and throwing handlers.
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "agent/devices/framework/core/packager/product_packager.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/rerazu/camera/camera_family.h"
#include "agent/devices/rerazu/camera/camera_thread.h"
#include "agent/devices/rerazu/camera/mirolo_helper.h"
#include "agent/devices/rerazu/camera/uvc_device.h"
#include "camera_device_rig.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "detection/native_id.hpp"
#include "thread_test_support.h"
#include "uvc/enumeration.h"
#include "uvc/logging.h"

namespace hvx::devices {
namespace {

using hvx::camera_testing::camera_rig;
using hvx::camera_testing::fake_fw_setup;
using hvx::camera_testing::fixture_fw_controllers;
using hvx::camera_testing::router_linker;
using hvx::framework_testing::broadcast_recorder;
using hvx::framework_testing::recording_provider;
using namespace std::chrono_literals;
namespace ids = hvx::camera_testing::unit_ids;

// Records from `record` and `dfu_record` both carry this location, and it also goes into their
// native ids. A fake chip is matched to an arrival only when `chip_at` was given the same value.
constexpr int location = 0x01300000;

// The EEPROM port of the two-brand product, naming its brand.
void offer_brand(camera_rig& rig, std::uint8_t brand) {
  rig.offer(ids::test_debug, 3, 3, 2);
  rig.offer(ids::test_debug, 4, 1, 1);
  // The answer has to be as long as the control's offered length: one byte here, matching the
  // final 1 of the offer above. A rig that never passes through this helper refuses the port, and
  // the tests use that as the unreadable case.
  rig.current(ids::test_debug, 4, {brand});
}

// The memory window of a Mirolo-family chip, its variant byte answering.
void offer_chip_variant(camera_rig& rig, bool pelcan) {
  rig.offer(ids::realtek, 10, 3, 8);
  rig.offer(ids::realtek, 11, 1, 8);
  // The first of the eight bytes carries the variant: 0x00 leads to the Pelcan row, 0x02 keeps the
  // Mirolo one. The other seven only fill the window to its offered length.
  rig.current(ids::realtek, 11, {static_cast<std::uint8_t>(pelcan ? 0x00 : 0x02), 0, 0, 0, 0, 0, 0, 0});
}

// Hands back a reference into the catalog's own rows, so it must not be used after `catalog` is
// replaced. An unknown codename throws, which fails the test at once instead of letting it run on
// with a wrong row.
const camera_nameplate& row_named(const camera_catalog& catalog, const std::string& codename) {
  for (const auto& row : catalog.rows()) {
    if (row.codename == codename) return row;
  }
  throw std::invalid_argument(codename);
}

// Fixture that runs a real `uvc_device` on a real `camera_thread`, with recorders and fakes around
// it. A test calls `start` with the device key, feeds arrivals and removals to the thread, drains
// it, and then reads what the recorders saw. Recorded broadcasts add up over the whole test, so a
// second arrival raises the count to 2 instead of starting again at 1.
class uvc_device_test : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    hvx::encrypted_settings::create();
    recorder = std::make_unique<broadcast_recorder>();
  }
  void TearDown() override {
    // The worker goes first, because its device still uses the services, the recorder and the
    // settings. Releasing any of those while the thread runs would leave it working on destroyed
    // objects.
    thread.reset();
    recorder.reset();
    hvx::encrypted_settings::release();
    router_test::TearDown();
  }

  // Gathers what the device is built from. It reads `catalog` and `fw_setup` as they are at the
  // time of the call, so a test that swaps either one has to do so before `start`.
  camera_services services() {
    return {*catalog, packager, provider, hubs, linker, fw_setup, controllers.factory(),
            [this](const device_detection::usb_info&) -> std::unique_ptr<uvc::camera> {
              // The opener and the test body run on different threads, so the queue is touched
              // only under this lock.
              std::lock_guard guard(cameras_mutex);
              // An arrival with no plugged camera gets null, as if the camera could not be opened.
              if (cameras.empty()) return nullptr;
              // Cameras are handed out in the order they were plugged, one per opening. A camera
              // that is opened again, as after a firmware update, therefore needs a second rig in
              // the queue.
              auto camera = std::move(cameras.front());
              cameras.pop_front();
              return camera;
            },
            nullptr};
  }
  void start(const std::string& key) {
    thread = std::make_unique<camera_thread>(key, fw_setup, [this](camera_thread& t) {
      auto made = std::make_unique<uvc_device>(t.key(), services(), t);
      // Ownership goes to the thread with the return below; `device` is only a view for the tests
      // and is valid no longer than `thread`. Read it after a drain, when the worker has finished
      // what was posted.
      device = made.get();
      return made;
    });
  }
  // A camera the next arrival opens.
  void plug(camera_rig& rig) {
    std::lock_guard guard(cameras_mutex);
    cameras.push_back(rig.take());
  }
  // Waits until the worker has reached a marker task posted behind the work already queued. Work
  // that those tasks post in turn lands behind the marker, which is why the firmware-update tests
  // drain twice. A timeout ends only this helper, with a recorded failure; the test body carries
  // on.
  void drain() {
    std::promise<void> done;
    thread->post_task([&] { done.set_value(); }, nullptr);
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  }
  // Builds the detection record of a catalog row. The default product text has no hyphen, so it
  // adds no suffix to the display name.
  static device_detection::usb_info record(const camera_nameplate& row, const std::string& serial,
                                           const std::string& product = "Harvenix Camera") {
    device_detection::usb_info r;
    r.vendor_id = row.vendor_id;
    r.product_id = row.product_id;
    r.location_id = location;
    r.serial_number = serial;
    r.product_name = product;
    r.native_id = device_detection::get_native_id(row.vendor_id, row.product_id, location, -1, -1);
    return r;
  }
  void arrive(const device_detection::usb_info& r, camera_rig& rig) {
    // The camera must be queued before the arrival is posted, since the worker may open it
    // immediately and would get null from an empty queue.
    plug(rig);
    thread->on_camera_arrival({r, device_topology()});
    drain();
  }
  // Asks the worker to put the camera into firmware-update mode; the message's own
  // result callback sets `called`.
  bool enter_update(const std::string& key, bool& called) {
    enter_fwu_message update;
    update.device_id = key;
    update.on_done = [&called](bool) { called = true; };
    return thread->enter_fwu(update);
  }
  // Collects the devices of the arrival broadcasts so far, oldest first. Removal does not take an
  // entry out again, so the size counts announcements, not cameras present.
  std::vector<hvx::protocol::devices::Device> announced() {
    std::vector<hvx::protocol::devices::Device> out;
    for (auto& e : recorder->entries()) {
      if (e.path == "/devices/arrival") out.push_back(e.device);
    }
    return out;
  }
  int broadcasts(const std::string& path) {
    auto p = recorder->paths();
    return static_cast<int>(std::count(p.begin(), p.end(), path));
  }
  void set_features(const std::string& text) {
    // The old flags are dropped before the file is written and created anew afterwards, so the new
    // instance reads the new text. The file is replaced as a whole: flags from an earlier call are
    // gone. Tests that use this release the features themselves at their end.
    hvx::features::release();
    hvx::testing::write_file(hvx::util::paths::features_file(), text);
    hvx::features::create();
  }

  std::unique_ptr<camera_catalog> catalog = std::make_unique<camera_catalog>();
  recording_provider provider;
  hvx::packager::product_packager packager{provider};
  hub_registry hubs{[](const device_topology::hub_info&) {}};
  router_linker linker;
  fake_fw_setup setup;
  // What the thread and the device are given; null as in a program without an update subsystem.
  fw_update_setup* fw_setup = &setup;
  fixture_fw_controllers controllers;
  std::unique_ptr<broadcast_recorder> recorder;
  std::mutex cameras_mutex;
  std::deque<std::unique_ptr<uvc::camera>> cameras;
  uvc_device* device = nullptr;
  // Declared last, so that it is destroyed before the members its worker uses, even where
  // `TearDown` has not reset it already.
  std::unique_ptr<camera_thread> thread;
};

TEST_F(uvc_device_test, an_arriving_camera_is_boxed_announced_and_served_until_it_goes) {
  const auto& juniper = row_named(*catalog, "Juniper");
  start("2B9A_0150_SN1");
  camera_rig rig;
  arrive(record(juniper, "SN1"), rig);
  ASSERT_EQ(announced().size(), 1u);
  EXPECT_EQ(announced()[0].display_name(), juniper.display_name);
  EXPECT_EQ(linker.routes().size(), 17u) << "nine routes, every verb apart";
  EXPECT_EQ(count_log("Using software exposure persistence mode [2B9A_0150_SN1]"), 1) << "a camera keeping its own";
  ASSERT_EQ(controllers.made().size(), 1u) << "an updatable camera gets its controller";
  EXPECT_TRUE(device->persistence().individual_persistence());

  // Removal is posted like an arrival, so its effects may be read only after the drain.
  thread->on_camera_removal();
  drain();
  EXPECT_EQ(broadcasts("/devices/removal"), 1);
  EXPECT_TRUE(linker.routes().empty());
  // The fixture keeps its record of the controller after the device has let go of it, so the test
  // can still ask whether it is alive.
  EXPECT_FALSE(controllers.made()[0]->alive);
  EXPECT_EQ(count_log("camera removal [2B9A_0150_SN1]: device present [1], boxed [1]"), 1);
}

TEST_F(uvc_device_test, a_managed_camera_gets_its_stored_settings_back_once_the_restore_delay_is_up) {
  // The flag has to be in place before the camera arrives, as the arrival is what schedules the
  // restore.
  set_features(std::string(settings_restore_delay_flag) + " = 20\n");
  const auto& grove = row_named(*catalog, "Grove");
  hvx::protocol::devices::Rerazu::VideoSettings stored;
  stored.mutable_brightness()->set_value(90);
  // Stored under the model's codename before the device starts, so the arriving camera finds the
  // value without a request having set it.
  ASSERT_TRUE(device_settings::set_message({kinds::camera, grove.codename, ""}, camera_settings_names::video_settings,
                                           stored));
  start("2B9A_0120_SN1");
  camera_rig rig;
  // Offers a two-byte control with the range 0 to 255, so the stored 90 fits. 90 is 0x5a and goes
  // out low byte first, which gives the expected write "2:2=5a 00" for unit 2, selector 2.
  rig.offer(ids::processing, 2, 3, 2, 0, 255);
  arrive(record(grove, "SN1"), rig);
  // Read on the worker, which the restore's task runs on.
  auto writes = [&] {
    // The list is fetched through a promise because the rig is written on the worker; reading it
    // directly from the test thread would race with the restore.
    std::promise<std::vector<std::string>> seen;
    thread->post_task([&] { seen.set_value(rig.writes()); }, nullptr);
    return seen.get_future().get();
  };
  // Well before the usual delay of four seconds: the flag's delay counts.
  EXPECT_TRUE(hvx::ipc_testing::eventually([&] { return writes() == std::vector<std::string>{"2:2=5a 00"}; }, 3s))
      << "the model's stored brightness: " << ::testing::PrintToString(writes());
  hvx::features::release();
}

TEST_F(uvc_device_test, a_camera_no_catalog_knows_is_named_after_its_product_text) {
  // Filled in by hand, since `record` needs a catalog row and this vendor and product have none.
  device_detection::usb_info r;
  r.vendor_id = 0x046d;
  r.product_id = 0x0825;
  r.location_id = location;
  r.serial_number = "XYZ";
  r.product_name = "Web Cam C1";
  start("046D_0825_XYZ");
  camera_rig rig;
  arrive(r, rig);
  ASSERT_EQ(announced().size(), 1u);
  // The codename is the product text without its spaces, so "Web Cam C1" becomes "WebCamC1". Both
  // the settings key and the enabling flag below are built on that form, while the display name
  // keeps the spaces.
  EXPECT_EQ(device->nameplate().codename, "WebCamC1");
  EXPECT_EQ(device->nameplate().display_name, "Web Cam C1");
  EXPECT_TRUE(device->nameplate().hdr_control);
  EXPECT_EQ(device->persistence().settings_key(true).id, "WebCamC1");
  EXPECT_TRUE(controllers.made().empty()) << "update mode 0: no controller";

  thread->on_camera_removal();
  drain();
  // Set between the two arrivals on the same worker: the flag is looked up when a camera arrives,
  // so the running thread need not be restarted.
  set_features("device_enabled.WebCamC1 = false\n");
  camera_rig again;
  arrive(r, again);
  EXPECT_EQ(count_log("skipping device [046D_0825_XYZ]"), 1);
  // The 1 is the announcement of the first arrival; the second added none.
  EXPECT_EQ(announced().size(), 1u) << "switched off by its flag: no box, no routes";
  EXPECT_TRUE(linker.routes().empty());
  hvx::features::release();
}

TEST_F(uvc_device_test, a_product_text_suffix_extends_the_display_name) {
  const auto& orca = row_named(*catalog, "Orca");
  // What follows the hyphen is appended to the row's display name after a space. "Harvenix
  // Orca-Studio Edition" yields " Studio Edition", a bare trailing hyphen yields just the space,
  // and a text without a hyphen leaves the name alone.
  const std::pair<std::string, std::string> cases[] = {
      {"Harvenix Orca-Studio Edition", orca.display_name + " Studio Edition"},
      {"Harvenix Orca-", orca.display_name + " "},
      {"Harvenix Orca", orca.display_name},
  };
  start("2B9A_01A0_S");
  for (const auto& [product, expected] : cases) {
    camera_rig rig;
    arrive(record(orca, "S", product), rig);
    EXPECT_EQ(device->nameplate().display_name, expected) << product;
    // The camera has to leave before the next case, so that the next arrival resolves its name
    // afresh.
    thread->on_camera_removal();
    drain();
  }
}

TEST_F(uvc_device_test, the_two_brand_product_is_resolved_by_its_eeprom) {
  const auto& aurel = catalog->rows()[0];
  start("2B9A_0101_SN1");
  camera_rig unreadable;  // the EEPROM port refuses
  arrive(record(aurel, "SN1"), unreadable);
  // An unreadable brand ends in the skipping message, whereas a readable brand without a row, as
  // in the next test, ends in the failure message. The two paths are told apart only by these
  // lines, since neither announces anything.
  EXPECT_EQ(count_log("skipping device [2B9A_0101_SN1]"), 1);
  EXPECT_TRUE(announced().empty());
  EXPECT_TRUE(linker.routes().empty());
  // No drain is needed here: the removal is queued ahead of the next arrival, whose own drain
  // covers both.
  thread->on_camera_removal();

  camera_rig varnell;
  offer_brand(varnell, uvc::xu::test_debug::brand_varnell);
  arrive(record(aurel, "SN1"), varnell);
  ASSERT_EQ(announced().size(), 1u);
  // Both arrivals carry the same USB ids, so the component proves that the brand byte, not the
  // record, chose the row.
  EXPECT_TRUE(device->nameplate().has_component(eeprom_varnell_component_key));
}

TEST_F(uvc_device_test, a_brand_without_its_row_is_not_opened) {
  // The rows are copied so that they outlive the catalog they came from, which is replaced below
  // before the device is started with it.
  std::vector<camera_nameplate> rows;
  for (const auto& row : catalog->rows()) {
    if (!row.has_component(eeprom_varnell_component_key)) rows.push_back(row);
  }
  catalog = std::make_unique<camera_catalog>(rows);
  start("2B9A_0101_SN1");
  camera_rig varnell;
  offer_brand(varnell, uvc::xu::test_debug::brand_varnell);
  arrive(record(rows[0], "SN1"), varnell);
  EXPECT_EQ(count_log("failed to create UVC device [2B9A_0101_SN1]"), 1);
  EXPECT_TRUE(announced().empty()) << "no box item under an empty row";
  EXPECT_TRUE(linker.routes().empty());
}

TEST_F(uvc_device_test, the_mirolo_chip_variant_picks_the_row) {
  const auto& mirolo = row_named(*catalog, "Mirolo 1080");
  start("2B9A_0180_M1");
  camera_rig unreadable;
  arrive(record(mirolo, "M1"), unreadable);
  // Unlike the two-brand product, a chip that does not answer is logged as a failed creation, not
  // as a skipped device. The record's own Mirolo row is not used as a fallback.
  EXPECT_EQ(count_log("failed to create UVC device [2B9A_0180_M1]"), 1);
  EXPECT_TRUE(announced().empty());
  thread->on_camera_removal();

  camera_rig pelcan;
  offer_chip_variant(pelcan, true);
  arrive(record(mirolo, "M1"), pelcan);
  ASSERT_EQ(announced().size(), 1u);
  // The record named the Mirolo row; the variant byte 0x00 moved the camera to its Pelcan
  // counterpart.
  EXPECT_EQ(device->nameplate().codename, "Pelcan 1080");
}

TEST_F(uvc_device_test, a_camera_without_serial_number_is_keyed_by_its_native_id_hash) {
  const auto& grove = row_named(*catalog, "Grove");
  const auto r = record(grove, "");
  // With no serial to build the key from, the native id itself is the worker's key. The device
  // then replaces the missing serial by a hash of vendor, product and location, and marks it as
  // hidden.
  start(r.native_id);
  camera_rig rig;
  arrive(r, rig);
  const std::string hash = uvc::util::native_id_hash(grove.vendor_id, grove.product_id, location);
  EXPECT_EQ(device->usb().serial_number, hash);
  EXPECT_EQ(device->make_item_entry().serial_hidden, true);
  EXPECT_EQ(device->persistence().settings_key(true).serial, hash);
  EXPECT_TRUE(provider.last_record().accessory.serial().empty()) << "a made-up serial is kept from cloud sync";
}

TEST_F(uvc_device_test, stored_common_settings_choose_persistence_and_management) {
  const auto& juniper = row_named(*catalog, "Juniper");
  hvx::protocol::devices::CommonSettings common;
  common.set_persistence(hvx::protocol::devices::CommonSettings::MODEL);
  common.set_cadro_managed(false);
  // Written for this one serial before the arrival, because persistence and management are settled
  // while the device is set up. Without this entry the same row uses individual persistence, as
  // the first test shows.
  ASSERT_TRUE(device_settings::set_message({kinds::camera, juniper.codename, "SN1"}, "common_settings", common));
  start("2B9A_0150_SN1");
  camera_rig rig;
  arrive(record(juniper, "SN1"), rig);
  EXPECT_FALSE(device->persistence().individual_persistence()) << "MODEL wins over the row's own settings";
  EXPECT_FALSE(device->persistence().cadro_managed());
  EXPECT_FALSE(device->make_item_entry().managed);
}

TEST_F(uvc_device_test, a_firmware_update_keeps_the_item_boxed_and_brings_the_camera_back) {
  const auto& juniper = row_named(*catalog, "Juniper");
  const std::string key = "2B9A_0150_SN1";
  start(key);
  camera_rig first;
  arrive(record(juniper, "SN1"), first);
  ASSERT_EQ(announced().size(), 1u);

  bool original_called = false;
  // The device is torn down but its item stays, so that users do not see the camera vanish during
  // the update. Removal and arrival that come in the meantime are held by the thread until the
  // update ends.
  ASSERT_TRUE(enter_update(key, original_called));
  drain();
  EXPECT_TRUE(linker.routes().empty()) << "torn down for the update";
  EXPECT_EQ(broadcasts("/devices/removal"), 0) << "but still in its box";
  EXPECT_EQ(setup.events().back(), "prepare " + key);
  thread->on_camera_removal();  // the camera restarts into its bootloader: held back
  camera_rig second;
  // Queued now although the arrival is held back: the replay after the update opens it, and
  // without it the second announcement would not come.
  plug(second);
  thread->on_camera_arrival({record(juniper, "SN1"), device_topology()});
  drain();
  // Still the first announcement alone, which proves that the arrival was not handled during the
  // update.
  EXPECT_EQ(announced().size(), 1u);

  auto prepared = setup.last_prepared();
  ASSERT_TRUE(prepared && prepared->on_done);
  // Calling the callback of the prepared message stands in for the updater's end. The device's
  // callback passes the result back to its thread, which then leaves update mode and replays what
  // it held.
  prepared->on_done(true);  // the updater finished
  drain();
  // The second drain covers the work that the end of the update itself puts on the queue, behind
  // the first marker.
  drain();
  EXPECT_FALSE(original_called) << "the device reports through its own thread";
  const auto events = setup.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "end " + key + " 1"), events.end());
  EXPECT_EQ(broadcasts("/devices/removal"), 1) << "the old item goes";
  EXPECT_EQ(announced().size(), 2u) << "the replayed arrival announces the camera with its new firmware";
  EXPECT_EQ(linker.routes().size(), 17u);
}

TEST_F(uvc_device_test, a_firmware_update_without_a_setup_fails_at_once) {
  // Must come before `start`, which hands this pointer to the thread and to the device's services.
  fw_setup = nullptr;
  const auto& juniper = row_named(*catalog, "Juniper");
  const std::string key = "2B9A_0150_SN1";
  start(key);
  camera_rig first;
  arrive(record(juniper, "SN1"), first);
  ASSERT_EQ(announced().size(), 1u);

  camera_rig second;
  // It has to be in the queue before the update is requested, because without a setup the update
  // ends at once and the replay may open the camera before the test gets any further.
  plug(second);  // opened by the replayed arrival
  bool original_called = false;
  ASSERT_TRUE(enter_update(key, original_called));
  drain();
  drain();
  EXPECT_EQ(count_log("uvc_device exit FWU mode [" + key + "]"), 1) << "the update ended without waiting";
  EXPECT_FALSE(original_called);
  EXPECT_EQ(broadcasts("/devices/removal"), 1) << "the torn-down item goes";
  EXPECT_EQ(announced().size(), 2u) << "and the camera is announced again as it was";
  EXPECT_EQ(linker.routes().size(), 17u);
  // An assertion and not an expectation: the implementation must be back before a request is worth
  // sending.
  ASSERT_NE(device->impl(), nullptr);

  // Out of firmware-update mode: the worker takes requests again.
  auto served = hvx::camera_testing::make_request(hvx::protocol::Message::GET, "/devices/" + key + "/x");
  // A worker still in update mode would not serve this handler, so the single successful reply is
  // the proof that the mode was left.
  thread->post_request(served.request, [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); },
                       1);
  drain();
  ASSERT_EQ(served.received().size(), 1u);
  EXPECT_EQ(served.received()[0].result().code(), hvx::protocol::Result::SUCCESS);
}

TEST_F(uvc_device_test, a_request_whose_handler_throws_is_answered_once) {
  using status = hvx::router::request::status;
  struct failing_handler {
    const char* name;
    bool answers_first;
    hvx::protocol::Result::Code expected;
  };
  // A handler that throws before answering gets an exception reply carrying the exception's text.
  // One that has already answered keeps its success reply, and the exception adds no second one.
  const failing_handler cases[] = {
      {"throws before answering", false, hvx::protocol::Result::EXCEPTION},
      {"throws after answering", true, hvx::protocol::Result::SUCCESS},
  };
  // No camera arrives in this test: the worker handles requests, and the exceptions from them,
  // without one.
  start("2B9A_0150_SN1");
  for (const auto& c : cases) {
    auto routed = hvx::camera_testing::make_request(hvx::protocol::Message::GET, "/devices/2B9A_0150_SN1/x");
    // Copied into the handler by value, so that the worker does not read a loop variable of the
    // test thread.
    const bool answers_first = c.answers_first;
    thread->post_request(routed.request,
                         [answers_first](std::shared_ptr<hvx::router::request> r) -> status {
                           if (answers_first) r->complete_success();
                           throw std::runtime_error("control unreadable");
                         },
                         1);
    drain();
    const auto replies = routed.received();
    // Checked before the replies are indexed, as an unanswered request would leave the list empty.
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0].result().code(), c.expected) << c.name;
    if (c.expected == hvx::protocol::Result::EXCEPTION) {
      EXPECT_EQ(replies[0].result().what(), "control unreadable");
    }
  }
}

TEST_F(uvc_device_test, a_flag_change_after_the_tear_down_removes_the_item) {
  const auto& juniper = row_named(*catalog, "Juniper");
  start("2B9A_0150_SN1");
  camera_rig rig;
  arrive(record(juniper, "SN1"), rig);
  // This copy keeps the controller's record at hand, so its callback can still be invoked after
  // the device has been torn down.
  auto made = controllers.made();
  ASSERT_EQ(made.size(), 1u);
  // The count so far serves as the baseline, so broadcasts made during the arrival do not disturb
  // the check for exactly one more.
  const int changes = broadcasts("/devices/state_changed");
  controllers.set_flags(true, false, false);
  made[0]->on_flags_changed();
  drain();
  ASSERT_EQ(broadcasts("/devices/state_changed"), changes + 1);
  EXPECT_TRUE(recorder->entries().back().device.dfu_info().dfu_available()) << "the box shows the new flags";

  ASSERT_TRUE(thread->enter_fwu(enter_fwu_message{}));
  drain();
  // With the device torn down there is no state left to show, so the report leads to a removal
  // instead of another state change. The update test above shows that the tear-down alone
  // broadcasts no removal.
  made[0]->on_flags_changed();  // the controller reports while it goes
  drain();
  EXPECT_EQ(broadcasts("/devices/removal"), 1);
}

// Adds a fake sensor library, through which a chip in update mode is read, since such a camera
// offers no UVC controls. Tests describe the chip with `chip_at` before the arrival is posted.
class mirolo_update_mode_test : public uvc_device_test {
 protected:
  void SetUp() override {
    // The base set-up comes first because the folder used below belongs to the test's own root.
    uvc_device_test::SetUp();
    const auto target = hvx::util::paths::app_executables_folder() / sensor_library_file_name;
    std::filesystem::create_directories(target.parent_path());
    // `copy_file` without options throws if the target exists, so this relies on a fresh root for
    // each test.
    std::filesystem::copy_file(CADRO_FAKE_SENSORUVC, target);
    ::setenv("CADRO_FAKE_SENSORUVC", (root() / "chips.json").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CADRO_FAKE_SENSORUVC");
    uvc_device_test::TearDown();
  }
  // Writes the description of one chip. `normal` gives the USB ids the camera has outside update
  // mode, which lead back to its catalog row; the variant byte then chooses between Mirolo and
  // Pelcan. A further call replaces the chip instead of adding one.
  void chip_at(int at, const camera_nameplate& normal, int variant_byte) {
    hvx::testing::write_file(
        root() / "chips.json",
        nlohmann::json{{"devices",
                        {{{"location", at},
                          {"vendor_id", update_mode_vendor_id},
                          {"product_id", update_mode_product_id},
                          {"normal_vendor_id", normal.vendor_id},
                          {"normal_product_id", normal.product_id},
                          {"color_code", 4},
                          {"serial", "CHIP42"},
                          {"variant_byte", variant_byte}}}}}
            .dump());
  }
  // An update-mode record has neither serial nor product text, so the model has to come from the
  // chip. Its native id is built from the update-mode ids and differs from that of the same camera
  // in normal mode.
  static device_detection::usb_info dfu_record() {
    device_detection::usb_info r;
    r.vendor_id = update_mode_vendor_id;
    r.product_id = update_mode_product_id;
    r.location_id = location;
    r.native_id = device_detection::get_native_id(r.vendor_id, r.product_id, location, -1, -1);
    return r;
  }
};

TEST_F(mirolo_update_mode_test, the_chip_names_the_model_serial_and_colour) {
  const auto& business = row_named(*catalog, "Mirolo 1080 B");
  // The normal ids lead to "Mirolo 1080 B" and the variant 0x00 turns that into "Pelcan 1080 B".
  // The business market type survives the change.
  chip_at(location, business, 0x00);
  const auto r = dfu_record();
  start(r.native_id);
  // No rig is plugged: everything checked below comes from the chip and the catalog.
  thread->on_dfu_arrival({r, device_topology()});
  drain();
  ASSERT_EQ(announced().size(), 1u);
  EXPECT_EQ(device->nameplate().kind, kinds::camera_update);
  EXPECT_EQ(device->nameplate().codename, "Pelcan 1080 B");
  EXPECT_EQ(device->nameplate().market_type, business.market_type);
  EXPECT_EQ(device->usb().serial_number, "CHIP42");
  EXPECT_EQ(device->impl()->color_code(), 4);
  EXPECT_EQ(device->impl()->get_usb_speed(), hvx::protocol::devices::INVALID_SPEED);
  EXPECT_EQ(linker.routes().size(), 17u) << "requests keep working with empty answers";
  ASSERT_EQ(controllers.made().size(), 1u);
  EXPECT_EQ(controllers.made()[0]->configuration.components[0].device_address, "0BDA_5842_CHIP42")
      << "update mode 9: no component suffix";
}

TEST_F(mirolo_update_mode_test, an_unknown_chip_is_not_opened) {
  // The chip sits at 0x01500000 while the record says 0x01300000, so the lookup by location finds
  // nothing and no item is made.
  chip_at(0x01500000, row_named(*catalog, "Mirolo 1080"), 0x02);
  const auto r = dfu_record();
  start(r.native_id);
  thread->on_dfu_arrival({r, device_topology()});
  drain();
  EXPECT_EQ(count_log("failed to create UVC device [" + r.native_id + "]"), 1);
  EXPECT_TRUE(announced().empty());
}

TEST_F(mirolo_update_mode_test, replayed_normal_and_update_arrivals_make_one_item) {
  const auto& mirolo = row_named(*catalog, "Mirolo 1080");
  chip_at(location, mirolo, 0x02);
  auto normal = record(mirolo, "");
  normal.native_id = dfu_record().native_id;  // one key for both identities
  start(normal.native_id);
  // Update mode is entered before any camera has arrived, so both arrivals below are held and then
  // replayed in their order when `exit_fwu` is called.
  ASSERT_TRUE(thread->enter_fwu(enter_fwu_message{}));
  camera_rig rig;
  // The rig and the chip both report the variant 0x02, so the two identities resolve to the same
  // model.
  offer_chip_variant(rig, false);
  plug(rig);
  thread->on_camera_arrival({normal, device_topology()});
  thread->on_dfu_arrival({dfu_record(), device_topology()});
  thread->exit_fwu(true, false);
  drain();
  EXPECT_EQ(announced().size(), 1u) << "the update-mode arrival replaces the implementation, not the item";
  EXPECT_EQ(device->nameplate().kind, kinds::camera_update);
}

class component_configuration_test : public uvc_device_test {
 protected:
  fw_controller::component_configuration configure(const camera_nameplate& row, const std::string& serial,
                                                   camera_rig& rig, device_topology topology = device_topology()) {
    // Does the whole arrival itself instead of using `arrive`, because the topology has to reach
    // the device. It returns the configuration given to the controller, or an empty one if none
    // was made.
    start(make_device_id_of(row, serial));
    plug(rig);
    thread->on_camera_arrival({record(row, serial), topology});
    drain();
    auto made = controllers.made();
    // An `ASSERT` cannot be used in a function that returns a value, so the check goes on after a
    // failure and the return below guards against an empty list.
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? fw_controller::component_configuration{} : made.back()->configuration;
  }
  static std::string make_device_id_of(const camera_nameplate& row, const std::string& serial) {
    // "2B9A_0191_" takes ten characters, which leaves room for a serial of 21 and the terminator.
    // `snprintf` cuts a longer one off, and the key would then no longer match the camera.
    char id[32];
    std::snprintf(id, sizeof id, "%04X_%04X_%s", row.vendor_id, row.product_id, serial.c_str());
    return id;
  }
};

TEST_F(component_configuration_test, components_of_a_camera_updated_by_the_camera_updater) {
  const auto& nimbus = row_named(*catalog, "Nimbus Pro");
  camera_rig rig;
  rig.offer(10, 1, 1, 4);
  // The version is read as minor, major and then a build number with its low byte first: 5, 2 and
  // 0x0136 give "2.5.310".
  rig.current(10, 1, {5, 2, 0x36, 0x01});
  const auto config = configure(nimbus, "ABC", rig);
  ASSERT_EQ(config.components.size(), 2u);
  EXPECT_EQ(config.device_id, "2B9A_0191_ABC");
  EXPECT_EQ(config.serial_number, "ABC");
  // With several components, each address is the device id followed by the component's name, which
  // keeps the two apart.
  EXPECT_EQ(config.components[0].device_address, "2B9A_0191_ABC_rerazu");
  EXPECT_EQ(config.components[1].device_address, "2B9A_0191_ABC_eeprom");
  EXPECT_EQ(config.components[0].version, "2.5.310");
  EXPECT_EQ(config.components[1].version, "2.5.310") << "only brand EEPROM keys report the EEPROM";
  EXPECT_EQ(config.components[0].name, "rerazu");
  EXPECT_EQ(config.components[1].name, "eeprom");
  EXPECT_EQ(config.components[0].executable, "CameraFwUpdater");
  EXPECT_EQ(config.components[0].file_prefixes, std::vector<std::string>{"rerazu"});
  EXPECT_EQ(config.components[1].file_prefixes, std::vector<std::string>{"eeprom"});
  EXPECT_EQ(config.components[0].state, 1) << "method 1: only a custom file updates it";
  EXPECT_EQ(config.components[0].weight, 3);
  EXPECT_EQ(config.components[1].weight, 1);
  EXPECT_EQ(config.components[0].check, 0);
  EXPECT_EQ(config.components[0].file_path, "");
  EXPECT_FALSE(config.components[0].hold_arrival) << "no twin row";
  EXPECT_EQ(config.main_component, 0u);
  EXPECT_EQ(config.version, "2.5.310");
  EXPECT_EQ(config.display_name, "Nimbus Pro");
  EXPECT_EQ(config.product, nimbus.firmware_name);
  EXPECT_EQ(config.policy_key, nimbus.model_name);
  EXPECT_EQ(config.key.serial, "");
  EXPECT_EQ(config.key.id, "Nimbus Pro");
  EXPECT_FALSE(config.managed);
  EXPECT_FALSE(config.forward_manifest);
  EXPECT_EQ(config.product_kind, 1);
}

TEST_F(component_configuration_test, a_brand_eeprom_component_reports_the_eeprom_version) {
  const auto& aurel = catalog->rows()[0];
  camera_rig rig;
  // The brand must answer too, or the row would not be resolved and no controller would be made.
  offer_brand(rig, uvc::xu::test_debug::brand_harvenix);
  rig.offer(10, 1, 1, 4);
  rig.current(10, 1, {5, 2, 0x36, 0x01});
  rig.offer(10, 3, 1, 2);
  // Two bytes, minor before major, so 7 and 1 read as "1.7". The camera's own version comes from
  // the other control and stays "2.5.310".
  rig.current(10, 3, {7, 1});
  const auto config = configure(aurel, "S", rig);
  ASSERT_EQ(config.components.size(), 2u);
  EXPECT_EQ(config.components[0].version, "2.5.310");
  EXPECT_EQ(config.components[1].name, eeprom_harvenix_component_key);
  EXPECT_EQ(config.components[1].version, "1.7");
  EXPECT_EQ(config.components[1].state, 2);
}

TEST_F(component_configuration_test, a_mirolo_camera_names_its_update_identity) {
  const auto& mirolo = row_named(*catalog, "Mirolo 1080 B");
  camera_rig rig;
  offer_chip_variant(rig, false);
  const auto config = configure(mirolo, "M9", rig);
  ASSERT_EQ(config.components.size(), 1u);
  // A single component's address is the plain device id, without a name suffix.
  EXPECT_EQ(config.components[0].device_address, "2B9A_0181_M9");
  EXPECT_EQ(config.components[0].executable, "MiroloUpdater");
  // The camera comes back under other USB ids during its update, so its arrivals are to be held;
  // the ids expected below are those of the update mode.
  EXPECT_TRUE(config.components[0].hold_arrival);
  EXPECT_EQ(config.components[0].usb_ids, std::make_pair(int{update_mode_vendor_id}, int{update_mode_product_id}));
  EXPECT_TRUE(config.managed) << "a business camera not behind a Drosk dock";
  EXPECT_EQ(config.policy_mode, 1);
  EXPECT_EQ(config.update_mode, camera_update_modes::mirolo);
}

TEST_F(component_configuration_test, a_business_camera_behind_a_drosk_dock_has_no_business_policy) {
  const auto& mirolo = row_named(*catalog, "Mirolo 1080 B");
  camera_rig rig;
  offer_chip_variant(rig, false);
  // The two literals join into one string, "010000002b9a6601": the location, then the vendor and
  // product ids given before it.
  device_detection::usb_parent dock_hub{0x2b9a, 0x6601, "01000000" "2b9a6601", ""};
  device_topology behind_drosk(hubs.primary_hubs(), {dock_hub}, 0);
  // Makes sure the hub really counts as a Drosk dock; otherwise the policy checks below would be
  // testing an ordinary topology.
  ASSERT_EQ(behind_drosk.hub_kind(), kinds::drosk_dock);
  const auto config = configure(mirolo, "M9", rig, behind_drosk);
  EXPECT_FALSE(config.managed);
  EXPECT_EQ(config.policy_mode, 1) << "the policy still gives its target";
}

// The UVC library's lines reach the agent's log as soon as the family is made, on the thread
// that made it and before any camera thread exists: the library reads its one callback without
// a lock from every camera's thread, so it is set there once and never again by a camera.
class uvc_log_bridge_test : public hvx::testing::cadro_root_test {};

TEST_F(uvc_log_bridge_test, is_in_place_from_the_family_start_with_the_levels_of_the_agent_log) {
  // Opened before the family is made, so that the lines written from then on are captured.
  hvx::testing::log_capture log(root() / "logs", true);
  const hvx::master::device_family family = camera_family();
  UVC_LOG_TRACE("hvx.uvc.camera", "trace %d", 0);
  UVC_LOG_DEBUG("hvx.uvc.camera", "debug %d", 1);
  UVC_LOG_INFO("hvx.uvc.descriptor", "info %d", 2);
  UVC_LOG_WARNING("hvx.uvc.controls", "warning %d", 3);
  UVC_LOG_ERROR("hvx.uvc.xu", "error %s", "4");
  // Five lines are sent and four expected: the trace line does not reach the log.
  const std::vector<std::string> expected = {"Debug [hvx.uvc.camera] debug 1", "Info  [hvx.uvc.descriptor] info 2",
                                             "Warn  [hvx.uvc.controls] warning 3", "Error [hvx.uvc.xu] error 4"};
  std::vector<std::string> seen;
  const auto lines = log.lines();
  const auto messages = log.messages();
  // The level takes the first five characters of a line, padded where it is shorter. "Info " plus
  // the joining space gives the two spaces in "Info  [hvx.uvc.descriptor] info 2".
  for (std::size_t i = 0; i < lines.size(); ++i) seen.push_back(lines[i].substr(0, 5) + " " + messages[i]);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace hvx::devices
