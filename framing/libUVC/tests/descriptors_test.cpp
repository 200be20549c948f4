// The video-control interface's class-specific descriptors read into the unit information.
#include <gtest/gtest.h>

#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/uvc/descriptors.hpp"

namespace hvx::uvc {
namespace {

using hvx::testing::ErrorOf;
using hvx::testing::LogCapture;
using Bytes = std::vector<std::uint8_t>;

// Builds USB descriptor bytes by hand, joins them into one run and checks what the video-control
// parser takes from them. The builders set the length byte from the finished size, because the
// parser walks from one descriptor to the next by that byte. Parse hands over the whole run, which
// has to open with an interface descriptor, as its class and subclass are checked. The tests then
// compare the terminal and extension units found with the warnings logged or the error thrown.
Bytes Interface(std::uint8_t number, std::uint8_t subclass, std::uint8_t klass = 0x0E) {
  return {9, 4, number, 0, 1, klass, subclass, 0, 0};
}
// A camera input terminal of bLength 18 (or longer when more control bytes are given).
Bytes CameraTerminal(std::uint8_t id, Bytes controls, std::uint8_t control_size) {
  // Fifteen bytes stand before the control bitmap, so three control bytes give a length of 18 and
  // four give 19. control_size is passed separately from the bytes so that a test can make the two
  // disagree.
  Bytes d{0, 0x24, 0x02, id, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, control_size};
  d.insert(d.end(), controls.begin(), controls.end());
  // Set last, once the controls are in; the 0 it starts with would read as a zero-length
  // descriptor.
  d[0] = static_cast<std::uint8_t>(d.size());
  return d;
}
// An extension unit with the peripheral control's GUID as it travels (first three fields
// little-endian), `tail` bytes after the GUID.
Bytes ExtensionUnit(std::uint8_t id, std::size_t tail) {
  // Four bytes of head and sixteen of GUID make 20 bytes with no tail, the shortest unit the
  // parser accepts. The GUID's first field, ffe52d21, is stored as 21 2d e5 ff.
  Bytes d{0, 0x24, 0x06, id, 0x21, 0x2d, 0xe5, 0xff, 0x30, 0x80, 0x2c, 0x4e,
          0x82, 0xd9, 0xf5, 0x87, 0xd0, 0x05, 0x40, 0xbd};
  d.resize(d.size() + tail, 1);
  d[0] = static_cast<std::uint8_t>(d.size());
  return d;
}
// Each of these constants states its true size in its first byte. A wrong size would shift the
// walk and make every later descriptor in the run unreadable.
const Bytes Header{13, 0x24, 0x01, 0x10, 0x01, 0x40, 0x00, 0x80, 0x8d, 0x5b, 0x00, 0x01, 0x01};
const Bytes ProcessingUnit{11, 0x24, 0x05, 2, 1, 0, 0, 2, 0x7f, 0x06, 0};
const Bytes OutputTerminal{9, 0x24, 0x03, 3, 0x01, 0x01, 0, 2, 0};
// Its second byte is 5, not the 0x24 of the class-specific descriptors, so a run that contains it
// checks that the walk steps over other kinds.
const Bytes InterruptEndpoint{7, 5, 0x83, 3, 16, 0, 8};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The size passed on covers the whole run, not just the nine interface bytes, so the parser can
// reach what follows. Errors pass through to the caller, and anything the parser doesn't find
// keeps the value it has in a fresh UvcInfo.
details::UvcInfo Parse(const Bytes& interface_and_more) {
  details::UvcInfo info;
  details::ParseVideoInterfaceDescriptor(
      usb::USBInterfaceDescriptor(usb::USBDescriptor(interface_and_more.data(), interface_and_more.size())), info);
  return info;
}

TEST(UvcDescriptors, TerminalAndExtensionUnitsAreReadUpToTheNextInterface) {
  LogCapture log;
  // Unit 20 comes after the second interface descriptor, so finding it would mean the walk ran on
  // into the streaming interface. The other entries put descriptors that must be ignored before,
  // between and after the wanted ones.
  const Bytes bytes = Join({Interface(0, 1), Header, CameraTerminal(1, {0x0e, 0x0a, 0x02}, 3), ProcessingUnit,
                            ExtensionUnit(12, 0), ExtensionUnit(14, 7), OutputTerminal, InterruptEndpoint,
                            Interface(1, 2), ExtensionUnit(20, 7)});
  details::UvcInfo info = Parse(bytes);
  EXPECT_EQ(info.terminal_id, 1);
  // The bitmap bytes 0e 0a 02 are little-endian, so the last one lands in bits 16 to 23.
  EXPECT_EQ(info.terminal_controls, 0x020a0eu);
  // An assertion rather than an expectation, because the lines below index both elements.
  ASSERT_EQ(info.extension_units.size(), 2u) << "the streaming interface's descriptors are not read";
  EXPECT_EQ(ToString(info.extension_units[0].guid), "ffe52d21-8030-4e2c-82d9-f587d00540bd");
  EXPECT_EQ(info.extension_units[0].unit_id, 12) << "a unit of exactly 20 bytes is taken";
  EXPECT_EQ(info.extension_units[1].guid, info.extension_units[0].guid) << "a repeated GUID is kept";
  EXPECT_EQ(info.extension_units[1].unit_id, 14);
  EXPECT_TRUE(log.texts().empty()) << "other units and terminals pass without a word";
}

TEST(UvcDescriptors, BrokenDescriptorsAreLoggedAndSkipped) {
  struct row {
    Bytes descriptor;
    std::vector<std::string> warnings;
    std::uint8_t terminal_id;
    // Units expected from the row's own descriptor; the valid unit that follows it in each run is
    // added in the comparison.
    std::size_t units;
  };
  // The length byte is cut to 19 along with the bytes, so the descriptor is too short but honest
  // about it. Left at 20, it would swallow the first byte of the unit behind it.
  Bytes short_unit = ExtensionUnit(9, 0);
  short_unit.resize(19);
  short_unit[0] = 19;
  // Four control bytes make a 19-byte terminal, which is dropped and leaves the id at 0. A size
  // field of 2 in a terminal of 18 bytes only brings a warning, and id 5 is kept. An input
  // terminal of 7 bytes is reported as broken, while one of 8 bytes with another type is passed
  // over silently.
  const row rows[] = {
      {CameraTerminal(5, {0x0e, 0x0a, 0x02, 0x00}, 4), {"Got broken Camera Input Terminal Descriptor with size: 19"}, 0, 0},
      {CameraTerminal(5, {0x0e, 0x0a, 0x02}, 2),
       {"Camera Input Terminal Descriptor Controls Bitmask is of unexpected size (bControlSize): 2 - using only first 3 bytes"},
       5,
       0},
      {short_unit, {"Got broken XU Descriptor with size: 19"}, 0, 0},
      {{7, 0x24, 0x02, 5, 0x01, 0x02, 0}, {"Got broken VC_INPUT_TERMINAL Descriptor with size: 7"}, 0, 0},
      {{2, 0x24}, {"Got broken CS_INTERFACE Descriptor with size: 2"}, 0, 0},
      {{8, 0x24, 0x02, 5, 0x01, 0x01, 0, 0}, {}, 0, 0},  // an input terminal of another type
  };
  for (const row& r : rows) {
    LogCapture log;
    // The good unit 12 behind the row's descriptor shows that the walk steps over the bad one by
    // its stated length.
    details::UvcInfo info = Parse(Join({Interface(0, 1), r.descriptor, ExtensionUnit(12, 0)}));
    EXPECT_EQ(log.texts(logger::LogLevel::Warning), r.warnings);
    EXPECT_EQ(info.terminal_id, r.terminal_id);
    EXPECT_EQ(info.extension_units.size(), r.units + 1) << "parsing goes on after a broken descriptor";
  }
  details::UvcInfo info = Parse(Join({Interface(0, 1), CameraTerminal(5, {0x0e, 0x0a, 0x02}, 2)}));
  EXPECT_EQ(info.terminal_controls, 0x020a0eu) << "the three bitmap bytes are used anyway";
}

TEST(UvcDescriptors, TheWalkEndsAtAZeroLengthOrADescriptorPastTheEnd) {
  // The length byte still says 20 after the cut, so this descriptor claims ten bytes that aren't
  // there.
  Bytes cut = ExtensionUnit(14, 0);
  cut.resize(10);  // says 20 bytes where 10 are left
  // A length of 0 gives the walk no distance to move, so it must stop there instead of looping.
  // Unit 16 behind it must therefore not be found.
  const Bytes zero_length = Join({Bytes{0, 0x24, 0x06}, ExtensionUnit(16, 0)});
  for (const Bytes& end : {zero_length, cut}) {
    details::UvcInfo info = Parse(Join({Interface(0, 1), ExtensionUnit(12, 0), end}));
    ASSERT_EQ(info.extension_units.size(), 1u);
    EXPECT_EQ(info.extension_units[0].unit_id, 12) << "what was read stays";
  }
}

TEST(UvcDescriptors, OnlyAVideoControlInterfaceIsRead) {
  // Right class, wrong subclass here, and the reverse below, so each half of the check is
  // exercised alone. The message prints the values found in decimal, so 0x0E appears as 14.
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([] { Parse(Interface(1, 2)); }),
            "Provided USB Interface Descriptor is not an UVC interface descriptor. Expected Class/SubClass be "
            "CC_VIDEO{0x0E}/SC_VIDEOCONTROL{0x01}, got: 14/2");
  EXPECT_EQ(ErrorOf<UVCRuntimeError>([] { Parse(Interface(0, 1, 0xFF)); }),
            "Provided USB Interface Descriptor is not an UVC interface descriptor. Expected Class/SubClass be "
            "CC_VIDEO{0x0E}/SC_VIDEOCONTROL{0x01}, got: 255/1");
}

TEST(UvcDescriptors, ARawConfigurationIsLookedUpByConfigurationAndInterface) {
  const Bytes device{18, 1, 0, 2, 0xEF, 2, 1, 64, 0x9a, 0x2b, 0x50, 0x01, 0x05, 0x02, 1, 2, 3, 1};
  Bytes body = Join({Interface(0, 1), CameraTerminal(1, {0x0e, 0x0a, 0x02}, 3), ExtensionUnit(12, 0),
                     InterruptEndpoint, Interface(1, 2)});
  // The total length covers this nine-byte header and the body: 9 + 63 = 72 here. Only its low
  // byte is filled in, so the body must stay below 247 bytes.
  Bytes configuration{9, 2, static_cast<std::uint8_t>(9 + body.size()), 0, 2, 1, 0, 0x80, 250};
  const Bytes raw = Join({device, configuration, body});
  auto info = ParseRawUsbUvcDescriptors(raw, 1, 0);
  EXPECT_EQ(info->terminal_id, 1);
  ASSERT_EQ(info->extension_units.size(), 1u);
  // Interface 1 exists but is a streaming one, so the lookup succeeds and the parser's class check
  // refuses it. rfind with position 0 compares only the start of the message.
  EXPECT_EQ(ErrorOf([&] { ParseRawUsbUvcDescriptors(raw, 1, 1); }).rfind("Provided USB Interface Descriptor", 0), 0u);
  // The configuration is matched by the value in its descriptor, which is 1 here, so 2 finds
  // nothing.
  EXPECT_EQ(ErrorOf([&] { ParseRawUsbUvcDescriptors(raw, 2, 0); }), "Requested Configuration Descriptor 2 - not found");
}

}  // namespace
}  // namespace hvx::uvc
