// The resumable firmware transfer against the emulated device's stateful transfer: blocks of
// packets, a wait, an interruption resumed where the device stands, completion and apply, and
// the device's status events.
#include <gtest/gtest.h>

#include <mutex>

#include "agent/devices/vexo/protocol/firmware_transfer_features.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "emulator_process.hpp"
#include "platform/bus/client.hpp"
#include "platform/devices/hex.hpp"
#include "vexo_emulation.h"

namespace vexo {
namespace {

using hvx::testing::emulator_process;
using nlohmann::json;

constexpr std::size_t block_packets = 4;  // 64-byte blocks
constexpr std::size_t image_size = 200;   // three whole blocks and a short one

struct VexoDfuTransfer : ::testing::Test {
  void SetUp() override {
    const json vexo{{"features", {"0003", "0005", {{"id", "00d1"}, {"index", 9}}}},
                    {"dfu", {{"image_size", image_size}, {"block_packets", block_packets}, {"wait_at_blocks", {2}},
                             {"wait_ms", 30}}}};
    emulator = std::make_unique<emulator_process>(json{{"devices", {testing::vexo_hid_entry("m", vexo)}}});
    ASSERT_TRUE(emulator->ready());
    hid = hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator->bus_path()));
    device = std::make_shared<HidDevice>(testing::open_hid(hid, "m"), 0x0D, 1);
    ASSERT_TRUE(device->init());
    dfu = getOrCreateFeature<Feature00D1ResumableDFU>(*device, 1000);
    ASSERT_TRUE(dfu);
    for (std::size_t i = 0; i < image_size; ++i) image.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  }
  void TearDown() override {
    dfu.reset();
    device.reset();
  }
  std::vector<std::uint8_t> packet(std::size_t block, std::size_t index) const {
    const std::size_t at = (block * block_packets + index) * 16;
    return {image.begin() + static_cast<std::ptrdiff_t>(at),
            image.begin() + static_cast<std::ptrdiff_t>(std::min(image_size, at + 16))};
  }
  json state() { return emulator->command({{"cmd", "personality"}, {"device", "m"}, {"action", "dfu_state"}})["dfu"]; }

  std::unique_ptr<emulator_process> emulator;
  std::shared_ptr<hvx::platform::hid::hid_service> hid;
  std::shared_ptr<HidDevice> device;
  std::shared_ptr<Feature00D1ResumableDFU> dfu;
  std::vector<std::uint8_t> image;
  const std::vector<std::uint8_t> identifier{0x55, 0x49, 0x44, 0x31};
};

TEST_F(VexoDfuTransfer, BlocksWaitInterruptionResumeAndApply) {
  ResumableDfuStatus status;
  ASSERT_TRUE(dfu->startDFU(0, identifier, status, 2000));
  EXPECT_EQ(status.status, 2);
  EXPECT_EQ(status.value, 0u);
  // Block 0: each packet acknowledged with the next one wanted, the last with the next block.
  for (std::uint32_t p = 0; p < block_packets; ++p) {
    ASSERT_TRUE(dfu->transferDFUData(packet(0, p), status, 2000));
    if (p + 1 < block_packets) {
      EXPECT_EQ(status.status, 6);
      EXPECT_EQ(status.value, p + 1);
    }
  }
  EXPECT_EQ(status.status, 2);
  EXPECT_EQ(status.value, 1u);
  // Two packets of block 1, then the transfer is cut off and started again: the device
  // resumes at block 1, the block it has not completed.
  ASSERT_TRUE(dfu->transferDFUData(packet(1, 0), status, 2000));
  ASSERT_TRUE(dfu->transferDFUData(packet(1, 1), status, 2000));
  ASSERT_TRUE(dfu->startDFU(0, identifier, status, 2000));
  EXPECT_EQ(status.status, 2);
  EXPECT_EQ(status.value, 1u);
  for (std::size_t p = 0; p < block_packets; ++p) ASSERT_TRUE(dfu->transferDFUData(packet(1, p), status, 2000));
  EXPECT_EQ(status.value, 2u);
  // Block 2 begins with a wait; the refused packet is sent again after it.
  ASSERT_TRUE(dfu->transferDFUData(packet(2, 0), status, 2000));
  EXPECT_EQ(status.status, 3);
  EXPECT_EQ(status.value, 30u);
  std::size_t block = 2, next = 0;
  while (status.status != 4) {
    ASSERT_TRUE(dfu->transferDFUData(packet(block, next), status, 2000));
    if (status.status == 6) next = status.value;
    if (status.status == 2) {
      block = status.value;
      next = 0;
    }
    ASSERT_TRUE(status.status == 2 || status.status == 4 || status.status == 6) << int(status.status);
  }
  ASSERT_TRUE(dfu->getDFUStatus(0, status, 2000));
  EXPECT_EQ(status.status, 4);
  ASSERT_TRUE(dfu->applyDFU(0, true, false, status, 2000));
  EXPECT_EQ(status.status, 5);
  EXPECT_EQ(state()["image"], hvx::platform::to_hex(image));
  // Another entity is refused by the device; the codec passes the status on.
  ASSERT_TRUE(dfu->startDFU(1, identifier, status, 2000));
  EXPECT_EQ(status.status, 129);
}

TEST_F(VexoDfuTransfer, NewImageStartsAtBlockZeroAndStatusEventsReachTheSubscriber) {
  ResumableDfuStatus status;
  ASSERT_TRUE(dfu->startDFU(0, identifier, status, 2000));
  for (std::size_t p = 0; p < block_packets; ++p) ASSERT_TRUE(dfu->transferDFUData(packet(0, p), status, 2000));
  ASSERT_TRUE(dfu->startDFU(0, {0x55, 0x49, 0x44, 0x32}, status, 2000));
  EXPECT_EQ(status.status, 2);
  EXPECT_EQ(status.value, 0u);
  EXPECT_EQ(state()["block"], 0);

  std::mutex mutex;
  std::vector<ResumableDfuStatus> events;
  dfu->subscribe([&](const ResumableDfuStatus& s) {
    std::lock_guard held(mutex);
    events.push_back(s);
  }, nullptr);
  emulator->command({{"cmd", "personality"}, {"device", "m"}, {"action", "event"}, {"feature", "00d1"}, {"event", 0},
                     {"data", "0003012c"}});
  ASSERT_TRUE(hvx::testing::eventually([&] {
    std::lock_guard held(mutex);
    return events.size() == 1;
  }));
  EXPECT_EQ(events[0].status, 3);
  EXPECT_EQ(events[0].value, 300u);
}

}  // namespace
}  // namespace vexo
