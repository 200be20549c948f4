// The feature base, the Root feature and the get-or-create rule.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/feature.h"
#include "scripted_device.h"

namespace vexo {
namespace {

using testing::bytes;
using testing::scripted_device;

class counting_feature : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1004;
  using Feature::Feature;
  void init() override { ++inits; }
  static inline int inits = 0;
};

class other_codec : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1004;
  using Feature::Feature;
};

TEST(VexoFeature, RequestCarriesIndexFunctionAndSoftwareId) {
  scripted_device device(0x0D);
  Feature feature(device, 0x0A);
  device.reply({0x55, 0x66});
  std::vector<std::uint8_t> response;
  CommandError error = 0;
  ASSERT_TRUE(feature.sendRequestSync(3, {0x01, 0x02}, response, error, 1234));
  EXPECT_EQ(device.requests.at(0), (bytes{0x0A, 0x3D, 0x01, 0x02}));
  EXPECT_EQ(device.timeouts.at(0), 1234);
  EXPECT_EQ(response, (bytes{0x55, 0x66}));  // without the two header bytes
  EXPECT_EQ(error, 0);
  // A reply of exactly the two header bytes is an empty response.
  device.reply({});
  response = {9};
  ASSERT_TRUE(feature.sendRequestSync(0, {}, response, 100));
  EXPECT_TRUE(response.empty());
}

TEST(VexoFeature, DeviceErrorFailsAndLeavesTheResponseAlone) {
  scripted_device device;
  Feature feature(device, 2);
  device.fail(2);
  std::vector<std::uint8_t> response{0xAA};
  CommandError error = 0;
  EXPECT_FALSE(feature.sendRequestSync(1, {}, response, error, 100));
  EXPECT_EQ(error, 2);
  EXPECT_EQ(response, bytes{0xAA});
  // No answer at all: the time-out of a simple action is 5000 ms.
  EXPECT_FALSE(feature.actionSimple(4, error));
  EXPECT_EQ(error, command_error::Timeout);
  EXPECT_EQ(device.timeouts.back(), 5000);
  EXPECT_EQ(device.params(1), bytes{});
}

TEST(VexoRoot, GetFeatureAndPing) {
  scripted_device device;
  Feature0000Root root(device, 0);
  FeatureInfo info{9, 9, 9};
  device.reply({0x05, 0x20, 0x02});
  ASSERT_TRUE(root.getFeature(0x1004, info, 100));
  EXPECT_EQ(device.requests.at(0), (bytes{0x00, 0x0D, 0x10, 0x04}));
  EXPECT_EQ(info.index, 5);
  EXPECT_EQ(info.type, 0x20);
  EXPECT_EQ(info.version, 2);
  // A missing feature is still an answer.
  device.reply({0, 0, 0});
  ASSERT_TRUE(root.getFeature(0x1B04, info, 100));
  EXPECT_EQ(info.index + info.type + info.version, 0);
  // Two bytes are too few.
  device.reply({1, 2});
  EXPECT_FALSE(root.getFeature(0x1B04, info, 100));

  std::uint8_t echo = 0;
  device.reply({0x04, 0x02, 0x07});
  ASSERT_TRUE(root.getProtocolVersion(7, echo, 300));
  EXPECT_EQ(device.requests.back(), (bytes{0x00, 0x1D, 0x00, 0x00, 0x07}));
  EXPECT_EQ(echo, 7);
  // The comparison is the caller's.
  device.reply({0x04, 0x02, 0x09});
  ASSERT_TRUE(root.getProtocolVersion(8, echo, 300));
  EXPECT_EQ(echo, 9);
}

TEST(VexoGetOrCreate, OneObjectPerFeatureCreatedOnFirstUse) {
  scripted_device device;
  counting_feature::inits = 0;
  // The device lacks it: nothing registered, asked again next time.
  EXPECT_EQ(getOrCreateFeature<counting_feature>(device, 100), nullptr);
  EXPECT_EQ(getOrCreateFeature<counting_feature>(device, 100), nullptr);
  EXPECT_EQ(device.index_lookups, 2);
  EXPECT_EQ(device.fetchExistingFeature(0x1004), nullptr);

  device.offer(0x1004, 6);
  auto first = getOrCreateFeature<counting_feature>(device, 100);
  auto second = getOrCreateFeature<counting_feature>(device, 100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->index(), 6);
  EXPECT_EQ(counting_feature::inits, 1);
  EXPECT_EQ(device.index_lookups, 3);
  // Another class under the same id gets its own object, which stays unregistered.
  auto other = getOrCreateFeature<other_codec>(device, 100);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(device.fetchExistingFeature(0x1004), first);
}

}  // namespace
}  // namespace vexo
