// Unit requests, descriptor facts and typed unit values over a recording transport.
#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/uvc/ptz_controls.hpp"
#include "hvx/uvc/unit_value.hpp"

namespace hvx::uvc {
namespace {

using hvx::testing::ErrorOf;
using testing::FakeTransport;
using testing::LE;

const Uuid Guid = Uuid::FromString("ffe52d21-8030-4e2c-82d9-f587d00540bd");
// A second, different id, so that lookups can be shown to tell units apart.
const Uuid Other = Uuid::FromString("49e40215-f434-47fe-b158-0e885023e51b");

TEST(UnitRequests, CameraTerminalLengthsAreFixedAndNeverAsked) {
  // UVC 1.5 camera terminal selectors 1 to 20 and their data lengths.
  const std::uint16_t lengths[21] = {0, 1, 1, 1, 4, 1, 2, 2, 1, 2, 1, 2, 3, 8, 4, 2, 2, 1, 1, 12, 10};
  FakeTransport t;
  // Makes unit 1 the camera terminal; the fixed lengths apply to that unit alone.
  t.SetTerminal(1);
  // The unary plus prints the selector as a number; a uint8_t would appear as a character.
  for (std::uint8_t selector = 1; selector <= 20; ++selector) EXPECT_EQ(t.GetLen(1, selector), lengths[selector]) << +selector;
  EXPECT_TRUE(t.requests.empty());

  // Selector 21 lies beyond the table, so even the camera terminal has to be asked for its length.
  t.answers[{1, 21, requests::GET_LEN}] = {3, 0};
  t.answers[{2, 13, requests::GET_LEN}] = {5, 0};
  EXPECT_EQ(t.GetLen(1, 21), 3);
  EXPECT_EQ(t.GetLen(2, 13), 5) << "another unit's selector 13 is asked";
  ASSERT_EQ(t.requests.size(), 2u);
  EXPECT_EQ(t.requests[0].request, 0x85);
  EXPECT_EQ(t.requests[0].length, 2);
}

TEST(UnitRequests, BadLengthAnswersAreRefused) {
  FakeTransport t;
  // Low byte first, this is 0x8000, which read as a signed 16-bit number is -32768.
  t.answers[{4, 1, requests::GET_LEN}] = {0x00, 0x80};
  // A length answer must have two bytes; a single one is refused, not padded as short values are.
  t.answers[{4, 2, requests::GET_LEN}] = {0x04};
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { t.GetLen(4, 1); }), "Got negative size for UVC control data: -32768");
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { t.GetLen(4, 2); }), "Failed to determine UVC control data size: 1 != 2");
}

TEST(UnitRequests, ValuesAreReadAndWrittenAtTheControlsLength) {
  FakeTransport t;
  t.answers[{4, 1, requests::GET_LEN}] = {0, 0};
  t.answers[{4, 1, requests::GET_CUR}] = {};
  EXPECT_TRUE(t.GetUnit(4, 1).empty());
  EXPECT_EQ(t.Sent(requests::GET_CUR).at(0).length, 0) << "a GET_CUR of length 0 still goes out";

  // Short answers leave the rest zero, and the four parameters keep one length.
  t.answers[{4, 2, requests::GET_LEN}] = {4, 0};
  t.answers[{4, 2, requests::GET_CUR}] = {0xAA};
  t.answers[{4, 2, requests::GET_MIN}] = {1, 2};
  t.answers[{4, 2, requests::GET_MAX}] = {3, 4, 5, 6};
  t.answers[{4, 2, requests::GET_RES}] = {};
  t.answers[{4, 2, requests::GET_DEF}] = {7};
  EXPECT_EQ(t.GetUnit(4, 2), (ByteString{0xAA, 0, 0, 0}));
  // min starts with a byte in it to show that old contents are replaced, not extended.
  ByteString min{9}, max, res, def;
  // Cleared so that the count below covers this call alone: one GET_LEN, then minimum, maximum,
  // resolution and default in that order.
  t.requests.clear();
  t.GetUnitParams(min, max, res, def, 4, 2);
  EXPECT_EQ(min, (ByteString{1, 2, 0, 0}));
  EXPECT_EQ(max, (ByteString{3, 4, 5, 6}));
  EXPECT_EQ(res, (ByteString{0, 0, 0, 0}));
  EXPECT_EQ(def, (ByteString{7, 0, 0, 0}));
  ASSERT_EQ(t.requests.size(), 5u);
  EXPECT_EQ(t.requests[1].request, 0x82);
  EXPECT_EQ(t.requests[2].request, 0x83);
  EXPECT_EQ(t.requests[3].request, 0x84);
  EXPECT_EQ(t.requests[4].request, 0x87);

  t.SetUnit({1, 2, 3, 4}, 4, 2);
  EXPECT_EQ(t.Sent(requests::SET_CUR).at(0).sent, (ByteString{1, 2, 3, 4}));
}

TEST(DescriptorFacts, CameraTerminalSelectorsMapToTheirBits) {
  struct row {
    std::uint8_t selector;
    int bit;
  };
  // The bits do not simply follow the selectors: 8 maps to bit 17, so 9 to 16 sit two below their
  // number, and 17 to 20 one above.
  const row rows[] = {{1, 0},   {2, 1},   {3, 2},   {4, 3},   {5, 4},   {6, 5},   {7, 6},
                      {8, 17},  {9, 7},   {10, 8},  {11, 9},  {12, 10}, {13, 11}, {14, 12},
                      {15, 13}, {16, 14}, {17, 18}, {18, 19}, {19, 20}, {20, 21}};
  details::UvcInfo info;
  for (const row& r : rows) {
    // First the one bit alone, then all 24 bits but that one. Together they show that the answer
    // depends on this bit and no other.
    info.terminal_controls = 1u << r.bit;
    EXPECT_TRUE(info.IsCameraTerminalSelectorSupported(r.selector)) << +r.selector;
    info.terminal_controls = ~(1u << r.bit) & 0xFFFFFF;
    EXPECT_FALSE(info.IsCameraTerminalSelectorSupported(r.selector)) << +r.selector;
  }
  // With every bit set, selectors outside 1 to 20 must still be refused.
  info.terminal_controls = 0xFFFFFF;
  EXPECT_FALSE(info.IsCameraTerminalSelectorSupported(0));
  EXPECT_FALSE(info.IsCameraTerminalSelectorSupported(21));
}

TEST(DescriptorFacts, ExtensionUnitsAreLookedUpFirstMatchFirst) {
  FakeTransport t;
  t.AddXU(Guid, 12);
  // The same id under a second unit number: a lookup by id gives 12, the first added, while 14 is
  // still known as an extension unit.
  t.AddXU(Guid, 14);
  t.AddXU(Other, 6);
  EXPECT_EQ(t.xu_id(Guid), 12);
  EXPECT_TRUE(t.HasXU(Other));
  EXPECT_TRUE(t.IsXU(14));
  EXPECT_FALSE(t.IsXU(7));
  // Two ways to ask for an unknown unit: this one answers with the null id, xu_uuid throws.
  EXPECT_EQ(t.uvc_info().xu_uuid_or_null(7), Uuid());
  EXPECT_EQ(t.uvc_info().xu_uuid(6), Other);
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { t.uvc_info().xu_uuid(7); }), "Extension unit ID 7 not found");
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { t.xu_id(XUAitCustom); }),
            "Extension unit {23e49ed0-1178-4f31-ae52-d2fb8a8d3b48} not found");
  // The descriptor facts report a missing camera terminal as 0, while the transport's own accessor
  // throws.
  EXPECT_EQ(t.uvc_info().camera_terminal_id(), 0);
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { t.camera_terminal_id(); }),
            "Current UVC device does not report Camera Terminal Unit");
}

TEST(UnitValues, ParametersAreReadOnceAtTheTypesSize) {
  FakeTransport t;
  t.SetTerminal(1);
  t.AddXU(Guid, 12);
  // Each parameter is eight bytes, two 32-bit numbers. The default is given as one 64-bit zero,
  // which has the same bytes as two 32-bit zeros.
  t.Define(12, 12, testing::Concat(LE<std::int32_t>(-36000), LE<std::int32_t>(-18000)),
           testing::Concat(LE<std::int32_t>(36000), LE<std::int32_t>(18000)),
           testing::Concat(LE<std::int32_t>(3600), LE<std::int32_t>(1800)), LE<std::uint64_t>(0));
  UnitValueControl<UVCPanTilt> pan_tilt(t, 12, "XU", 12);
  EXPECT_EQ(pan_tilt.min(), (UVCPanTilt{-36000, -18000}));
  EXPECT_EQ(pan_tilt.max(), (UVCPanTilt{36000, 18000}));
  EXPECT_EQ(pan_tilt.res(), (UVCPanTilt{3600, 1800}));
  // The count is taken after min, max and res were read, so the accessors sent no requests of
  // their own.
  EXPECT_EQ(t.requests.size(), 5u) << "GET_LEN and the four parameters";

  t.requests.clear();
  t.Define(1, 11, LE<std::uint16_t>(100), LE<std::uint16_t>(500), LE<std::uint16_t>(1), LE<std::uint16_t>(100));
  UnitValueControl<std::uint16_t> zoom(t, 1, "zoom", 11);
  // Selector 11 has a fixed length of 2, which matches the 16-bit type.
  EXPECT_EQ(zoom.max(), 500);
  EXPECT_TRUE(t.Sent(requests::GET_LEN).empty()) << "selector 11 of the camera terminal has its length";
}

TEST(UnitValues, ASelectorOfAnotherLengthIsRefusedWithItsLengths) {
  FakeTransport t;
  t.AddXU(Guid, 12);
  // Four bytes here, where the pan and tilt pair needs eight.
  t.Define(12, 12, LE<std::uint32_t>(0), LE<std::uint32_t>(0), LE<std::uint32_t>(0), LE<std::uint32_t>(0));
  t.Define(12, 5, LE<std::uint16_t>(1), LE<std::uint16_t>(10), LE<std::uint16_t>(1), LE<std::uint16_t>(5));
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { PanTiltControl(t, Guid, 12); }),
            "Provided type 'N3hvx10UVCPanTiltE' doesn't match the size of XU {ffe52d21-8030-4e2c-82d9-f587d00540bd}, "
            "selector 12: 4, 4, 4, 4");
  // The type name in the message is the compiler's own: h stands for unsigned char, one byte
  // against the two the selector has.
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([&] { SpeedControl(t, Guid, 5); }),
            "Provided type 'h' doesn't match the size of Motor Speed XU {ffe52d21-8030-4e2c-82d9-f587d00540bd}, "
            "selector 5: 2, 2, 2, 2");
}

}  // namespace
}  // namespace hvx::uvc
