// Gesture synthesis: the event records byte for byte (zoom, rotate, smart
// zoom, navigation, a touch frame's digitizer payload), the injector factory
// by system version, the filters, the hysteresis switch and the handlers.
#include "agent/actions/gestures/gesture_handlers.h"
#include "agent/actions/gestures/injector.h"
#include "agent/actions/tests/actions_testing.h"
#include "common/testing/cadro_root_test.h"
#include "platform/input/fake_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

namespace g = hvx::gestures;
using hvx::actions_testing::manual_clock;
using hvx::platform::input::fake_input;
using byte_list = std::vector<std::uint8_t>;

// "00 01 40 35 ..." as bytes; blanks are ignored.
byte_list hex(std::string const& text) {
    // Turns a hex dump into bytes, two digits at a time: "0001 4035" gives 00 01 40 35. The blanks
    // go first, so the grouping in the dumps is free and a pair may even straddle one.
    byte_list bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    // The bound i + 1 keeps substr on whole pairs, so an odd last digit is dropped without a word.
    // std::stoul throws on a pair that does not start with a hex digit, which fails the test that
    // wrote it.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The entries every record begins with: the pointer at (100, 200) of the
// fake input and the action time T.
std::string const common_with_time = "00000002"
                                     "0001 4035 00000000"
                                     "0001 4036 00000000"
                                     "0001 4037 0000001d"
                                     "0002 c038 42c80000 43480000"
                                     "0002 c039 00000000 00000000"
                                     "0001 003a 55667788 11223344"
                                     "0001 403b 00000100"
                                     "0001 4033 00000000"
                                     "0001 4034 00000000"
                                     "0001 406a 00000000"
                                     "0001 406b 00000000";
// Differs from the list above only in entry 003a, whose eight bytes are zero here. The free
// functions for smart zoom and navigation take no time, and their records are compared with this
// one. An entry's head is two bytes of count and two of type, high byte first; 42c80000 and
// 43480000 are the floats 100 and 200.
std::string const common_without_time = "00000002"
                                        "0001 4035 00000000"
                                        "0001 4036 00000000"
                                        "0001 4037 0000001d"
                                        "0002 c038 42c80000 43480000"
                                        "0002 c039 00000000 00000000"
                                        "0001 003a 00000000 00000000"
                                        "0001 403b 00000100"
                                        "0001 4033 00000000"
                                        "0001 4034 00000000"
                                        "0001 406a 00000000"
                                        "0001 406b 00000000";
// The two halves differ, so the order in the record is visible: entry 003a holds the low word
// 55667788 first and then 11223344, each with its high byte first.
constexpr std::uint64_t action_time = 0x1122334455667788;

// Shared by the tests that look at injected events. The fake input collects every posted gesture
// record in order, and since it is a member each test starts with an empty list.
class gesture_records : public hvx::testing::cadro_root_test {
protected:
    void TearDown() override {
        // The version source is static and outlives the test. A source left at "10.12" would leave
        // later tests without an injector, so it is put back before the base class tears down.
        g::system_version_util::set_version_source(nullptr);
        cadro_root_test::TearDown();
    }
    fake_input input;
    manual_clock clock;
};

TEST_F(gesture_records, a_zoom_change_of_two_hundredths) {
    auto injector = g::injector_factory::newInjectorWithUnit(1, 1, 1);
    ASSERT_NE(injector, nullptr);
    // The amount 0.02 is stored as a 32-bit float, 3ca3d70a, in entry c071, and the 2 (a change)
    // lands in entry 4084. The comparison covers the whole record, so an added, missing or
    // reordered entry fails as well.
    injector->InjectZoom(action_time, action_time, {}, 2, 16, 0.02, 0, 0);
    ASSERT_EQ(input.gestures().size(), 1u);
    EXPECT_EQ(input.gestures()[0], hex(common_with_time + "0001 406e 00000008"
                                                          "0001 406f 00000000"
                                                          "0001 4070 00000000"
                                                          "0001 c071 3ca3d70a"
                                                          "0001 4084 00000002"
                                                          "0001 4085 00000000"))
        << "no digitizer entry 109";
}

TEST_F(gesture_records, a_rotate_change_in_degrees) {
    auto injector = g::injector_factory::newInjectorWithUnit(1, 1, 1);
    // The amount goes in as radians and is stored in degrees: 0.5 * 180 / pi = 28.6479, which is
    // the float 41e52ee1 in entry c072. Zoom has its amount in c071 instead, and its kind in entry
    // 406e is 8 where rotate has 5.
    injector->InjectRotate(action_time, action_time, {}, 2, 64, 0.5, 0, 0);
    ASSERT_EQ(input.gestures().size(), 1u);
    EXPECT_EQ(input.gestures()[0], hex(common_with_time + "0001 406e 00000005"
                                                          "0001 406f 00000000"
                                                          "0001 4070 00000000"
                                                          "0001 c072 41e52ee1"
                                                          "0001 4084 00000002"
                                                          "0001 4085 00000000"));
}

TEST_F(gesture_records, smart_zoom) {
    // The free function gets its injector by itself. Smart zoom has no amount, so no value entry
    // stands between 4070 and 4084, and its state is 0 because it is a single event with no begin
    // or end.
    g::inject_smart_zoom();
    ASSERT_EQ(input.gestures().size(), 1u);
    EXPECT_EQ(input.gestures()[0], hex(common_without_time + "0001 406e 00000016"
                                                             "0001 406f 00000000"
                                                             "0001 4070 00000000"
                                                             "0001 4084 00000000"
                                                             "0001 4085 00000000"));
}

TEST_F(gesture_records, navigation_back_and_forward_are_two_swipe_events) {
    // Builds the expected record from the two values that vary. The state appears twice, in
    // entries 4084 and 4086, and both must agree; the mask is entry 4073.
    auto navigation = [](char const* state, char const* mask) {
        // The leading std::string makes the + operators work: adjacent literals are joined first,
        // then each piece is appended from left to right.
        return hex(common_without_time + "0001 406e 00000010"
                                         "0001 406f 00000000"
                                         "0001 4070 00000000"
                                         "0001 4073 " + mask +
                   "0001 407b 00000000"
                   "0001 4084 " + state +
                   "0001 4085 00000000"
                   "0001 4086 " + state +
                   "0001 c07c 00000000"
                   "0001 c07d 00000000"
                   "0001 c07e 00000000"
                   "0001 c081 00000000"
                   "0001 c082 00000000"
                   "0001 c083 00000000"
                   "0001 4088 00000000"
                   "0001 408a 00000003");
    };
    g::inject_navigation_back();
    g::inject_navigation_forward();
    // Each call posts a begin with state 1 and an end with state 4. The direction is only in the
    // end's mask, 4 for back and 8 for forward, so the two begin records are identical.
    ASSERT_EQ(input.gestures().size(), 4u);
    EXPECT_EQ(input.gestures()[0], navigation("00000001", "00000000"));
    EXPECT_EQ(input.gestures()[1], navigation("00000004", "00000004"));
    EXPECT_EQ(input.gestures()[2], navigation("00000001", "00000000"));
    EXPECT_EQ(input.gestures()[3], navigation("00000004", "00000008"));
}

// Reads four bytes with the low byte first, the order inside the digitizer payload; the entry
// heads around it have the high byte first. Each byte is widened to unsigned before the shift, so
// a top byte of 0x80 or more does not run into the sign bit. The caller must keep at + 3 inside
// the list.
std::uint32_t le32(byte_list const& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The digitizer payload of a record: the bytes after entry 109's head.
byte_list payload_of(byte_list const& record) {
    // The common entries take 4 + 11 entries; entry 109 follows them.
    std::size_t const at = 4 + 8 + 8 + 8 + 12 + 12 + 12 + 8 + 8 + 8 + 8 + 8;
    // The offset adds up to 104: the 4-byte leading word, eight entries of 8 bytes and three of
    // 12. Checking the type bytes here catches a changed common part before the payload is cut
    // from the wrong place. These are EXPECTs because ASSERT needs a function that returns void.
    EXPECT_EQ(record[at + 2], 0x10);
    EXPECT_EQ(record[at + 3], 109);
    // For this entry the count is in bytes, unlike the numeric entries, where 1 stands for one
    // value. The first touch frame has 28 + 104 + 104 + 68 = 304 bytes, so the head starts with 01
    // 30.
    std::size_t const length = std::size_t(record[at]) << 8 | record[at + 1];
    return byte_list(record.begin() + static_cast<long>(at + 4), record.begin() + static_cast<long>(at + 4 + length));
}

TEST_F(gesture_records, a_touch_frame_carries_its_fingers_in_the_digitizer_payload) {
    auto injector = g::injector_factory::newInjectorWithUnit(1, 2, 1);
    g::touch_point finger{0.5, 0.25, 0.2, 0.1, 3};
    injector->frameStart();
    // Ending the frame is what posts the record. Of the two times, the second one, 5000000, is
    // written at the start of the payload.
    injector->frameEndTime(1000, 5000000, 1, 2, 1, {finger});
    ASSERT_EQ(input.gestures().size(), 1u);
    auto const first = payload_of(input.gestures()[0]);
    // A head of 28 bytes, the parent and the finger with 104 each, and a trailer of 68. The
    // offsets below rest on these sizes, hence the ASSERT.
    ASSERT_EQ(first.size(), 28u + 104 + 104 + 68);
    EXPECT_EQ(le32(first, 0), 5000000u) << "the finger time";
    EXPECT_EQ(le32(first, 16), 3u);
    EXPECT_EQ(le32(first, 24), 3u) << "parent, finger, trailer";
    std::size_t const parent = 28, finger_at = 28 + 104, trailer = 28 + 208;
    EXPECT_EQ(le32(first, parent + 0), 104u);
    EXPECT_EQ(le32(first, parent + 4), 11u);
    EXPECT_EQ(le32(first, parent + 8), 3u);
    EXPECT_EQ(le32(first, parent + 28), 0x400002u) << "the mask of one finger";
    EXPECT_EQ(le32(first, parent + 40), 0x25u) << "a new finger";
    // Positions are 16.16 fixed point: 0x4000 is 0.25 * 65536 and 0xC000 is 0.75 * 65536. The
    // finger went in with x 0.5 and y 0.25, so neither coordinate is passed on as given.
    EXPECT_EQ(le32(first, parent + 48), 0x4000u) << "x 0.25 of the surface";
    EXPECT_EQ(le32(first, parent + 52), 0xC000u) << "y 0.75 of the surface";
    EXPECT_EQ(le32(first, finger_at + 8), 0x30001u);
    EXPECT_EQ(le32(first, finger_at + 28) & 0xFFFF, 3u);
    EXPECT_EQ(le32(first, finger_at + 36), 4u);
    // Radii are scaled, turned into fixed point and truncated: 0.2 * 1.5 * 65536 = 19660.8 becomes
    // 19660, and 0.1 * 1.5 * 65536 = 9830.4 becomes 9830.
    EXPECT_EQ(le32(first, finger_at + 80), 19660u) << "the larger radius times 1.5";
    EXPECT_EQ(le32(first, finger_at + 84), 9830u);
    // Seventeen words make up the 68 bytes of the trailer, so every byte of it is compared. The
    // first word is the trailer's own size.
    std::uint32_t const tail[] = {68, 1, 0, 1, 0x1777FF00, 1, 40, 0x5EF75D79, 0x4000000, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < std::size(tail); ++i) EXPECT_EQ(le32(first, trailer + 4 * i), tail[i]) << i;

    // The same finger 10 ms later continues and has a velocity.
    finger.x = 0.6;
    injector->frameStart();
    // The second time moves from 5000000 to 15000000 for the 10 ms, so it counts nanoseconds.
    injector->frameEndTime(2000, 15000000, 1, 2, 1, {finger});
    auto const second = payload_of(input.gestures()[1]);
    // The velocity part sits between the finger and the trailer. The parent and finger offsets
    // still hold, but the trailer begins 28 bytes later than in the first frame.
    EXPECT_EQ(le32(second, 24), 4u) << "parent, finger, velocity, trailer";
    EXPECT_EQ(le32(second, parent + 8), 0x30003u);
    // The first frame had 0x25 here; the bit 0x20 is gone once the finger is known.
    EXPECT_EQ(le32(second, parent + 40), 5u);
    EXPECT_EQ(le32(second, finger_at + 40), 4u);
    EXPECT_EQ(le32(second, finger_at + 104), 28u);
    EXPECT_EQ(le32(second, finger_at + 108), 9u);

    // A frame already carried by a gesture event is not sent again.
    injector->InjectZoom(1, 1, {}, 2, 16, 0.1, 0, 0);
    injector->frameEndTime(3000, 25000000, 1, 2, 1, {finger});
    // Two records came from the frames and one from the zoom. The last frameEndTime, with no new
    // frameStart before it, adds none.
    EXPECT_EQ(input.gestures().size(), 3u);
}

TEST_F(gesture_records, silent_playback_builds_without_posting) {
    auto injector = g::injector_factory::newInjectorWithUnit(1, 1, 1);
    injector->setSilent(true);
    // The record must still be collected in built(), while the fake input sees nothing.
    injector->InjectSmartZoom();
    EXPECT_EQ(injector->built().size(), 1u);
    EXPECT_TRUE(input.gestures().empty());
}

// Goes through the version limits on both sides. The packed form holds the decimal digits as hex
// digits, major, then minor, then a zero byte: 12.6 is 0x120600. Text without a version counts as
// 10.8, which lies below 10.13 and so yields no injector.
TEST_F(gesture_records, the_factory_picks_the_injector_by_system_version) {
    struct row {
        char const* version;
        std::uint32_t packed;
        char const* kind;  // "none", "1013", "1300"
    };
    for (auto const& r : {row{"10.12", 0x101200, "none"}, row{"10.13", 0x101300, "1013"},
                          row{"12.6", 0x120600, "1013"}, row{"13.0", 0x130000, "1300"},
                          row{"13.4", 0x130400, "1300"}, row{"26.1", 0x260100, "1300"},
                          row{"garbage", 0x100800, "none"}, row{"", 0x100800, "none"}}) {
        // The source captures the row by reference, so it must be replaced before the rows go
        // away, as happens right after the loop. The version is read again for each row; a
        // remembered one would fail from the second row on.
        g::system_version_util::set_version_source([&] { return std::string(r.version); });
        EXPECT_EQ(g::system_version_util::packedOSVersion(), r.packed) << r.version;
        auto injector = g::injector_factory::newInjectorWithUnit(1, 1, 1);
        // The order of the casts matters: a dynamic_cast also succeeds for a derived class, so the
        // newer kind is asked for first. "other" keeps an unexpected class from passing as one of
        // the known ones.
        std::string kind = !injector                                           ? "none"
                           : dynamic_cast<g::injector_1300*>(injector.get())   ? "1300"
                           : dynamic_cast<g::injector_1013*>(injector.get())   ? "1013"
                                                                                : "other";
        EXPECT_EQ(kind, r.kind) << r.version;
    }
    g::system_version_util::set_version_source([] { return std::string("13.4"); });
    // This older form runs the parts together without the dot, unlike the packed number.
    EXPECT_EQ(g::system_version_util::getOSVersionStringLEGACY(), "134");
    g::system_version_util::set_version_source(nullptr);
    EXPECT_NE(dynamic_cast<g::injector_1300*>(g::injector_factory::newInjectorWithUnit(1, 1, 1).get()), nullptr)
        << "natively the newest";

    // With no injector for 10.12 the free functions must return quietly instead of using a null
    // pointer.
    g::system_version_util::set_version_source([] { return std::string("10.12"); });
    g::inject_smart_zoom();
    g::inject_navigation_back();
    EXPECT_TRUE(input.gestures().empty()) << "no injector: nothing is injected";
}

TEST(version_text, parts_are_read_where_asked) {
    int major = -1, minor = -1, patch = -1;
    EXPECT_TRUE(g::parseMajorVersion("13.4", &major, &minor, &patch));
    EXPECT_EQ(major, 13);
    EXPECT_EQ(minor, 4);
    // A part missing from the text is written as 0, not left at the -1 it started with.
    EXPECT_EQ(patch, 0);
    // The x would not read as a number, but a part whose pointer is null is not asked for, so the
    // call succeeds and still reaches the third part.
    EXPECT_TRUE(g::parseMajorVersion("12.x.7", &major, nullptr, &patch));
    EXPECT_EQ(patch, 7);
    EXPECT_FALSE(g::parseMajorVersion("", &major, &minor, &patch));
}

TEST(low_pass_filter, constant_and_increasing_weights) {
    g::LowPassFilter<double, 4, g::identity, g::weight_constant> constant;
    std::vector<double> out;
    for (double x : {1, 2, 3, 4, 5}) out.push_back(constant.filter(x));
    // The window holds four values and averages over what it has: 1, then 3 / 2, 6 / 3 and 10 / 4.
    // The fifth value pushes out the 1, giving (2 + 3 + 4 + 5) / 4 = 3.5.
    EXPECT_EQ(out, (std::vector<double>{1, 1.5, 2, 2.5, 3.5}));

    g::LowPassFilter<double, 4, g::identity, g::weight_increasing> increasing;
    EXPECT_DOUBLE_EQ(increasing.filter(1), 1);
    EXPECT_DOUBLE_EQ(increasing.filter(2), 1.5);
    // Equal weights would give 2 here; 2.2 shows the newer values counting for more.
    EXPECT_DOUBLE_EQ(increasing.filter(3), 2.2);
    increasing.clear();
    EXPECT_DOUBLE_EQ(increasing.filter(9), 9) << "emptied";
}

TEST(hysteresis, the_leader_by_the_ratio_is_active) {
    manual_clock clock;
    // The arguments are the ratio a side needs to take over, the time constant in seconds and the
    // gain of the first side. That gain turns progressFirst(1.0) into 4, while the second side
    // adds its amounts unscaled.
    g::hysteresis_switch s(2.0, 0.3, 4.0);
    s.progressSecond(1.5);
    EXPECT_TRUE(s.doingSecond());
    s.progressFirst(1.0);
    EXPECT_TRUE(s.doingFirst()) << "4 >= 2 * 1.5";
    // The second side now has 1.5 + 5 = 6.5. It leads, but by less than the ratio, so the switch
    // does not flip; that gap is the hysteresis.
    s.progressSecond(5.0);
    EXPECT_TRUE(s.doingFirst()) << "6.5 < 2 * 4";
    s.progressSecond(1.5);
    EXPECT_TRUE(s.doingSecond()) << "8 >= 2 * 4";
    // Time stands still until here, so the sums above are free of decay. After 300 ms, one time
    // constant of 0.3 s, the second side keeps 1/e of its 8, about 2.94.
    clock.advance_ms(300);
    s.decay();
    EXPECT_NEAR(s.second(), 8.0 * 0.36787944117144233, 1e-9) << "one time constant";
    s.endSecond();
    EXPECT_FALSE(s.doingSecond());
    EXPECT_EQ(s.second(), 0);
}

// Adds nothing to the fixture; it only gives the handler tests a suite name of their own.
class handlers : public gesture_records {};

TEST_F(handlers, the_sensitivities_of_the_gesture_triggers) {
    g::zoom_gesture zoom(-0.9f);
    EXPECT_NEAR(zoom.handler().factor(), 0.00421875, 1e-9);
    g::gesture_handler_rotate rotate;
    rotate.sensitivity_value = {-1.0f, 1.0f, -0.5f};
    // The ratio is the place of the value in its range: (-0.5 + 1) / (1 + 1) = 0.25, and twice
    // that is 0.5.
    EXPECT_DOUBLE_EQ(2 * rotate.sensitivity_value.ratio(), 0.5);
    // The curve raises the magnitude to the power 1.5 and keeps the sign; a plain pow of -2 would
    // give NaN.
    EXPECT_DOUBLE_EQ(g::gesture_handler_zoom::applyXAccelerationCurve(-2), -2.8284271247461903);
}

TEST_F(handlers, a_gesture_begins_changes_and_ends_with_its_owner) {
    {
        // The inner block is part of the test: construction posts the begin, update the change,
        // and the destructor at the closing brace the end. Without the block the third record
        // would come too late to be counted.
        g::rotate_gesture rotate(-0.5f);
        rotate.update(0);  // a curve that truncates to 0 still changes
    }
    auto const records = input.gestures();
    ASSERT_EQ(records.size(), 3u);
    // The last entry, 133, takes 8 bytes, so the byte before it, at size - 9, is the low byte of
    // entry 132's value.
    auto state_of = [](byte_list const& r) { return r[r.size() - 9]; };  // entry 132, before entry 133
    EXPECT_EQ(state_of(records[0]), 1);
    EXPECT_EQ(state_of(records[1]), 2);
    EXPECT_EQ(state_of(records[2]), 4);
    byte_list const zero_rotation = hex("0001 c072 00000000");
    // The rotation entry must be present with the value 0, not left out of the change record.
    EXPECT_NE(std::search(records[1].begin(), records[1].end(), zero_rotation.begin(), zero_rotation.end()),
              records[1].end());
}

TEST_F(handlers, zoom_contracts_for_negative_movement_and_a_multiplier_lasts_one_call) {
    hvx::testing::log_capture log(root() / "logs", true);
    g::gesture_handler_zoom zoom;
    // The curve gives -2.83, which is truncated toward zero to -2, the number in the log line.
    zoom.onGestureEventType(g::gesture_change, -2);
    zoom.multiplier = 2.0f;
    zoom.onGestureEventType(g::gesture_change, 3);
    // The multiplier was used up by the call before it, so the factor is 1 again. Only that call
    // was doubled: an undoubled 3 would have logged 5, since 3 ** 1.5 = 5.196.
    EXPECT_EQ(zoom.horizontal_factor, 1);
    auto const messages = log.messages();
    // Looks for a part of any message, because the lines go on with numbers not checked here. The
    // comma at the end of a part keeps "dx = 14" from matching 147.
    auto has = [&](std::string const& part) {
        return std::any_of(messages.begin(), messages.end(),
                           [&](std::string const& m) { return m.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("zoom dx = -2, "));
    EXPECT_TRUE(has("gen_state = 2, dx = -2, scaleFactor = "));
    EXPECT_TRUE(has("direction = contract"));
    EXPECT_TRUE(has("zoom dx = 14, ")) << "3 doubled to 6, 6 ** 1.5 truncated";
}

}  // namespace
