// The AIT custom unit: version commands and the firmware update steps.
#include <gtest/gtest.h>

#include "test_support.h"

namespace hvx::devices::uvc::testing {
namespace {

using util::logging::log_level;

class ait_custom : public ::testing::Test {
 protected:
  ait_custom() {
    for (std::uint8_t selector = 1; selector <= 5; ++selector) {
      platform.answer(requests::GET_INFO, xu_ids::ait_custom, selector, {0x03});
      for (requests r : {requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF}) {
        platform.answer(r, xu_ids::ait_custom, selector, bytes(64, 0));
      }
    }
    platform.answer(requests::GET_LEN, xu_ids::ait_custom, 3, {64});
  }
  bytes sets_on(std::uint8_t selector) const {
    bytes all;
    for (auto const& r : platform.sent) {
      if (r.code == requests::SET_CUR && r.selector == selector) all.insert(all.end(), r.data.begin(), r.data.end());
    }
    return all;
  }
  std::unique_ptr<fake_camera> cam = make_bound_camera();
  fake_platform_impl& platform = cam->platform_object();
  xu::ait_custom& ait = cam->ait_custom;
};

TEST_F(ait_custom, new_protocol_init_checks_the_chunk_multiple) {
  log_recorder log;
  EXPECT_EQ(ait.get_data_chunk_size(), 64);
  EXPECT_FALSE(ait.init_update(1000, true));
  EXPECT_TRUE(log.contains(log_level::error, "Firmware size must be a multiple of 64 bytes for new protocol"));
  EXPECT_TRUE(sets_on(4).empty());

  platform.answer(requests::GET_CUR, xu_ids::ait_custom, 5, bytes(8, 0));
  EXPECT_TRUE(ait.init_update(1024, true));
  EXPECT_EQ(hex(sets_on(4)), "01 00 03 00 00 04 00 00");
}

TEST_F(ait_custom, old_protocol_init_ignores_the_chunk) {
  fake_camera cold;  // no capability answers at all
  cold.platform_object().control_block = full_control_block();
  ASSERT_TRUE(cold.init(std::make_shared<fake_native_handle>()));
  cold.platform_object().answer(requests::GET_CUR, xu_ids::ait_custom, 5, bytes(8, 0));
  EXPECT_TRUE(cold.ait_custom.init_update(1000, false));
  ASSERT_EQ(cold.platform_object().sent.size(), 2u);
  EXPECT_EQ(hex(cold.platform_object().sent[0].data), "01 00 00 01 00 00 00 00");
  cold.platform_object().answer(requests::GET_CUR, xu_ids::ait_custom, 5, {0x01, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(cold.ait_custom.init_update(1000, false)) << "a non-zero result byte fails";
}

TEST_F(ait_custom, zero_get_len_leaves_no_chunk_size) {
  platform.answer(requests::GET_LEN, xu_ids::ait_custom, 3, {0});
  log_recorder log;
  EXPECT_EQ(ait.get_data_chunk_size(), 0);
  EXPECT_FALSE(ait.start_update_finalize(64, true));
  EXPECT_TRUE(log.contains(log_level::error, "Camera does not report valid chunk size"));
}

TEST_F(ait_custom, a_whole_update_runs_the_four_steps_in_order) {
  platform.answer(requests::GET_CUR, xu_ids::ait_custom, 5, bytes(8, 0));
  bytes image(100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  std::uint8_t const chunk = ait.get_data_chunk_size();
  ASSERT_EQ(chunk, 64);
  std::uint32_t const rounded = (image.size() + chunk - 1) / chunk * chunk;
  ASSERT_TRUE(ait.init_update(rounded, true));
  for (std::size_t at = 0; at < image.size(); at += chunk) {
    bytes piece(chunk, 0);
    std::copy(image.begin() + at, image.begin() + std::min(image.size(), at + chunk), piece.begin());
    ASSERT_TRUE(ait.send_data(piece));
  }
  ASSERT_TRUE(ait.start_update_finalize(rounded, true));
  platform.answer(requests::GET_CUR, xu_ids::ait_custom, 5, {0x82, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(ait.check_update_finalize(), xu::ait_custom::busy);
  platform.answer(requests::GET_CUR, xu_ids::ait_custom, 5, {0x05, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(ait.check_update_finalize(), xu::ait_custom::other_answer);
  platform.answer(requests::GET_CUR, xu_ids::ait_custom, 5, bytes(8, 0));
  EXPECT_EQ(ait.check_update_finalize(), xu::ait_custom::finished);
  platform.fail(requests::GET_CUR, xu_ids::ait_custom, 5);
  EXPECT_EQ(ait.check_update_finalize(), xu::ait_custom::not_read);

  EXPECT_EQ(hex(sets_on(4)), "01 00 03 00 80 00 00 00 01 01 03 00 80 00 00 00");
  bytes sent_image = sets_on(3);
  ASSERT_EQ(sent_image.size(), 128u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), sent_image.begin()));
  EXPECT_TRUE(std::all_of(sent_image.begin() + 100, sent_image.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(ait_custom, old_protocol_finalize_and_a_wrong_chunk) {
  ASSERT_TRUE(ait.start_update_finalize(0, false));
  EXPECT_EQ(hex(sets_on(4)), "01 01 00 00 00 00 00 00");
  ASSERT_EQ(ait.get_data_chunk_size(), 64);
  log_recorder log;
  std::size_t const before = platform.sent.size();
  EXPECT_FALSE(ait.send_data(bytes(10, 1)));
  EXPECT_TRUE(log.contains(log_level::error, "Expected data of size 64, but got 10"));
  EXPECT_EQ(platform.sent.size(), before);
}

TEST_F(ait_custom, version_commands_by_camera_model) {
  struct version_case {
    std::uint16_t vid;
    std::uint16_t pid;
    bytes result;
    version expected;
    char const* commands;
  };
  version_case const cases[] = {
      {0x1532, 0x0003, {0, 0, 1, 2, 3, 4, 0, 0}, {1, 2, 3, 4}, "ff 11 00 00 00 00 00 00 0b 00 00 00 00 00 00 00"},
      {0x1532, 0x000B, {0, 0, 5, 6, 7, 8, 0, 0}, {5, 6, 7, 8}, "c0 03 01 00 00 00 00 00"},
      // bits 48-51 minor, 52-55 major, 56-59 revision, 60-63 build
      {0x413C, 0xC015, {0, 0, 0, 0, 0, 0, 0x21, 0x43}, {2, 1, 4, 3}, "fe f1 00 00 00 00 00 00"},
      {0x413C, 0xC03E, {0, 0, 0x65, 0x87, 0, 0, 0, 0}, {6, 5, 8, 7}, "fe f0 00 00 00 00 00 00"},
  };
  for (version_case const& c : cases) {
    platform.sent.clear();
    platform.answer(requests::GET_CUR, xu_ids::ait_custom, 2, c.result);
    version v;
    ASSERT_TRUE(ait.get_firmware_version(v, c.vid, c.pid)) << c.commands;
    EXPECT_EQ(v, c.expected) << c.commands;
    EXPECT_EQ(hex(sets_on(1)), c.commands);
  }
}

TEST_F(ait_custom, the_last_result_is_decoded_and_0x80_ends_the_read) {
  log_recorder log;
  platform.answer(requests::GET_CUR, xu_ids::ait_custom, 2, {0x80, 0, 0, 0, 0, 0, 0, 0});
  version v{9, 9, std::nullopt, std::nullopt};
  EXPECT_FALSE(ait.get_firmware_version(v, 0x1532, 0x0003));
  EXPECT_TRUE(log.contains(log_level::error, "Command 'ff 11 00 00 00 00 00 00' failed with '80 00 00 00 00 00 00 00'"));
  EXPECT_EQ(v.major, 9);
  EXPECT_EQ(sets_on(1).size(), 8u) << "the second command is not sent";
}

TEST_F(ait_custom, unknown_models_and_missing_units_send_nothing) {
  log_recorder log;
  platform.sent.clear();
  ait.version_command.capability();
  ait.version_result.capability();
  platform.sent.clear();
  version v;
  EXPECT_FALSE(ait.get_firmware_version(v, 0x1532, 0x0004));
  EXPECT_TRUE(platform.sent.empty());
  EXPECT_TRUE(log.contains(log_level::trace, "Firmware version command not known for VID:PID = 1532:0004"));

  fake_camera fresh;
  EXPECT_FALSE(fresh.ait_custom.get_firmware_version(v, 0x1532, 0x0003));
  EXPECT_TRUE(fresh.platform_object().sent.empty());
}

TEST_F(ait_custom, failed_command_and_result_are_warned) {
  log_recorder log;
  platform.fail(requests::SET_CUR, xu_ids::ait_custom, 1);
  version v;
  EXPECT_FALSE(ait.get_firmware_version(v, 0x413C, 0xC022));
  EXPECT_TRUE(log.contains(log_level::warning, "Failed to send firmware version command 'fe f0 00 00 00 00 00 00'"));
  platform.answer(requests::SET_CUR, xu_ids::ait_custom, 1, {});
  platform.fail(requests::GET_CUR, xu_ids::ait_custom, 2);
  EXPECT_FALSE(ait.get_firmware_version(v, 0x413C, 0xC022));
  EXPECT_TRUE(log.contains(log_level::warning, "Failed to get firmware version result for command"));
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
