// The Vexo receiver item on its thread, on the bootloader placeholder (no device I/O): boxed with
// its routes, taken through a firmware update (the box kept, the update handed to the setup, the
// box renewed from the replayed arrival), and the dock's receiver, which reports itself as the
// dock's auxiliary chip and grants the dock's update instead of running one.
#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/receivers/tests/receiver_test_support.h"
#include "agent/devices/receivers/vexo/vexo_dongle_item.h"

namespace hvx::devices {
namespace {

const std::string receiver_id = "2B9A_A301_ZN0001";

class VexoItem : public hvx::framework_testing::logged_test {
 protected:
  void start(bool dock_receiver) {
    services = std::make_unique<receiver_services>(
        receiver_services{linker, packager, catalog, provider, &setup, observers, observers, observers, nullptr, {}});
    thread = std::make_unique<dongle_thread>(receiver_id, &setup, [this, dock_receiver](dongle_thread& t) {
      return std::make_unique<vexo_dongle_item>(receiver_id, *services, t, dock_receiver);
    });
  }
  void TearDown() override {
    thread.reset();
    logged_test::TearDown();
  }
  void bootloader(int pid) {
    device_detection::hid_info boot;
    boot.vendor_id = 0x2B9A;
    boot.product_id = pid;
    boot.usage_page = 0xFF00;
    boot.usage = 2;
    boot.serial_number = "ZN0001";
    thread->on_dfu_arrival(dfu_arrival_message(boot, device_topology(), {}));
  }
  bool drained() { return hvx::worker_testing::drained(*thread); }
  std::size_t count(const std::vector<std::string>& all, const std::string& event) {
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
  }

  recording_linker linker;
  recording_packager packager;
  hvx::framework_testing::recording_provider provider;
  quiet_observers observers;
  hvx::worker_testing::fake_fw_setup setup;
  dongle_catalog catalog{build_receiver_rows(false), {dual_pid_plenko()}, {}};
  std::unique_ptr<receiver_services> services;
  std::unique_ptr<dongle_thread> thread;
};

TEST_F(VexoItem, AnUpdateKeepsTheBoxAndTheReplayedArrivalBoxesTheReceiverAgain) {
  start(false);
  bootloader(0xA311);
  ASSERT_TRUE(hvx::testing::eventually([&] { return count(packager.events(), "announce " + receiver_id + " 6") == 1; }));
  EXPECT_EQ(linker.count(), 9u);  // seven routes and two broadcasts
  enter_fwu_message update;
  update.device_id = receiver_id;
  ASSERT_TRUE(thread->enter_fwu(update));
  ASSERT_TRUE(drained());
  EXPECT_EQ(linker.count(), 0u);
  EXPECT_EQ(count(packager.events(), "remove " + receiver_id + " 6"), 0u);  // the box stays
  const auto prepared = setup.last_prepared();
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(prepared->on_done);
  prepared->on_done(true);  // the update's end
  ASSERT_TRUE(drained());
  // Boxed again and announced again, its routes registered in between.
  ASSERT_TRUE(hvx::testing::eventually([&] { return count(packager.events(), "announce " + receiver_id + " 6") == 2; }));
  const auto events = packager.events();
  EXPECT_EQ(count(events, "add vexo " + receiver_id), 2u);
  EXPECT_EQ(count(events, "remove " + receiver_id + " 6"), 1u);
  EXPECT_EQ(count(setup.events(), "end " + receiver_id + " 1"), 1u);
  EXPECT_EQ(linker.count(), 9u);
}

TEST_F(VexoItem, AHubChangeOfAnotherDockKindLeavesTheBoxAlone) {
  start(false);
  bootloader(0xA311);
  ASSERT_TRUE(hvx::testing::eventually([&] { return count(packager.events(), "announce " + receiver_id + " 6") == 1; }));
  thread->on_primary_hub_changed("dock-18", 18);  // the receiver is behind no dock of kind 18
  ASSERT_TRUE(drained());
  EXPECT_EQ(count(packager.events(), "update vexo " + receiver_id), 0u);
}

TEST_F(VexoItem, TheDocksReceiverIsItsAuxiliaryChipAndRunsNoUpdateOfItsOwn) {
  start(true);
  bootloader(0xA322);
  ASSERT_TRUE(hvx::testing::eventually([&] { return observers.chips == 1; }));
  enter_fwu_message update;
  update.device_id = "dock";
  ASSERT_TRUE(thread->enter_fwu(update));
  ASSERT_TRUE(drained());
  EXPECT_EQ(observers.chips.load(), 0);
  EXPECT_FALSE(setup.last_prepared());
  thread->exit_fwu(true, true);
  ASSERT_TRUE(drained());
  for (const auto& e : setup.events()) EXPECT_NE(e.rfind("end " + receiver_id, 0), 0u) << e;
}

}  // namespace
}  // namespace hvx::devices
