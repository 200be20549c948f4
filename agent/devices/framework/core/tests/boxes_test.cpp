// Descriptions, accessories and announcements of the one-item boxes and the
// Vortel box, with the product broadcasts received through the real router.
#include "agent/devices/framework/core/packager/single_item_boxes.h"
#include "agent/devices/framework/core/packager/vortelpp_box.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"

namespace {

using namespace hvx::packager;
using namespace hvx::framework_testing;
namespace pd = hvx::protocol::devices;
namespace sync = hvx::protocol::sync_brakmor;
using hardware_device::Component;
using ::testing::ElementsAre;

// Fixture whose entries point at its own camera and device members. Renderings read those objects
// through the pointers when they are called, so a test can change a version or connection after
// building an entry and still see the change.
class boxes : public hvx::ipc_testing::router_test {
 protected:
  // Building an entry also adds two versions to the shared camera. A test that wants the camera
  // without versions must therefore empty them after its last call to this helper.
  camera_item_entry camera_entry() {
    camera_item_entry e;
    e.nameplate.kind = 1;
    e.nameplate.codename = "cam1";
    e.nameplate.display_name = "Cam One";
    e.nameplate.model_name = "CamOne";
    e.nameplate.min_firmware_version = "1.0.0";
    e.capability_flags = {true, false, 2};
    e.camera = &camera;
    e.usb.vendor_id = 0x2b9a;
    e.usb.product_id = 0x0101;
    e.usb.path = "IOService:/usb/cam";
    e.usb.serial_number = "CAMSERIAL";
    // The compiler joins the adjacent literals into 000000012b9a0101, whose last eight digits
    // repeat the vendor and product ids above.
    e.usb.native_id = "00000001" "2b9a0101";
    e.parent_id = "dock-1";
    // Kind 18 is also the kind of the dock entries in these tests. With it the camera must come
    // out as a child and as a drosk child; the Vortel entry with parent kind 12 is a child only.
    e.parent_kind = 18;
    camera.versions.add(version(1, 2, 3, Component::MAIN));
    camera.versions.add(version(4, 5, 6, Component::EEPROM));
    return e;
  }
  vexo_item_entry vexo_entry() {
    vexo_item_entry e;
    e.nameplate.kind = 13;
    e.nameplate.codename = "mouse1";
    e.nameplate.display_name = "Mouse One";
    e.nameplate.model_name = "MouseOne";
    e.nameplate.market_type = 1;
    e.capability_flags.device_rename = true;
    e.capability_flags.battery_status = true;
    e.device = &device;
    // Listed out of alphabetical order on purpose, so that the expected a-warning, b-warning shows
    // that rendering sorts them.
    e.warnings = {"b-warning", "a-warning"};
    device.versions.add(version(2, 0, 7, Component::MAIN));
    return e;
  }
  fake_camera camera;
  fake_device device;
  // The recorder is made after the base has set up the router, and TearDown drops it before the
  // base takes the router down.
  void SetUp() override {
    router_test::SetUp();
    recorder = std::make_unique<broadcast_recorder>();
  }
  void TearDown() override {
    recorder.reset();
    router_test::TearDown();
  }
  // Its events pile up for the whole test. Clearing the recorder empties the broadcasts and leaves
  // these events alone, which is why later expectations repeat the earlier ones.
  recording_provider provider;
  std::unique_ptr<broadcast_recorder> recorder;
};

TEST_F(boxes, a_webcam_is_described_from_its_record_and_its_camera) {
  // Rendered without a box and with false as the last argument: the state is NOT_READY and the
  // interface is neither present, connected nor ready. An announced box shows all of these set.
  const auto r = render_camera("cam-id", camera_entry(), false);
  const auto& d = r.device;
  EXPECT_EQ(d.id(), "cam-id");
  EXPECT_EQ(d.model_id(), "cam1");
  EXPECT_EQ(d.type(), pd::Device::CAMERA);
  EXPECT_TRUE(d.capabilities().color_code());
  EXPECT_EQ(d.capabilities().max_usb_speed(), pd::USB_2_0);
  EXPECT_EQ(d.primary_color_code(), 2u);
  EXPECT_EQ(d.parent_device_id(), "dock-1");
  EXPECT_TRUE(d.is_child());
  EXPECT_TRUE(d.is_drosk_child());
  EXPECT_EQ(d.state(), pd::Device::NOT_READY);
  EXPECT_EQ(d.usb_speed(), pd::USB_3_0);
  EXPECT_FALSE(d.dfu_info().dfu_required());
  EXPECT_EQ(d.info().serial_number(), "CAMSERIAL");
  // The MAIN component supplies this text and the EEPROM component the eeprom version. The entry
  // adds no sensor version, so that field stays empty.
  EXPECT_EQ(d.info().firmware_info().firmware_version(), "1.2.3");
  EXPECT_EQ(d.info().firmware_info().version_type(), pd::DeviceInterface::UVC);
  EXPECT_EQ(d.info().wireless_state().state(), hvx::protocol::wireless::Wireless::WIRED);
  // ASSERT ends the test here when the count is wrong, before index 0 is read. The component count
  // and the accessory below are guarded the same way.
  ASSERT_EQ(d.virtual_device().modes_size(), 1);
  EXPECT_FALSE(d.virtual_device().modes(0).wireless());
  const auto& i = d.virtual_device().modes(0).interfaces(0);
  EXPECT_EQ(i.bus(), pd::DeviceInterface::UVC);
  EXPECT_EQ(i.vid(), "2b9a");
  // Ids are padded to four hex digits, so 0x0101 keeps its leading zero. The device description
  // carries no prefix, while the accessory record writes the vendor as 0x2b9a.
  EXPECT_EQ(i.pid(), "0101");
  EXPECT_EQ(i.path(), "IOService:/usb/cam");
  EXPECT_EQ(i.firmware_version(), "1.2.3");
  EXPECT_EQ(i.eeprom_version(), "4.5.6");
  EXPECT_EQ(i.sensor_version(), "");
  EXPECT_EQ(i.hardware_revision(), 0xab12u);
  EXPECT_EQ(i.firmware_crc(), "") << "no camera gives a firmware CRC";
  // Joined with "or", so one flag that is set is enough to fail the check.
  EXPECT_FALSE(i.present() || i.connected() || i.ready());
  ASSERT_EQ(i.components_size(), 2);
  EXPECT_EQ(i.components(1).type(), pd::Component::EEPROM);
  ASSERT_TRUE(r.accessory);
  EXPECT_EQ(r.accessory->category(), "Rerazu");
  EXPECT_EQ(r.accessory->vid(), "0x2b9a");
  EXPECT_EQ(r.accessory->serial(), "CAMSERIAL");
  EXPECT_EQ(r.accessory->color(), "2");
  EXPECT_EQ(r.accessory->crc(), "");
  EXPECT_EQ(r.accessory->cxn(), sync::USB);
}

TEST_F(boxes, webcams_in_bootloader_or_with_critical_updates_require_an_update_and_hidden_serials_stay_local) {
  auto e = camera_entry();
  // The entry is built afresh for each cause, so that an earlier change can't be what raises the
  // flag. Here the kind alone differs from the webcam above, which needs no update.
  e.nameplate.kind = 2;
  EXPECT_TRUE(render_camera("c", e, false).device.dfu_info().dfu_required());
  e = camera_entry();
  e.update_available = e.update_critical = true;
  EXPECT_TRUE(render_camera("c", e, false).device.dfu_info().dfu_required());
  e = camera_entry();
  // Version parts compare as numbers: the camera has 1.2.3, and 2 is less than 10, so it is below
  // the minimum. Compared as text, "1.10" would sort before "1.2.3" and no update would be
  // required.
  e.nameplate.min_firmware_version = "1.10";
  EXPECT_TRUE(render_camera("c", e, false).device.dfu_info().dfu_required());
  e = camera_entry();
  e.serial_hidden = true;
  const auto r = render_camera("c", e, false);
  // Hiding affects the accessory record alone; the device description still carries the serial.
  EXPECT_EQ(r.accessory->serial(), "");
  EXPECT_EQ(r.device.info().serial_number(), "CAMSERIAL");
}

TEST_F(boxes, versions_missing_their_main_component_show_as_the_box_kind_says) {
  auto cam = camera_entry();
  // Emptied after camera_entry() has filled it. The entry sees the change because it holds a
  // pointer to this camera.
  camera.versions = {};
  const auto c = render_camera("c", cam, false);
  EXPECT_EQ(c.device.virtual_device().modes(0).interfaces(0).firmware_version(), "");
  EXPECT_EQ(c.accessory->fw(), "");
  EXPECT_EQ(c.device.info().firmware_info().firmware_version(), "");
  auto vexo = vexo_entry();
  device.versions = {};
  const auto v = render_vexo("v", vexo, false);
  // With no MAIN component a Vexo interface and its accessory show 0.0.0 where a camera shows
  // empty text. The firmware text in the device info is empty for both kinds.
  EXPECT_EQ(v.device.virtual_device().modes(0).interfaces(0).firmware_version(), "0.0.0");
  EXPECT_EQ(v.accessory->fw(), "0.0.0");
  EXPECT_EQ(v.device.info().firmware_info().firmware_version(), "");
}

TEST_F(boxes, a_vexo_device_is_described_by_its_connection_and_names) {
  // One connection number with the four values it must lead to: the device's connection type, its
  // wireless flag, the accessory's connection and the wireless state.
  struct row {
    int connection;
    pd::ConnectionType type;
    bool wireless;
    sync::ConnectionType cxn;
    hvx::protocol::wireless::Wireless::State state;
  };
  using W = hvx::protocol::wireless::Wireless;
  // The last row stands for a number outside the known ones. It is invalid and not wireless, yet
  // its wireless state is CONNECTED: among these rows, connection 1 alone gives WIRED.
  const row rows[] = {{1, pd::USB, false, sync::USB, W::WIRED},
                      {2, pd::ZINTRA, true, sync::ZINTRA, W::CONNECTED},
                      {3, pd::PLEXOR, true, sync::PLEXOR, W::CONNECTED},
                      {4, pd::BLUETOOTH, true, sync::BLUETOOTH, W::CONNECTED},
                      {9, pd::INVALID_CONNECTION, false, sync::INVALID, W::CONNECTED}};
  for (const auto& r : rows) {
    device.connection = r.connection;
    const auto out = render_vexo("v", vexo_entry(), false);
    // The streamed connection number tells which row failed.
    EXPECT_EQ(out.device.connection_type(), r.type) << r.connection;
    EXPECT_EQ(out.device.is_wireless(), r.wireless) << r.connection;
    EXPECT_EQ(out.accessory->cxn(), r.cxn) << r.connection;
    EXPECT_EQ(out.device.info().wireless_state().state(), r.state) << r.connection;
  }
  auto e = vexo_entry();
  e.name_from_device = true;
  // The rule is applied to the name read from the device, not to the one in the nameplate: "device
  // name" becomes "device name (Vexo)", and "Mouse One" doesn't appear.
  e.display_name_rule = [](const std::string& name) { return name + " (Vexo)"; };
  const auto out = render_vexo("v", e, false);
  EXPECT_EQ(out.device.display_name(), "device name (Vexo)");
  EXPECT_EQ(out.device.user_defined_name(), "friendly");
  EXPECT_EQ(out.device.type(), pd::Device::MOUSE);
  EXPECT_EQ(out.device.battery_level(), 80u);
  EXPECT_TRUE(out.device.is_market_b2b());
  EXPECT_THAT(out.device.warnings(), ElementsAre("a-warning", "b-warning"));
  EXPECT_EQ(out.accessory->category(), "Mouse");
  EXPECT_EQ(out.accessory->extended_model_id(), "3");
  EXPECT_EQ(out.accessory->user_defined_name(), "friendly");
  // Without the rename capability the user's name is left out, although the device still has one.
  e.capability_flags.device_rename = false;
  EXPECT_EQ(render_vexo("v", e, false).device.user_defined_name(), "");
  // Set on the shared device, so it would hold for later renderings too; it comes last for that
  // reason.
  device.dfu_mode = true;
  EXPECT_TRUE(render_vexo("v", e, false).device.dfu_info().dfu_required());
}

TEST_F(boxes, a_vexo_receiver_reports_its_pairing_state_and_is_a_receiver) {
  vexo_dongle_item_entry e;
  e.nameplate.kind = 5;
  e.nameplate.display_name = "Receiver";
  e.receiver = &device;
  e.capability_flags.color_code = true;
  device.versions.add(version(3, 1, 0, Component::MAIN));
  // The values probe both ends of the range: 1 and 7 have states of their own, while 0 and the
  // first number past the end, 8, both give UNKNOWN.
  for (const auto& [state, expected] : std::vector<std::pair<int, pd::Device::VexoPairingState>>{
           {0, pd::Device::UNKNOWN}, {1, pd::Device::DISCOVERING}, {7, pd::Device::TIMEOUT}, {8, pd::Device::UNKNOWN}}) {
    device.pairing = state;
    EXPECT_EQ(render_vexo_dongle("r", e, false).device.vexo_pairing_state(), expected) << state;
  }
  const auto d = render_vexo_dongle("r", e, false).device;
  const auto& i = d.virtual_device().modes(0).interfaces(0);
  EXPECT_TRUE(i.is_receiver());
  EXPECT_EQ(i.bus(), pd::DeviceInterface::VEXO);
  EXPECT_EQ(i.soft_version(), "0.0.0");
  // A receiver lists no components and shows a soft version of 0.0.0, even though its device has a
  // MAIN version. That version, 3.1.0, appears in the device info instead.
  EXPECT_EQ(i.components_size(), 0);
  EXPECT_EQ(d.type(), pd::Device::DONGLE);
  EXPECT_EQ(d.info().firmware_info().firmware_version(), "3.1.0");
  EXPECT_TRUE(d.capabilities().color_code());
  // Kind 6 takes the place of kind 5 and nothing else changes, so the kind alone makes the update
  // required.
  e.nameplate.kind = 6;
  EXPECT_TRUE(render_vexo_dongle("r", e, false).device.dfu_info().dfu_required());
}

TEST_F(boxes, a_drosk_dock_lists_its_two_versions_and_both_serials) {
  drosk_item_entry e;
  e.nameplate.kind = 18;
  e.nameplate.display_name = "Dock";
  e.capability_flags.handshake = true;
  e.hid = dock_hid("d1");
  e.system_serial = "SYS-1";
  // The two versions become two components in a fixed order, hub first and main second. The
  // firmware version of the whole dock is the main one, 14.0, not the hub's 1.2.3.
  e.hub_version = "1.2.3";
  e.main_version = "14.0";
  e.service_provider = "Acme";
  e.update_available = true;
  const auto d = render_drosk("d1", e, false).device;
  const auto& i = d.virtual_device().modes(0).interfaces(0);
  EXPECT_EQ(i.bus(), pd::DeviceInterface::HIDIO);
  EXPECT_EQ(i.serial_number().value(), "DOCK-d1");
  EXPECT_EQ(i.secondary_serial_number().value(), "SYS-1");
  ASSERT_EQ(i.components_size(), 2);
  EXPECT_EQ(i.components(0).type(), pd::Component::M_HUB);
  EXPECT_EQ(i.components(1).version(), "14.0");
  EXPECT_EQ(d.type(), pd::Device::HUB);
  EXPECT_EQ(d.service_provider(), "Acme");
  EXPECT_EQ(d.info().firmware_info().firmware_version(), "14.0");
  EXPECT_TRUE(d.capabilities().handshake());
  // Holds although update_available is set on the entry: for a dock that flag leads to neither an
  // available nor a required update.
  EXPECT_FALSE(d.dfu_info().dfu_available() || d.dfu_info().dfu_required());
}

TEST_F(boxes, each_box_kind_announces_in_its_own_order) {
  {
    // The inner braces end the box's life while the recorder is still listening. Its destructor
    // withdraws the announcement, and the checks after the block look for that removal.
    camera_box box("cam", camera_entry(), provider);
    // A box describes nothing until it has been announced.
    EXPECT_FALSE(box.describe());
    box.announce_arrival();
    EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/state_changed"));
    // A named copy, so that the reference taken into it on the next line stays valid for the
    // checks that follow.
    const auto shown = recorder->entries();
    const auto& i = shown[0].device.virtual_device().modes(0).interfaces(0);
    EXPECT_TRUE(i.present() && i.connected() && i.ready());
    EXPECT_EQ(recorder->entries()[0].device.state(), pd::Device::READY);
    EXPECT_THAT(provider.events(), ElementsAre("arrival cam"));
    EXPECT_TRUE(provider.last_record().connected);
    EXPECT_TRUE(provider.last_record().is_drosk_child);
    // Drops the arrival broadcasts, so that after the block the removal stands alone.
    recorder->clear();
  }
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/removal"));
  EXPECT_THAT(provider.events(), ElementsAre("arrival cam", "removal cam"));
  recorder->clear();

  drosk_item_entry dock;
  dock.nameplate.kind = 18;
  dock.hid = dock_hid("d");
  // The box is a temporary that dies at the end of this statement, so its arrival, state change
  // and removal are all recorded by the next line.
  drosk_box(("d"), dock).announce_arrival();
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/state_changed", "/devices/removal"));
  recorder->clear();

  vexo_box("v", vexo_entry(), provider).announce_arrival();
  // Unlike the camera and dock boxes, a Vexo box sends no state change after its arrival; the
  // receiver box below behaves the same way.
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/removal"));
  recorder->clear();

  vexo_dongle_item_entry receiver;
  receiver.nameplate.kind = 5;
  receiver.receiver = &device;
  vexo_dongle_box("r", receiver).announce_arrival();
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/removal"));
  // The dock and receiver boxes were given no provider, so they add no events here.
  EXPECT_THAT(provider.events(), ElementsAre("arrival cam", "removal cam", "arrival v", "removal v"));
}

TEST_F(boxes, updates_are_broadcast_only_once_announced_and_unannounced_boxes_go_silently) {
  {
    camera_box box("cam", camera_entry(), provider);
    // An update before the announcement must not reach clients, who haven't heard of the device
    // yet.
    box.update(camera_entry());
    EXPECT_TRUE(recorder->paths().empty());
    box.announce_arrival();
    recorder->clear();
    auto e = camera_entry();
    // An update in progress makes the device NOT_READY and its accessory record disconnected, but
    // the interface stays present because the hardware is still attached.
    e.update_in_progress = true;
    box.update(e);
    ASSERT_THAT(recorder->paths(), ElementsAre("/devices/state_changed"));
    const auto d = *box.describe();
    EXPECT_EQ(d.state(), pd::Device::NOT_READY);
    EXPECT_TRUE(d.virtual_device().modes(0).interfaces(0).present());
    EXPECT_THAT(provider.events(), ElementsAre("arrival cam", "changed cam"));
    EXPECT_FALSE(provider.last_record().connected);
  }
  recorder->clear();
  { camera_box unannounced("quiet", camera_entry(), provider); }
  // The box named "quiet" was created and destroyed without an announcement, so its end causes
  // neither a broadcast nor a provider event.
  EXPECT_TRUE(recorder->paths().empty());
  EXPECT_THAT(provider.events(), ElementsAre("arrival cam", "changed cam", "removal cam"));
}

// --- the Vortel box ---------------------------------------------------------------

vortelpp_item_entry vortel_entry(fake_device& device) {
  vortelpp_item_entry e;
  e.nameplate.kind = 7;
  e.nameplate.codename = "head1";
  e.nameplate.display_name = "Headset One";
  e.nameplate.model_name = "HeadsetOne";
  e.nameplate.min_firmware_version = "2.0";
  e.default_name = "My Headset";
  e.device = &device;
  e.parent_id = "vdock";
  e.parent_kind = 12;
  e.engineering_build = false;
  // Three of the four names are known. "bogus" is dropped, so with the MAIN version the item has
  // four components, not five.
  e.chip_versions = {{"pd", "1.1"}, {"bogus", "9"}, {"mHub", "2.2"}, {"brindleSoftFirmware", "3.3"}};
  // Packs three values into one word: colour 160 from bit 16, revision 2 in bits 8 to 15 and
  // extended model 3 in the low byte, which gives 0xA00203. The rendering test expects the three
  // to come apart again.
  device.hardware.value = (160u << 16) | (2u << 8) | 3u;
  // Runs on every call, so a test that wants other versions has to replace them after calling this
  // helper.
  device.versions.add(version(2, 1, 5, Component::MAIN));
  return e;
}

TEST_F(boxes, a_vortel_item_renders_its_hardware_word_chips_and_names) {
  const auto r = render_vortelpp("h", vortel_entry(device), false);
  const auto& d = r.device;
  const auto& i = d.virtual_device().modes(0).interfaces(0);
  EXPECT_EQ(i.color_code(), 160u);
  EXPECT_EQ(i.hardware_revision(), 2u);
  EXPECT_EQ(i.extended_model(), 3u);
  EXPECT_EQ(i.orientation(), pd::DeviceInterface::LEFT);
  EXPECT_EQ(i.bus(), pd::DeviceInterface::VORTELPP);
  EXPECT_EQ(i.build_type(), "Release");
  EXPECT_EQ(i.pd_version(), "1.1");
  EXPECT_EQ(i.mhub_version(), "2.2");
  EXPECT_EQ(i.ds_version(), "3.3");
  ASSERT_EQ(i.components_size(), 4);
  EXPECT_EQ(i.components(1).type(), pd::Component::POWER_DELIVERY);
  EXPECT_EQ(i.components(3).type(), pd::Component::SOFT_DEVICE);
  EXPECT_EQ(r.accessory->color(), "160");
  // The entry sets no user name, so its default name is shown. Below, with both names empty, the
  // display name "Headset One" takes over.
  EXPECT_EQ(d.user_defined_name(), "My Headset");
  EXPECT_TRUE(d.is_child());
  EXPECT_FALSE(d.is_drosk_child());
  EXPECT_EQ(d.primary_hardware_revision(), 2u);
  EXPECT_FALSE(d.dfu_info().dfu_required());
  auto e = vortel_entry(device);
  e.parent_kind = 18;
  e.nameplate.kind = 8;
  e.user_name = "";
  e.default_name = "";
  e.build_type_source = 1;
  // Must follow the vortel_entry() call above, which added 2.1.5 to the same device. What is left
  // is the single version carrying the branch name.
  device.versions = {};
  auto branch = version(1, 0, 0, Component::MAIN);
  branch.branch = "Master";
  device.versions.add(branch);
  const auto boot = render_vortelpp("h", e, false).device;
  EXPECT_TRUE(boot.is_drosk_child());
  EXPECT_TRUE(boot.dfu_info().dfu_required());
  EXPECT_EQ(boot.user_defined_name(), "Headset One");
  // The text changes from Release to Engg through the build type source and the branch;
  // engineering_build is still false in this entry.
  EXPECT_EQ(boot.virtual_device().modes(0).interfaces(0).build_type(), "Engg");
}

TEST_F(boxes, a_vortel_box_withdraws_its_announcement_with_the_ready_rendering) {
  vortelpp_box box("h", vortel_entry(device), provider);
  // A removal without an arrival sends nothing and leaves a log line, which the last check counts.
  // The second removal is a real one, so the count stays at 1.
  box.announce_removal();
  EXPECT_TRUE(recorder->paths().empty());
  box.update(vortel_entry(device));
  EXPECT_TRUE(recorder->paths().empty());
  box.announce_arrival();
  box.update(vortel_entry(device));
  box.announce_removal();
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/state_changed", "/devices/removal"));
  // Index 2 is the removal. It still carries the interface as present, as last announced, rather
  // than a rendering of a device already gone.
  EXPECT_TRUE(recorder->entries()[2].device.virtual_device().modes(0).interfaces(0).present());
  EXPECT_THAT(provider.events(), ElementsAre("arrival h", "changed h", "removal h"));
  EXPECT_FALSE(box.describe());
  // The record can still be made after the removal, when describe() has nothing to give, and it
  // then says disconnected.
  EXPECT_EQ(box.make_accessory_record()->connected, false);
  EXPECT_EQ(count_log("arrival not announced, skipping removal announcement [h]"), 1);
}

}  // namespace
