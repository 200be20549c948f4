// The resumable firmware transfer's status records, requests and events, and user activity.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/firmware_transfer_features.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vexo {
namespace {

using testing::bytes;
using testing::scripted_device;

// Each answer is parsed into a status preset to 9, 0 and 77, so a 77 left afterwards shows that
// the parser never wrote the value. Rows that fail keep 77 too: a refused answer must not leave a
// half-written value behind.
TEST(VexoDfuStatus, CodesAndTheirValues) {
  struct row {
    bytes answer;
    bool ok;
    std::uint8_t status;
    std::uint32_t value;  // 77 is the untouched preset
  };
  // Byte 1 is the code, and a value follows it big-endian: two bytes for codes 2 and 3 (0x01F4 is
  // 500), four for code 6 (0x00000102 is 258). Codes 4, 128, 134 and 255 are accepted with nothing
  // after them and leave the value as it was.
  const row rows[] = {
      {{0, 3, 0x01}, false, 0, 77},                  // code 3 needs 4 bytes
      {{0, 3, 0x01, 0xF4}, true, 3, 500},
      {{0, 2, 0x00, 0x10}, true, 2, 16},
      {{0, 6, 0x00, 0x00, 0x01}, false, 0, 77},       // code 6 needs 6 bytes
      {{0, 6, 0x00, 0x00, 0x01, 0x02}, true, 6, 258},
      {{0, 4}, true, 4, 77},
      {{0, 128}, true, 128, 77},
      {{0, 134}, true, 134, 77},
      {{0, 255}, true, 255, 77},
      {{0, 8}, false, 0, 77},
      {{0, 127}, false, 0, 77},
      {{0, 135}, false, 0, 77},
      {{0, 254}, false, 0, 77},
      {{0}, false, 0, 77},
  };
  for (const auto& r : rows) {
    hvx::testing::log_watch log;
    ResumableDfuStatus status{9, 0, 77};
    // The one-byte answer has no code, so a failure prints -1 for it instead of reading past its
    // end.
    EXPECT_EQ(to_resumable_dfu_status(r.answer, status), r.ok) << int(r.answer.size() > 1 ? r.answer[1] : -1);
    if (r.ok) {
      EXPECT_EQ(status.status, r.status);
    }
    EXPECT_EQ(status.value, r.value);
    // Only a code in 8-127 or 135-254 may log the warning. An answer cut short fails as well, but
    // silently, which keeps the two causes apart in the log.
    const bool unknown = r.answer.size() > 1 && ((r.answer[1] >= 8 && r.answer[1] <= 127) ||
                                                 (r.answer[1] >= 135 && r.answer[1] <= 254));
    EXPECT_EQ(log.count("[VEXO][to_resumable_dfu_status] Unknown status code"), unknown ? 1u : 0u);
  }
}

TEST(VexoResumableDfu, SizeLimitsOfIdentifierAndData) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature00D1ResumableDFU dfu(device, 4);
  ResumableDfuStatus status;
  // Sixteen bytes is one too many here, because another byte travels in the same 16-byte
  // parameters. The empty identifier on the next line is refused as well.
  EXPECT_FALSE(dfu.startDFU(0, bytes(16, 0xAB), status, 2000));
  EXPECT_FALSE(dfu.startDFU(0, {}, status, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature00D1ResumableDFU::startDFU] Wrong size for unique identifier: 16"), 1u);
  EXPECT_FALSE(dfu.transferDFUData(bytes(17, 1), status, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature00D1ResumableDFU::transferDFUData] Wrong size for DFU data: 17"), 1u);
  // The size checks run before anything is sent, so none of the three refused calls reaches the
  // device.
  EXPECT_TRUE(device.requests.empty());

  device.reply({0x00, 0x02, 0x00, 0x00});
  ASSERT_TRUE(dfu.startDFU(0, bytes(15, 0xAB), status, 2000));
  EXPECT_EQ(device.params(0).size(), 16u);
  EXPECT_EQ(device.function(0), 1);
  device.reply({0x05, 0x06, 0x00, 0x00, 0x00, 0x03});  // the entity of a transfer answer is not compared
  ASSERT_TRUE(dfu.transferDFUData(bytes(16, 0x5A), status, 2000));
  // Transfer data goes out with nothing in front of it, which is why it may fill all 16 bytes
  // while an identifier stops at 15.
  EXPECT_EQ(device.params(1), bytes(16, 0x5A));
  EXPECT_EQ(status.status, 6);
  EXPECT_EQ(status.value, 3u);
}

TEST(VexoResumableDfu, AnswersForAnotherEntityOrOfUnknownFormatFail) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature00D1ResumableDFU dfu(device, 4);
  // The status starts at 1 so that a failed read that overwrote it would show.
  ResumableDfuStatus status{0, 1, 0};
  device.reply({0x01, 0x02, 0x00, 0x00});
  EXPECT_FALSE(dfu.getDFUStatus(0, status, 2000));
  // The two numbers are the entity asked for and the one answered.
  EXPECT_EQ(log.count("[VEXO][Feature00D1ResumableDFU::getDFUStatus] Wrong response: 0:1"), 1u);
  device.reply({0x00, 0x09});
  EXPECT_FALSE(dfu.getDFUStatus(0, status, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature00D1ResumableDFU::getDFUStatus] Wrong format for DFU status"), 1u);
  EXPECT_EQ(status.status, 1);  // unchanged
  device.reply({0x00, 0x05});
  ASSERT_TRUE(dfu.applyDFU(0, true, false, status, 2000));
  // This is the third request, after the two status reads. The flags true and false become 0x01
  // behind the entity.
  EXPECT_EQ(device.params(2), (bytes{0x00, 0x01}));
  EXPECT_EQ(status.status, 5);
  device.fail(5);
  EXPECT_FALSE(dfu.applyDFU(0, true, true, status, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature00D1ResumableDFU::applyDFU] Request failed with error code: 5 response size: 0"), 1u);
  // Each preset is the opposite of what 0x05 must give (bits 0 and 2 set, bit 1 clear), so an
  // output left unwritten fails the test.
  bool a = false, b = true, c = false;
  device.reply({0x05});
  ASSERT_TRUE(dfu.getCapabilities(a, b, c, 2000));
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
  EXPECT_TRUE(c);
}

TEST(VexoResumableDfu, EventsAndOtherProgramsTransfers) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature00D1ResumableDFU dfu(device, 4);
  dfu.onEvent(0, {0x00, 0x02, 0x00, 0x07});  // no callback: dropped unread
  std::vector<ResumableDfuStatus> statuses;
  int external = 0;
  dfu.subscribe([&](const ResumableDfuStatus& s) { statuses.push_back(s); }, [&] { ++external; });
  dfu.onEvent(0, {0x00, 0x02, 0x00, 0x07});
  // Code 3 without its two value bytes is logged and not delivered, so the subscriber still has
  // one status.
  dfu.onEvent(0, {0x00, 0x03});
  // The payload is valid; the event id alone gets it dropped.
  dfu.onEvent(1, {0x00, 0x02, 0x00, 0x07});
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].value, 7u);
  EXPECT_EQ(log.count("[VEXO][Feature00D1ResumableDFU::onEvent] Wrong format for DFU status"), 1u);
  EXPECT_EQ(log.count("[VEXO][Feature00D1ResumableDFU::onEvent] Unknown event with id: 1"), 1u);
  // Ids 0 and 2 are known, yet must not count as another program's transfer; 1, 3 and 4 each call
  // the subscriber once.
  for (std::uint8_t f : {0, 2}) dfu.onExternalResponse(f);
  EXPECT_EQ(external, 0);
  for (std::uint8_t f : {1, 3, 4}) dfu.onExternalResponse(f);
  EXPECT_EQ(external, 3);
  dfu.onExternalResponse(5);
  EXPECT_EQ(log.count("[VEXO][Feature00D1ResumableDFU::onExternalResponse] Response with unknown id: 5"), 1u);
  dfu.unsubscribe();
  dfu.onExternalResponse(1);
  EXPECT_EQ(external, 3);
}

TEST(VexoUserActivity, ThresholdStatusAndEvents) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1701UserActivityMonitoring activity(device, 5);
  std::uint16_t applied = 0;
  device.reply({0x00, 0x3C});
  ASSERT_TRUE(activity.setUserIdleThreshold(1, 30, applied, 2000));
  EXPECT_EQ(device.params(0), (bytes{0x01, 0x00, 0x1E}));
  // The result comes from the device's answer, 0x003C or 60, not from the 30 requested.
  EXPECT_EQ(applied, 60);
  // One byte cannot hold the 16-bit threshold: the call fails after its request was sent, and the
  // earlier 60 stays.
  device.reply({0x00});
  EXPECT_FALSE(activity.setUserIdleThreshold(0, 0xFFFF, applied, 2000));
  EXPECT_EQ(device.params(1), (bytes{0x00, 0xFF, 0xFF}));
  EXPECT_EQ(applied, 60);
  bool on = false;
  // Starting at 9 proves that the 0 below was read from the answer.
  std::uint16_t value = 9;
  device.reply({0x01, 0x00, 0x00});
  ASSERT_TRUE(activity.getUserActivityStatus(on, value, 2000));
  EXPECT_TRUE(on);
  EXPECT_EQ(value, 0);
  bool flag = false;
  device.reply({0x01, 0x01, 0x2C});
  ASSERT_TRUE(activity.getCapabilities(flag, value, 2000));
  EXPECT_EQ(value, 300);

  std::vector<std::uint16_t> seen;
  int external = 0;
  activity.subscribe([&](std::uint16_t v) { seen.push_back(v); }, [&] { ++external; });
  activity.onEvent(0, {0x00, 0x1E});
  // A payload of one byte is too short for the 16-bit value, so it is logged and the subscriber
  // sees only the 30.
  activity.onEvent(0, {0x01});
  EXPECT_EQ(seen, std::vector<std::uint16_t>{30});
  EXPECT_EQ(log.count("[VEXO][Feature1701UserActivityMonitoring::onEvent] Payload error!"), 1u);
  // Of these four ids only 1 calls the subscriber: 0 and 2 pass quietly, and 3 is logged as
  // unknown.
  activity.onExternalResponse(0);
  activity.onExternalResponse(2);
  activity.onExternalResponse(1);
  activity.onExternalResponse(3);
  EXPECT_EQ(external, 1);
  EXPECT_EQ(log.count("[VEXO][Feature1701UserActivityMonitoring::onExternalResponse] Response with unknown id: 3"), 1u);
}

}  // namespace
}  // namespace vexo
