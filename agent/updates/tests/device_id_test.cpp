// Device identifiers and Bluetooth addresses in their text forms.
#include "agent/updates/device_id.h"

#include <gtest/gtest.h>

namespace {

TEST(device_id, vendor_and_product_in_hexadecimal_then_the_suffix) {
  struct row {
    int vendor;
    int product;
    const char* suffix;
    const char* expected;
  };
  const row rows[] = {
      {0x1A2B, 0xC3, "SN1", "1A2B_00C3_SN1"},
      {-1, 0x10, "X", "_0010_X"},
      {0x46D, 0x12345, "", "046D_12345_"},
      {0, -5, "/dev/hidraw0", "0000__/dev/hidraw0"},
  };
  for (const auto& r : rows) EXPECT_EQ(hvx::devices::make_device_id(r.vendor, r.product, r.suffix), r.expected);
}

TEST(device_id, bluetooth_addresses_take_colons_and_upper_case) {
  EXPECT_EQ(hvx::util::format_bt_address("aa-bb-cc-dd-ee-ff"), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(hvx::util::format_bt_address("AA:BB:CC:DD:EE:FF"), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(hvx::util::format_bt_address("0a-1B:2c"), "0A:1B:2C");
  EXPECT_EQ(hvx::util::format_bt_address(""), "");
}

}  // namespace
