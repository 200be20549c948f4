// The wireless audio box: earbuds and their receiver announced as one headset.
#include "agent/devices/framework/core/packager/wireless_audio_box.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"

namespace {

using namespace hvx::packager;
using namespace hvx::framework_testing;
namespace pd = hvx::protocol::devices;
using hardware_device::Component;
using hardware_device::DeviceBus;
using W = hvx::protocol::wireless::Wireless;
using ::testing::ElementsAre;

class wireless_audio : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    recorder = std::make_unique<broadcast_recorder>();
    box = std::make_unique<wireless_audio_box>("rx", provider);
    primary_device.serial = "PRIMARY";
    primary_device.versions.add(version(3, 0, 1, Component::MAIN));
    secondary_device.serial = "SECONDARY";
    receiver_device.serial = "RECEIVER";
    receiver_device.vid_value = 0x2b9a;
    receiver_device.pid_value = 0x0a01;
    receiver_device.versions.add(version(1, 4, 0, Component::MAIN));
  }
  void TearDown() override {
    box.reset();
    recorder.reset();
    router_test::TearDown();
  }
  vortelpp_item_entry earbud(int kind, fake_device& device, const std::string& parent) {
    vortelpp_item_entry e;
    e.nameplate.kind = kind;
    e.nameplate.codename = "buds";
    e.nameplate.display_name = "Buds";
    e.nameplate.model_name = "BudsModel";
    e.device = &device;
    e.parent_id = parent;
    e.user_name = "Anna's buds";
    e.vid = 0x2b9a;
    e.pid = kind == 11 ? 0x0b02 : 0x0b01;
    e.capabilities.set_in_ear_detection(true);
    return e;
  }
  dongle_item_entry receiver(const std::string& parent = "dock-7", int parent_kind = 18) {
    dongle_item_entry e;
    e.nameplate.kind = 3;
    e.nameplate.codename = "rx1";
    e.nameplate.display_name = "Receiver";
    e.nameplate.model_name = "RxModel";
    e.nameplate.vendor_id = 0x2b9a;
    e.nameplate.product_id = 0x0a01;
    e.capability_flags.plexor_app = true;
    e.device = &receiver_device;
    e.parent_id = parent;
    e.parent_kind = parent_kind;
    return e;
  }
  pd::Device last() { return last_entry().device; }
  broadcast_recorder::entry last_entry() {
    auto all = recorder->entries();
    EXPECT_FALSE(all.empty());
    return all.empty() ? broadcast_recorder::entry{} : all.back();
  }

  fake_device primary_device, secondary_device, receiver_device;
  recording_provider provider;
  std::unique_ptr<broadcast_recorder> recorder;
  std::unique_ptr<wireless_audio_box> box;
};

TEST_F(wireless_audio, a_primary_alone_is_announced_as_a_ready_wireless_headset) {
  primary_device.bus_value = DeviceBus::BLUETOOTH;
  box->set_audio_item("p", earbud(9, primary_device, ""));
  EXPECT_TRUE(recorder->paths().empty());
  box->announce_arrival(9);
  ASSERT_THAT(recorder->paths(), ElementsAre("/devices/arrival"));
  const auto d = last();
  EXPECT_EQ(d.id(), "rx");
  EXPECT_EQ(d.state(), pd::Device::READY);
  EXPECT_EQ(d.type(), pd::Device::HEADSET);
  EXPECT_TRUE(d.is_wireless());
  EXPECT_TRUE(d.virtual_device().modes(0).wireless());
  ASSERT_EQ(d.virtual_device().modes(0).interfaces_size(), 1);
  EXPECT_EQ(d.virtual_device().modes(0).interfaces(0).connection_type(), pd::BLUETOOTH);
  EXPECT_EQ(d.info().wireless_state().state(), W::CONNECTED);
  EXPECT_EQ(d.info().wireless_state().bus_type(), W::BLUETOOTH);
  EXPECT_EQ(d.user_defined_name(), "Anna's buds");
  EXPECT_TRUE(d.capabilities().in_ear_detection());
  EXPECT_EQ(d.info().firmware_info().firmware_version(), "3.0.1");
  EXPECT_THAT(provider.events(), ElementsAre("arrival rx"));
  EXPECT_EQ(provider.last_record().accessory.category(), "Headset");
}

TEST_F(wireless_audio, the_earbud_accessory_carries_the_item_ids) {
  box->set_audio_item("p", earbud(9, primary_device, ""));
  box->announce_arrival(9);
  EXPECT_EQ(provider.last_record().accessory.vid(), "0x2b9a");
  EXPECT_EQ(provider.last_record().accessory.pid(), "0x0b01");
  auto without_ids = earbud(9, primary_device, "");
  without_ids.vid = without_ids.pid = 0;
  primary_device.pid_value = 0x0b0f;
  box->update_audio_item(without_ids);
  EXPECT_EQ(provider.last_record().accessory.pid(), "0x0b0f");
}

TEST_F(wireless_audio, a_secondary_waits_for_its_primary) {
  box->set_audio_item("p", earbud(9, primary_device, "rx"));
  box->set_audio_item("s", earbud(11, secondary_device, "p"));
  box->announce_arrival(11);
  EXPECT_TRUE(recorder->paths().empty());
  EXPECT_EQ(count_log("primary audio not ready, so not reporting secondary audio yet"), 1);
  box->announce_arrival(9);
  ASSERT_THAT(recorder->paths(), ElementsAre("/devices/arrival"));
  const auto shown = last();
  const auto& mode = shown.virtual_device().modes(0);
  ASSERT_EQ(mode.interfaces_size(), 2);
  EXPECT_EQ(mode.interfaces(0).id(), "p");
  EXPECT_EQ(mode.interfaces(1).id(), "s");
}

TEST_F(wireless_audio, a_ready_receiver_alone_waits_for_its_headset) {
  box->set_receiver("rx", receiver());
  box->announce_arrival(3);
  const auto d = last();
  EXPECT_EQ(d.state(), pd::Device::WAITING_CONNECTION);
  EXPECT_EQ(d.info().serial_number(), "RECEIVER");
  EXPECT_EQ(d.info().wireless_state().state(), W::CONNECTED);
  EXPECT_EQ(d.info().wireless_state().bus_type(), W::RECEIVER);
  EXPECT_EQ(d.info().firmware_info_receiver().firmware_version(), "1.4.0");
  EXPECT_TRUE(d.receiver_capabilities().plexor_app());
  EXPECT_TRUE(d.is_drosk_child());
  EXPECT_EQ(d.parent_device_id(), "dock-7");
  const auto record = *box->make_accessory_record();
  EXPECT_TRUE(record.is_receiver);
  EXPECT_TRUE(record.connected);
  EXPECT_EQ(record.accessory.pid(), "0x0a01");
}

TEST_F(wireless_audio, a_receiver_removed_under_its_primary_stays_until_the_primary_goes) {
  box->set_receiver("rx", receiver());
  box->announce_arrival(3);
  box->set_audio_item("p", earbud(9, primary_device, "rx"));
  box->set_audio_item("s", earbud(11, secondary_device, "p"));
  box->announce_arrival(9);
  box->remove_item(3);
  EXPECT_EQ(count_log("Receiver is pending removal"), 1);
  EXPECT_FALSE(box->is_empty());
  recorder->clear();
  box->remove_item(9);
  EXPECT_EQ(count_log("Receiver is no longer pending removal"), 1);
  EXPECT_TRUE(box->is_empty());
  ASSERT_THAT(recorder->paths(), ElementsAre("/devices/removal"));
  EXPECT_FALSE(box->describe());
  EXPECT_EQ(provider.events().back(), "removal rx");
}

TEST_F(wireless_audio, an_update_during_a_firmware_update_renders_not_ready) {
  box->set_audio_item("p", earbud(9, primary_device, ""));
  box->announce_arrival(9);
  auto updating = earbud(9, primary_device, "");
  updating.update_in_progress = true;
  box->update_audio_item(updating);
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/state_changed"));
  EXPECT_EQ(last().state(), pd::Device::NOT_READY);
  EXPECT_TRUE(last().dfu_info().dfu_in_progress());
}

TEST_F(wireless_audio, a_present_receiver_gives_its_link_and_parent_even_when_not_ready) {
  receiver_device.link = 3;
  box->set_receiver("rx", receiver("vdock", 12));
  box->set_audio_item("p", earbud(9, primary_device, "rx"));
  box->announce_arrival(9);
  const auto d = last();
  EXPECT_EQ(d.info().wireless_state().state(), W::DISCONNECTED);
  EXPECT_EQ(d.parent_device_id(), "vdock");
  EXPECT_FALSE(d.is_drosk_child());
  EXPECT_EQ(d.virtual_device().modes(0).interfaces_size(), 1);
}

TEST_F(wireless_audio, earbud_updates_refresh_what_the_bridge_knows) {
  box->set_audio_item("p", earbud(9, primary_device, ""));
  box->set_audio_item("s", earbud(11, secondary_device, "p"));
  box->announce_arrival(9);
  box->announce_arrival(11);
  true_wireless_update update;
  update.primary.serial_number = "NEW-PRIMARY";
  update.primary.color_code = 77;
  update.primary.orientation = 1;
  update.primary.components.add(version(3, 1, 0, Component::MAIN));
  box->update_earbuds(update);
  const auto shown = last();
  const auto& mode = shown.virtual_device().modes(0);
  EXPECT_EQ(mode.interfaces(0).serial_number().value(), "NEW-PRIMARY");
  EXPECT_EQ(mode.interfaces(0).firmware_version(), "3.1.0");
  EXPECT_EQ(mode.interfaces(0).orientation(), pd::DeviceInterface::RIGHT);
  EXPECT_EQ(mode.interfaces(1).serial_number().value(), "SECONDARY");
  EXPECT_EQ(count_log("secondary earbud info update, found in box: [1] found in bridge registry: [0]"), 1);
}

TEST_F(wireless_audio, missing_items_are_logged_and_change_nothing) {
  box->announce_arrival(9);
  box->announce_removal(11);
  box->remove_item(3);
  box->remove_item(9);
  box->remove_item(11);
  box->update_audio_item(earbud(10, primary_device, ""));
  EXPECT_TRUE(recorder->paths().empty());
  EXPECT_EQ(count_log("unable to announce arrival, item missing in the box"), 1);
  EXPECT_EQ(count_log("unable to announce removal, item missing in the box"), 1);
  EXPECT_EQ(count_log("Receiver not found in the box"), 1);
  EXPECT_EQ(count_log("Primary audio not found in the box"), 1);
  EXPECT_EQ(count_log("Secondary audio has been already removed from the box"), 1);
  EXPECT_EQ(count_log("deletion announced by the removed parent [0011223344556677]"), 1);
}

TEST_F(wireless_audio, withdrawing_the_primary_while_the_receiver_stays_ready_keeps_the_box_announced) {
  box->set_receiver("rx", receiver());
  box->announce_arrival(3);
  box->set_audio_item("p", earbud(9, primary_device, "rx"));
  box->announce_arrival(9);
  box->announce_removal(9);
  EXPECT_THAT(recorder->paths(), ElementsAre("/devices/arrival", "/devices/state_changed", "/devices/state_changed"));
  EXPECT_EQ(last().state(), pd::Device::WAITING_CONNECTION);
  box->announce_removal(9);
  EXPECT_EQ(count_log("item arrival not announced, skipping removal announcement [p]"), 1);
}

}  // namespace
