// The target id grammar and the receiver identities.
#include <gtest/gtest.h>

#include "fwupdaters/vexo/target.h"

namespace hvx::vexo_updater {
namespace {

struct grammar_case {
  const char* text;
  bool parses;
  target_id expected;
};

TEST(VexoTargetId, ShapesOfTheGrammar) {
  const grammar_case cases[] = {
      {"12345678", false, {}},
      {"2B9A_A301", true, {0x2B9A, 0xA301, 0, 0, 0, ""}},
      {"2B9A_C0DE_SN123456", true, {0x2B9A, 0xC0DE, 0, 0, 0, "SN123456"}},
      {"bus:hid/mouse1", true, {0, 0, 0, 0, 0, "bus:hid/mouse1"}},
      {"2B9A_A301_/dev/hidraw3:0", true, {0x2B9A, 0xA301, 0, 0, 1, "/dev/hidraw3"}},
      {"2B9A_A301_/dev/hidraw3:x", false, {}},
      {"2B9A_A301_recv_2B9A_4071", true, {0x2B9A, 0xA301, 0x2B9A, 0x4071, 0, "recv"}},
      {"2B9A_A301_recv_2B9A_4071_5", true, {0x2B9A, 0xA301, 0x2B9A, 0x4071, 6, "recv"}},
      {"__Zintra USB Receiver", true, {0, 0, 0, 0, 0, "Zintra USB Receiver"}},
      {"2b9a_a3zz___id", true, {0x2B9A, 0xA3, 0, 0, 0, "id"}},
      {"zz9a_A301_serial", false, {}},
      {"Receiver__", false, {}},  // a slot suffix that is no digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    target_id parsed;
    ASSERT_EQ(parse_target_id(c.text, parsed), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(parsed.vid, c.expected.vid);
    EXPECT_EQ(parsed.pid, c.expected.pid);
    EXPECT_EQ(parsed.paired_vid, c.expected.paired_vid);
    EXPECT_EQ(parsed.paired_model_id, c.expected.paired_model_id);
    EXPECT_EQ(parsed.device_index, c.expected.device_index);
    EXPECT_EQ(parsed.identifier, c.expected.identifier);
  }
}

TEST(VexoTargetId, ReceiverRowsInAscendingOrder) {
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> rows(receiver_dfu_pid_table().begin(),
                                                                   receiver_dfu_pid_table().end());
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected{{0xA301, 0xA311}, {0xA321, 0xA322}, {0xA401, 0xA411}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(maker_vendor_id, 0x2B9A);
}

TEST(VexoTargetId, ReceiverIdentifierInAnyCase) {
  EXPECT_TRUE(::util::is_dongle_identifier(0, 0, "my usb Receiver 2"));
  EXPECT_TRUE(::util::is_dongle_identifier(1, 2, "USB RECEIVER"));
  EXPECT_FALSE(::util::is_dongle_identifier(0x2B9A, 0xA301, "USB-RECEIVER"));
  EXPECT_FALSE(::util::is_macos_13_0_or_greater());
}

}  // namespace
}  // namespace hvx::vexo_updater
