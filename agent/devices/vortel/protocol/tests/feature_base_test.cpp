// The feature base: fragments, headers, time-outs and the typed feature lookup.
#include <gtest/gtest.h>

#include "agent/devices/vortel/protocol/feature.h"
#include "scripted_device.h"

namespace vortelpp {
namespace {

using testing::bytes;
using testing::probe_feature;
using testing::reply;
using testing::scripted_device;

bytes numbered(std::size_t n) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

struct fragment_case {
  std::size_t params;
  std::vector<std::uint8_t> controls;
  std::vector<std::size_t> carried;
};

class FeatureFragments : public ::testing::TestWithParam<fragment_case> {};

TEST_P(FeatureFragments, CutToTheWriteLengthOfSixtyFour) {
  const auto& c = GetParam();
  scripted_device device;
  probe_feature probe(device, 7);
  device.expect(reply::ok({0x99}));
  bytes response;
  ASSERT_TRUE(probe.sendRequestSync(2, numbered(c.params), response, 5000, device_target));
  EXPECT_EQ(response, bytes{0x99});
  const auto sent = device.sent();
  ASSERT_EQ(sent.size(), c.controls.size());
  bytes joined;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].request[0], c.controls[i]) << i;
    EXPECT_EQ(sent[i].params().size(), c.carried[i]) << i;
    EXPECT_EQ(sent[i].header, 0x072D) << i;
    auto p = sent[i].params();
    joined.insert(joined.end(), p.begin(), p.end());
    // Only first fragments carry the index and the function.
    if (i == 0) {
      EXPECT_EQ(bytes(sent[i].request.begin() + 1, sent[i].request.begin() + 3), (bytes{0x07, 0x2D}));
    }
  }
  EXPECT_EQ(joined, numbered(c.params));
}

INSTANTIATE_TEST_SUITE_P(Requests, FeatureFragments,
                         ::testing::Values(fragment_case{0, {0x00}, {0}}, fragment_case{58, {0x00}, {58}},
                                           fragment_case{59, {0x01, 0x02}, {58, 1}},
                                           fragment_case{200, {0x01, 0x03, 0x05, 0x06}, {58, 60, 60, 22}}));

TEST(FeatureBase, ARequestTakesAtMost128Fragments) {
  // 58 bytes in the first fragment and 60 in each of 127 continuations: 7678 bytes.
  scripted_device device;
  probe_feature probe(device, 7);
  device.expect(reply::ok({}));
  bytes response{0xEE};
  CommandError error = CommandError::NoError;
  ASSERT_TRUE(probe.sendRequestSync(2, numbered(7678), response, error, 5000, device_target));
  auto sent = device.sent();
  ASSERT_EQ(sent.size(), 128u);
  EXPECT_EQ(sent[126].request[0], 0xFD);  // sequence 126, more to come
  EXPECT_EQ(sent[127].request[0], 0xFE);  // sequence 127, the last

  // One byte more needs a 129th fragment, whose sequence number would read as 0 again.
  response = {0xEE};
  EXPECT_FALSE(probe.sendRequestSync(2, numbered(7679), response, error, 5000, device_target));
  EXPECT_EQ(error, CommandError::WriteFailed);
  EXPECT_EQ(response, bytes{0xEE});
  EXPECT_EQ(device.sent().size(), 128u);  // nothing more was sent
}

TEST(FeatureBase, ActionSimpleSendsTheThreeByteMessage) {
  scripted_device device;
  probe_feature probe(device, 7);
  device.expect(reply::ok({0x01, 0x02}));
  EXPECT_TRUE(probe.actionSimple(3));
  const auto sent = device.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request, (bytes{0x00, 0x07, 0x3D}));
  EXPECT_EQ(sent[0].header, 0x073D);
  EXPECT_EQ(sent[0].timeout, 5000);
  EXPECT_EQ(sent[0].target, 0xFF);
}

TEST(FeatureBase, FailuresLeaveTheResponseAndReportTheError) {
  scripted_device device;
  probe_feature probe(device, 7);
  device.expect(reply::error(5));
  device.expect(reply::failure(CommandError::Timeout));
  bytes response{0xEE};
  CommandError error = CommandError::NoError;
  EXPECT_FALSE(probe.sendRequestSync(1, {}, response, error, 5000, device_target));
  EXPECT_EQ(static_cast<int>(error), 5);
  EXPECT_FALSE(probe.sendRequestSync(1, {}, response, error, 5000, device_target));
  EXPECT_EQ(error, CommandError::Timeout);
  EXPECT_EQ(response, bytes{0xEE});
}

TEST(FeatureBase, ZeroTimeOutBecomesTheDefaultOnlyOnABridge) {
  scripted_device device;
  probe_feature probe(device, 7);
  device.expect(reply::ok());
  device.expect(reply::ok());
  bytes response;
  probe.sendRequestSync(1, {}, response, 0, device_target);
  device.device_bus = hardware_device::DeviceBus::BRIDGE;
  probe.sendRequestSync(1, {}, response, 0, device_target);
  const auto sent = device.sent();
  EXPECT_EQ(sent[0].timeout, 0);
  EXPECT_EQ(sent[1].timeout, 5000);
}

TEST(FeatureBase, OneByteRequests) {
  scripted_device device;
  probe_feature probe(device, 4);
  device.expect(reply::ok({0x2A, 0x01}));
  device.expect(reply::ok({}));  // success without a byte
  device.expect(reply::ok({0x00}));
  device.expect(reply::ok());
  device.expect(reply::ok());
  std::uint8_t value = 0;
  EXPECT_TRUE(probe.getByte(1, value));
  EXPECT_EQ(value, 0x2A);
  int widened = 7;
  CommandError error = CommandError::NoError;
  EXPECT_FALSE(probe.getInt(1, widened, error));
  EXPECT_EQ(widened, 7);
  bool flag = true;
  EXPECT_TRUE(probe.getBool(2, flag));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(probe.setByte(3, 0x11));
  EXPECT_TRUE(probe.setBool(4, true));
  const auto sent = device.sent();
  EXPECT_EQ(sent[3].request, (bytes{0x00, 0x04, 0x3D, 0x11}));
  EXPECT_EQ(sent[4].request, (bytes{0x00, 0x04, 0x4D, 0x01}));
}

TEST(FeatureBase, TypedLookup) {
  scripted_device device;
  EXPECT_EQ(obtainFeature<probe_feature>(device, 5000), nullptr);
  EXPECT_EQ(obtainFeature<probe_feature>(device, 5000), nullptr);
  EXPECT_EQ(device.index_requests, 2);  // an absent feature is asked for again
  EXPECT_EQ(device.fetchExistingFeature(probe_feature::feature_id), nullptr);
  device.indexes[probe_feature::feature_id] = 9;
  auto made = obtainFeature<probe_feature>(device, 5000);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->index(), 9);
  EXPECT_EQ(obtainFeature<probe_feature>(device, 5000), made);
  EXPECT_EQ(device.index_requests, 3);
  EXPECT_TRUE(device.sent().empty());
}

}  // namespace
}  // namespace vortelpp
