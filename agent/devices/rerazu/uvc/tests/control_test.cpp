// The control base: request framing, capability caching, disabling and resizing.
#include <gtest/gtest.h>

#include "test_support.h"
#include "uvc/families.h"

namespace hvx::devices::uvc::testing {
namespace {

using util::logging::log_level;

// Every control test starts from the same state: a platform that has been given a handle and
// interface number 3, and a present unit with id 7. The expected packets and log texts below
// depend on these numbers, so changing one here changes them throughout the file.
class control_base : public ::testing::Test {
 protected:
  control_base() {
    platform.init(std::make_shared<fake_native_handle>());
    platform.set_interface_number(3);
    owner.present = true;
    owner.id = 7;
    owner.guid = util::guid(xu::unit_guids::videopipe);
  }
  fake_platform_impl platform;
  unit owner;
};

// Trace of the expected header: selector 5 goes into the high byte of wValue, giving "00 05" on
// the wire. Unit 7 sits above interface 3 in wIndex, giving "03 07". The two-byte value type gives
// a wLength of "02 00".
TEST_F(control_base, frames_get_and_set_requests_byte_for_byte) {
  simple_raw_control<5, std::uint16_t> c(platform, owner);
  platform.answer(requests::GET_CUR, 7, 5, {0x34, 0x12});
  ASSERT_TRUE(c.query_value());
  // The two bytes differ, so a swapped byte order would show up: 0xBEEF has to leave as "ef be".
  c.value = 0xBEEF;
  ASSERT_TRUE(c.commit_value());
  ASSERT_EQ(platform.sent.size(), 2u);
  // bmRequestType, bRequest, wValue (selector high), wIndex (unit high, interface low), wLength
  EXPECT_EQ(packet_hex(platform.sent[0]),
            "a1 81 00 05 03 07 02 00");
  EXPECT_EQ(packet_hex(platform.sent[1]),
            "21 01 00 05 03 07 02 00");
  EXPECT_EQ(hex(platform.sent[1].data), "ef be");
  EXPECT_EQ(platform.sent[1].unit_guid, owner.guid);
}

// While the platform's owner ends what it runs (the camera went, the host leaves), a control sends
// nothing and fails; once the interruption is gone the control goes out again.
TEST_F(control_base, an_interrupted_platform_sends_no_request) {
  simple_raw_control<5, std::uint16_t> c(platform, owner);
  platform.answer(requests::GET_CUR, 7, 5, {0x34, 0x12});
  // The callback captures this flag by reference, so flipping it later changes the platform's
  // answer without installing a new callback. The flag has to outlive the callback's use.
  bool ending = true;
  platform.set_interruption([&] { return ending; });
  EXPECT_FALSE(c.query_value());
  c.value = 0xBEEF;
  EXPECT_FALSE(c.commit_value());
  EXPECT_TRUE(platform.sent.empty());
  ending = false;
  EXPECT_TRUE(c.query_value());
  // Removing the callback altogether must also let requests through, which is a different path
  // from a callback that returns false.
  platform.set_interruption(nullptr);
  EXPECT_TRUE(c.commit_value());
  // One read and one write, both sent after the flag was cleared. The two refused attempts leave
  // no trace in the record.
  EXPECT_EQ(platform.sent.size(), 2u);
}

TEST_F(control_base, capability_asks_info_and_the_four_ranges_once) {
  // With a signed value type the little-endian bytes 00 80 decode to 0x8000 and widen to -32768,
  // while FF 7F gives 32767.
  simple_raw_control<2, std::int16_t> c(platform, owner);
  platform.answer(requests::GET_INFO, 7, 2, {0x03});
  platform.answer(requests::GET_MIN, 7, 2, {0x00, 0x80});
  platform.answer(requests::GET_MAX, 7, 2, {0xFF, 0x7F});
  platform.answer(requests::GET_RES, 7, 2, {0x01, 0x00});
  platform.answer(requests::GET_DEF, 7, 2, {0x0A, 0x00});
  capability_info const& caps = c.capability();
  EXPECT_EQ(caps.info, 3);
  EXPECT_EQ(caps.minimum, -32768);
  EXPECT_EQ(caps.maximum, 32767);
  EXPECT_EQ(caps.resolution, 1);
  EXPECT_EQ(caps.default_value, 10);
  // Info 3 has both the GET bit (1) and the SET bit (2). The SET bit is what yields the manual
  // mode, as the GET-only and SET-only tests below show.
  EXPECT_EQ(caps.modes, mode_bits::manual);
  EXPECT_TRUE(caps.queried);
  // The second call must be answered from the cached result, so the count checked next stays at
  // five.
  c.capability();
  ASSERT_EQ(platform.sent.size(), 5u);
  requests const order[] = {requests::GET_INFO, requests::GET_MIN, requests::GET_MAX, requests::GET_RES,
                            requests::GET_DEF};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(platform.sent[i].code, order[i]);
    // GET_INFO asks for a single byte whatever the value type is. The range requests ask for the
    // control's own length, here two.
    EXPECT_EQ(platform.sent[i].setup.length, i == 0 ? 1 : 2);
  }
}

TEST_F(control_base, unsigned_ranges_widen_without_sign) {
  simple_raw_control<3, std::uint16_t> c(platform, owner);
  platform.answer(requests::GET_INFO, 7, 3, {0x01});
  for (requests r : {requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF}) {
    // The same bytes as the signed minimum in the previous test. Here 0x8000 must stay 32768, so
    // the sign extension has to follow the control's value type.
    platform.answer(r, 7, 3, {0x00, 0x80});
  }
  EXPECT_EQ(c.capability().minimum, 32768);
  EXPECT_EQ(c.capability().modes, 0) << "a GET-only control offers no manual value";
}

TEST_F(control_base, absent_unit_reports_unsupported_without_any_request) {
  // No answer is scripted, and the empty request record proves that the unit's presence is checked
  // before anything is sent.
  owner.present = false;
  simple_raw_control<5, std::uint8_t> c(platform, owner);
  EXPECT_EQ(c.capability().info, 0);
  EXPECT_TRUE(platform.sent.empty());
}

TEST_F(control_base, info_zero_makes_the_control_unsupported_for_good) {
  simple_raw_control<5, std::uint8_t> c(platform, owner);
  platform.answer(requests::GET_INFO, 7, 5, {0x00});
  EXPECT_EQ(c.capability().info, 0);
  EXPECT_EQ(platform.sent.size(), 1u);
  // After an info of 0 the control stays disabled. A direct query_info() fails and capability()
  // returns, both without a second GET_INFO, so the count remains one.
  EXPECT_FALSE(c.query_info());
  c.capability();
  EXPECT_EQ(platform.sent.size(), 1u);
}

TEST_F(control_base, failed_capability_query_disables_and_keeps_values) {
  simple_raw_control<5, std::uint8_t> c(platform, owner);
  platform.answer(requests::GET_INFO, 7, 5, {0x03});
  platform.answer(requests::GET_MIN, 7, 5, {0x00});
  // The failure comes halfway, after GET_INFO and GET_MIN have succeeded. Info has to drop from 3
  // back to 0, or callers would take a half-filled range for a usable control.
  platform.fail(requests::GET_MAX, 7, 5, transfer_status::error);
  log_recorder log;
  EXPECT_EQ(c.capability().info, 0);
  // The queried flag is set even though the query failed, so it means that the attempt was made,
  // and info has to be checked for the outcome.
  EXPECT_TRUE(c.capability().queried);
  // The text holds the request code, the selector and the unit id, so 0x83 is GET_MAX on selector
  // 5 of unit 7.
  EXPECT_TRUE(log.contains(log_level::error, "UVC operation 0x83 - 5 @ 7 - failed"));
}

TEST_F(control_base, a_stall_is_a_warning_and_a_failure) {
  simple_raw_control<5, std::uint8_t> c(platform, owner);
  // A value other than zero, so that a failed read which cleared it would be noticed.
  c.value = 9;
  platform.fail(requests::GET_CUR, 7, 5, transfer_status::stall);
  log_recorder log;
  EXPECT_FALSE(c.query_value());
  EXPECT_EQ(c.value, 9) << "a failed read keeps the decoded value";
  EXPECT_TRUE(log.contains(log_level::warning, "UVC operation 0x81 - 5 @ 7 - pipe stall"));
}

TEST_F(control_base, empty_supported_set_sends_only_get_info_and_set_only_gets_manual_mode) {
  // The arguments after the unit are selector 4, a length of one byte and an empty set of
  // supported requests. With that set empty, the four range requests are skipped and info comes
  // from GET_INFO alone.
  raw_control c(platform, owner, 4, 1, {});
  platform.answer(requests::GET_INFO, 7, 4, {0x02});
  EXPECT_EQ(c.capability().info, 2);
  EXPECT_EQ(c.capability().modes, mode_bits::manual);
  ASSERT_EQ(platform.sent.size(), 1u);
  EXPECT_EQ(platform.sent[0].code, requests::GET_INFO);
}

TEST_F(control_base, zero_length_control_sends_empty_requests) {
  // With length 0 an empty answer counts as a successful read, and a write goes out with no
  // payload. Both setup packets must carry wLength 0.
  raw_control c(platform, owner, 4, 0, {});
  platform.answer(requests::GET_CUR, 7, 4, {});
  EXPECT_TRUE(c.query_value());
  EXPECT_TRUE(c.commit_value());
  EXPECT_EQ(platform.sent[0].setup.length, 0);
  EXPECT_EQ(platform.sent[1].setup.length, 0);
}

TEST_F(control_base, base_control_refuses_resizing) {
  raw_control c(platform, owner, 4, 1, {});
  log_recorder log;
  EXPECT_FALSE(c.resize(8));
  EXPECT_TRUE(log.contains(log_level::error, "Control 4 does not support resizing"));
}

TEST_F(control_base, get_len_answer_sets_the_length_of_a_resizable_control) {
  // This flag on the unit makes the capability query insert GET_LEN between GET_INFO and the range
  // requests.
  owner.query_length = true;
  binary_raw_control<3, 32, true> chunk(platform, owner);
  platform.answer(requests::GET_INFO, 7, 3, {0x03});
  platform.answer(requests::GET_LEN, 7, 3, {20, 0});
  for (requests r : {requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF}) {
    // The range answers are 20 bytes long because the new length is already in force when they are
    // requested. The template's 32 is just the starting length.
    platform.answer(r, 7, 3, bytes(20, 0));
  }
  // Asking for the size is what starts the capability query here, since nothing has been sent
  // before this call.
  EXPECT_EQ(chunk.size(), 20);
  ASSERT_GE(platform.sent.size(), 3u);
  EXPECT_EQ(platform.sent[1].code, requests::GET_LEN);
  EXPECT_EQ(platform.sent[1].setup.length, 1) << "GET_LEN asks one byte";
  EXPECT_EQ(platform.sent[2].setup.length, 20);
  chunk.data.assign(20, 0x5A);
  EXPECT_TRUE(chunk.commit_value());
  EXPECT_EQ(platform.sent.back().data, bytes(20, 0x5A));
}

TEST_F(control_base, rejected_get_len_disables_and_failed_get_len_keeps_the_old_length) {
  owner.query_length = true;
  {
    binary_raw_control<3, 32, true> chunk(platform, owner);
    platform.answer(requests::GET_INFO, 7, 3, {0x03});
    // A reported length of 0 is refused by the resize, and that refusal disables the control, so
    // its size becomes 0.
    platform.answer(requests::GET_LEN, 7, 3, {0});
    log_recorder log;
    EXPECT_EQ(chunk.size(), 0);
    EXPECT_TRUE(log.contains(log_level::error, "Control 3 does not support resizing to 0"));
    EXPECT_TRUE(log.contains(log_level::error, "Failed to resize control 3 to size 0, disabling"));
  }
  {
    binary_raw_control<3, 32, true> chunk(platform, owner);
    // A GET_LEN that fails is treated differently from one that answers with a bad length: the
    // control carries on with its initial 32 bytes, and the ranges are requested at that size.
    platform.fail(requests::GET_LEN, 7, 3);
    for (requests r : {requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF}) {
      platform.answer(r, 7, 3, bytes(32, 0));
    }
    EXPECT_EQ(chunk.size(), 32);
  }
  {
    // Without the third template argument the length is fixed, so even shrinking from 8 to 4 is
    // refused.
    binary_raw_control<4, 8> fixed(platform, owner);
    log_recorder log;
    EXPECT_FALSE(fixed.resize(4));
    EXPECT_TRUE(log.contains(log_level::error, "Control 4 has fixed size of 8 and does not support resizing"));
  }
}

TEST_F(control_base, descriptor_bit_of_selector_minus_one_decides) {
  struct bit_case {
    std::uint8_t selector;
    std::uint32_t bits;
    bool disabled;
  };
  // Selector n is governed by bit n - 1. Selector 3 maps to bit 2, so 0x4 enables it and
  // 0xFFFFFFFB, which clears just that bit, disables it. Selector 32 reaches the top bit of the
  // 32-bit map.
  bit_case const cases[] = {{1, 0x1, false}, {1, 0x2, true}, {3, 0x4, false}, {3, 0xFFFFFFFB, true},
                            {26, 1u << 25, false}, {26, 0, true}, {32, 0x80000000, false}};
  for (bit_case const& c : cases) {
    platform.answer(requests::GET_INFO, 7, c.selector, {0x03});
    // The platform is shared by all cases, so requests of the previous case must be dropped before
    // checking for silence.
    platform.sent.clear();
    raw_control ctl(platform, owner, c.selector, 1, {});
    // The bitmap has to be applied before the first capability() call, because a control it rules
    // out must not send even GET_INFO.
    ctl.test_controls_from_descriptor(c.bits);
    EXPECT_EQ(ctl.capability().info == 0, c.disabled) << int(c.selector);
    EXPECT_EQ(platform.sent.empty(), c.disabled) << "a disabled control never asks the device";
  }
}

TEST_F(control_base, unopened_platform_sends_nothing) {
  // This platform has not been through init(), unlike the fixture's, so the request must fail
  // before it reaches the record.
  fake_platform_impl closed;
  simple_raw_control<5, std::uint8_t> c(closed, owner);
  log_recorder log;
  EXPECT_FALSE(c.query_value());
  EXPECT_TRUE(closed.sent.empty());
  EXPECT_TRUE(log.contains(log_level::error, "No interface to send request"));
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
