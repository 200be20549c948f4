// Product kinds, the portfolio and product visibility with the feature flags.
#include "agent/devices/framework/core/nameplate.h"
#include "agent/devices/framework/core/product_kind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/paths.h"

namespace {

using hvx::protocol::devices::Device;
using namespace hvx::devices;
using ::testing::ElementsAre;

TEST(product_kind, every_kind_has_its_protocol_type_and_twin) {
  const std::map<int, Device::Type> types = {
      {1, Device::CAMERA},  {2, Device::CAMERA},    {3, Device::DONGLE},    {6, Device::DONGLE},
      {7, Device::HEADSET}, {11, Device::HEADSET},  {12, Device::HUB},      {13, Device::MOUSE},
      {14, Device::MOUSE},  {15, Device::KEYBOARD}, {16, Device::TRACKBALL}, {17, Device::TOUCHPAD},
      {18, Device::HUB},    {19, Device::STREAMING_LIGHT}, {20, Device::STREAMING_LIGHT},
      {21, Device::INVALID}, {22, Device::PRESENTER}, {0, Device::INVALID},  {23, Device::INVALID}};
  for (const auto& [kind, type] : types) EXPECT_EQ(to_protocol_device_type(kind), type) << kind;
  const std::map<int, int> twins = {{1, 2}, {2, 1}, {3, 4}, {6, 5}, {7, 8}, {14, 13}, {19, 20},
                                    {9, 0}, {12, 0}, {18, 0}, {21, 0}, {22, 0}, {0, 0}};
  for (const auto& [kind, twin] : twins) EXPECT_EQ(twin_product_kind(kind), twin) << kind;
  for (int kind = 0; kind <= 23; ++kind) {
    EXPECT_EQ(is_headset_family_kind(kind), kind == 9 || kind == 10 || kind == 11) << kind;
  }
  EXPECT_EQ(category_text(Device::CAMERA), "Rerazu");
  EXPECT_EQ(category_text(Device::HUB), "Dock");
  EXPECT_EQ(category_text(Device::PRESENTER), "Unknown");
}

TEST(product_portfolio, names_land_once_in_the_list_of_their_kind) {
  product_portfolio portfolio;
  portfolio.add(7, "Headset B", false);
  portfolio.add(9, "Headset B", true);
  portfolio.add(9, "Buds A", false);
  portfolio.add(10, "Buds C", true);
  portfolio.add(1, "Cam", false);
  portfolio.add(2, "Cam boot", false);   // twins are never listed
  portfolio.add(3, "Receiver", false);
  portfolio.add(18, "Dock", false);
  portfolio.add(22, "Clicker", false);
  const auto out = portfolio.to_protocol();
  EXPECT_THAT(out.headsets(), ElementsAre("Buds A", "Buds C", "Headset B"));
  EXPECT_THAT(out.bridge_peripherals(), ElementsAre("Buds C", "Headset B"));
  EXPECT_THAT(out.webcams(), ElementsAre("Cam"));
  EXPECT_THAT(out.docks(), ElementsAre("Dock"));
  EXPECT_THAT(out.presenters(), ElementsAre("Clicker"));
  EXPECT_TRUE(out.mouses().empty());
}

class visibility : public hvx::testing::cadro_root_test {
 protected:
  void TearDown() override {
    hvx::features::release();
    cadro_root_test::TearDown();
  }
  void flags(const std::string& text) {
    hvx::features::release();
    hvx::testing::write_file(hvx::util::paths::features_file(), text);
    hvx::features::create();
  }
  static nameplate with(int visibility) {
    nameplate plate;
    plate.visibility = visibility;
    return plate;
  }
};

TEST_F(visibility, hidden_products_follow_the_feature_flag_and_are_never_listed) {
  struct row {
    const char* features;
    int visibility;
    bool enabled;
    bool listed;
  };
  const row rows[] = {
      {"", 0, false, false},
      {"hidden_products_enabled = true\n", 0, true, false},
      {"hidden_products_enabled = false\n", 0, false, false},
      {"", 1, true, false},
      {"hidden_products_enabled = true\n", 1, true, false},
      {"", 2, true, true},
      {"hidden_products_enabled = false\n", 2, true, true},
      {"", 7, true, false},
  };
  for (const auto& r : rows) {
    flags(r.features);
    EXPECT_EQ(with(r.visibility).is_enabled(), r.enabled) << r.features << r.visibility;
    EXPECT_EQ(with(r.visibility).is_listed(), r.listed) << r.features << r.visibility;
  }
  EXPECT_EQ(nameplate{}.visibility, 1);
}

TEST_F(visibility, without_feature_flags_a_hidden_product_stays_hidden) {
  EXPECT_FALSE(with(0).is_enabled());
}

}  // namespace
