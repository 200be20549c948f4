// Video-control descriptor parsing, its bounds on short and lying descriptors, and the
// binding of the camera's units.
#include <gtest/gtest.h>

#include "test_support.h"
#include "uvc/descriptor.h"

#include <algorithm>
#include <initializer_list>

namespace hvx::devices::uvc::testing {
namespace {

using util::logging::log_level;

util::guid const peripheral_guid(xu::unit_guids::peripheral);
util::guid const videopipe_guid(xu::unit_guids::videopipe);

// Each call starts from a default topology, where the terminal and processing ids are 255 and
// their bitmaps are 0xFFFFFFFF. A test can therefore tell a unit that was not parsed from one that
// was parsed with an empty bitmap.
topology_info parse_block(bytes const& block) {
  topology_info t;
  descriptor::parse_control_block(block.data(), block.size(), t);
  return t;
}

// The extension unit has two input pins, which moves bControlSize from offset 23, where it sits
// with one pin, to 24. Reading it at a fixed offset would miss the bitmap 0x8001. The log prints
// the bitmap padded to eight hex digits, whatever its declared size.
TEST(descriptor, reads_terminal_processing_unit_and_extension_units) {
  log_recorder log;
  topology_info const t = parse_block(concat({vc_header_descriptor(0), camera_terminal_descriptor(4, 0x02000A),
                                              processing_unit_descriptor(5, 0x00175B),
                                              extension_unit_descriptor(6, peripheral_guid, 0x8001, 2, 2)}));
  EXPECT_EQ(t.camera_terminal_id, 4);
  EXPECT_EQ(t.camera_terminal_caps, 0x02000Au);
  EXPECT_EQ(t.processing_unit_id, 5);
  EXPECT_EQ(t.processing_unit_caps, 0x00175Bu);
  ASSERT_EQ(t.extension_units.count(peripheral_guid), 1u);
  EXPECT_EQ(t.extension_units.at(peripheral_guid).unit_id, 6);
  EXPECT_EQ(t.extension_units.at(peripheral_guid).control_bits, 0x8001u);
  EXPECT_TRUE(log.contains(log_level::debug,
                           "Extension unit: guid = ffe52d21-8030-4e2c-82d9-f587d00540bd, unit = 6, controls = 0x00008001"));
}

TEST(descriptor, extension_unit_edge_cases) {
  // A GUID made of 0xFF bytes is taken as invalid, so unit 3 is dropped with a debug line and must
  // not get an entry in the map.
  util::guid all_ff;
  all_ff.bytes.fill(0xFF);
  log_recorder log;
  // Unit 7 declares five bitmap bytes, more than control_bits can hold. It is kept with a warning,
  // and its first four bytes give 0x0F. Units 8 and 9 share one GUID, so the map keeps a single
  // entry and the second descriptor replaces both the id and the bits.
  topology_info const t = parse_block(concat({extension_unit_descriptor(3, all_ff, 0xFF),
                                              extension_unit_descriptor(7, videopipe_guid, 0x0F, 5),
                                              extension_unit_descriptor(8, peripheral_guid, 0x01),
                                              extension_unit_descriptor(9, peripheral_guid, 0x03, 0)}));
  EXPECT_EQ(t.extension_units.count(all_ff), 0u);
  EXPECT_TRUE(log.contains(log_level::debug, "Invalid GUID for extension unit: unit = 3"));
  EXPECT_TRUE(log.contains(log_level::warning, "Too many controls for extension unit"));
  EXPECT_EQ(t.extension_units.at(videopipe_guid).control_bits, 0x0Fu);
  EXPECT_EQ(t.extension_units.at(peripheral_guid).unit_id, 9) << "the later descriptor wins";
  EXPECT_EQ(t.extension_units.at(peripheral_guid).control_bits, 0u) << "bControlSize 0 offers nothing";
}

TEST(descriptor, other_terminals_do_not_set_the_camera_terminal) {
  // Offsets 4 and 5 hold the terminal type in little-endian order. Setting both to 1 gives 0x0101,
  // the 257 in the trace message, and the parser must then leave the camera terminal at its
  // defaults.
  bytes it = camera_terminal_descriptor(4, 0xFF);
  it[4] = 0x01;  // USB streaming terminal
  it[5] = 0x01;
  log_recorder log;
  topology_info const t = parse_block(it);
  EXPECT_EQ(t.camera_terminal_id, 255);
  EXPECT_EQ(t.camera_terminal_caps, 0xFFFFFFFFu);
  EXPECT_TRUE(log.contains(log_level::trace, "Unknown input terminal type: 257"));
}

// What a descriptor binds: the id and the bitmap of the unit it describes.
struct bound_unit {
  // Pointers to members let one table cover both unit kinds: the loop reads the pair that a case
  // names through t.*c.unit.id and t.*c.unit.caps.
  std::uint8_t topology_info::*id;
  std::uint32_t topology_info::*caps;
};
bound_unit const terminal{&topology_info::camera_terminal_id, &topology_info::camera_terminal_caps};
bound_unit const processing{&topology_info::processing_unit_id, &topology_info::processing_unit_caps};

// The camera terminal's and the processing unit's bitmaps are three bytes whatever their
// bControlSize says; only bytes past the descriptor's bLength read as 0.
TEST(descriptor, standard_descriptors_take_three_bitmap_bytes_inside_their_length) {
  struct standard_case {
    char const* what;
    bytes descriptor;
    bound_unit unit;
    std::uint8_t id;
    std::uint32_t caps;
  };
  // The camera terminal's bitmap starts at offset 15, so a declared size of 2 ends the descriptor
  // at 17 bytes. The byte appended below lands at offset 17, and raising bLength to 18 makes it
  // count: 0x0A0A becomes 0x020A0A.
  bytes ct_third_byte = camera_terminal_descriptor(4, 0x0A0A, 2);
  ct_third_byte.push_back(0x02);  // one byte more than bControlSize declares, inside bLength
  ct_third_byte[0] = 18;
  // The processing unit's bitmap starts at offset 8. With a declared size of 2, offset 10 is
  // already iProcessing, yet it is read as the third bitmap byte, which turns 0x175B into
  // 0x77175B.
  bytes pu_named = processing_unit_descriptor(5, 0x175B, 2);
  pu_named[10] = 0x77;  // iProcessing right after the declared bitmap
  // With one declared bitmap byte and ten bytes in total, offset 8 gives 0x01, offset 9 gives 0x33
  // and offset 10 lies past bLength and reads as 0. The result is 0x3301.
  bytes pu_without_standards = processing_unit_descriptor(5, 0x01, 1);
  pu_without_standards.resize(10);  // the older layout ends at iProcessing
  pu_without_standards[0] = 10;
  pu_without_standards[9] = 0x33;
  standard_case const cases[] = {
      {"camera terminal of 17 bytes, bControlSize 2: the third byte lies past bLength",
       camera_terminal_descriptor(4, 0x0A0A, 2), terminal, 4, 0x0A0Au},
      {"camera terminal of 18 bytes, bControlSize 2: the third byte counts", ct_third_byte, terminal, 4, 0x020A0Au},
      {"camera terminal, bControlSize 3", camera_terminal_descriptor(4, 0x02000A), terminal, 4, 0x02000Au},
      {"camera terminal, bControlSize 4: three bytes used", camera_terminal_descriptor(4, 0xFF02000A, 4), terminal, 4,
       0x02000Au},
      {"camera terminal, bControlSize 0", camera_terminal_descriptor(4, 0xFFFFFF, 0), terminal, 4, 0u},
      {"processing unit, bControlSize 2: iProcessing is the third byte", pu_named, processing, 5, 0x77175Bu},
      {"processing unit without bmVideoStandards, bControlSize 1", pu_without_standards, processing, 5, 0x3301u},
      {"processing unit, bControlSize 3", processing_unit_descriptor(5, 0x03175B), processing, 5, 0x03175Bu},
  };
  for (standard_case const& c : cases) {
    log_recorder log;
    // The next descriptor starts with a non-zero bLength, which a read past this one would take.
    topology_info const t = parse_block(concat({c.descriptor, extension_unit_descriptor(6, videopipe_guid, 0x01)}));
    EXPECT_EQ(t.*c.unit.id, c.id) << c.what;
    EXPECT_EQ(t.*c.unit.caps, c.caps) << c.what;
    // Fewer than three bitmap bytes is a valid layout as long as the declared bControlSize fits,
    // so none of these cases may be reported as short.
    EXPECT_FALSE(log.contains(log_level::warning, "Skipping short descriptor")) << c.what;
  }
}

TEST(descriptor, short_and_lying_descriptors_are_skipped_with_a_warning) {
  struct skipped_case {
    char const* what;
    bytes descriptor;
    char const* message;
  };
  // Truncates the bytes and lowers bLength to match. The descriptor is then consistent with the
  // block and merely too short for its own fields, which is a different fault from a bLength that
  // overruns the block.
  auto cut = [](bytes d, std::uint8_t length) {
    d.resize(length);
    d[0] = length;
    return d;
  };
  bytes xu_lying_pins = extension_unit_descriptor(6, peripheral_guid, 0xFF, 1, 1);
  // The needed length is 22 bytes up to and including bNrInPins, then 200 pins, then one byte for
  // bControlSize, which makes 223. The check has to come before bControlSize is read, since its
  // offset depends on the pin count.
  xu_lying_pins[21] = 200;  // bNrInPins far beyond the descriptor
  bytes xu_lying_size = extension_unit_descriptor(6, peripheral_guid, 0xFF, 1, 1);
  // With one pin the bitmap starts at offset 24, so four claimed bytes need 28. The case below
  // cuts the descriptor to 25, which leaves a single bitmap byte.
  xu_lying_size[23] = 4;  // four bitmap bytes claimed, one present
  bytes xu_lying_above_four = extension_unit_descriptor(6, peripheral_guid, 0xFF, 5, 1);
  // The length check uses the claimed seven bytes, although no more than four are kept: 24 + 7 =
  // 31 against a length of 30. Limiting the count to four before the check would let this
  // descriptor through.
  xu_lying_above_four[23] = 7;  // seven claimed, five present and iExtension
  bytes ct_lying_size = camera_terminal_descriptor(4, 0xFFFFFF);
  // Offset 14 is bControlSize, so the needed length becomes 15 + 255 = 270.
  ct_lying_size[14] = 255;
  // The needed length grows as more of the descriptor becomes readable. A camera terminal of 14
  // bytes lacks bControlSize and needs 15. At 15 bytes that field can be read, and its value of 3
  // raises the need to 18. The 17-byte terminal is refused because it claims three bytes, whereas
  // the previous test accepts 17 bytes with a claim of two.
  skipped_case const cases[] = {
      {"camera terminal without bControlSize", cut(camera_terminal_descriptor(4, 0xFFFFFF), 14),
       "subtype = 2, length = 14, needed = 15"},
      {"camera terminal without bitmap", cut(camera_terminal_descriptor(4, 0xFFFFFF), 15),
       "subtype = 2, length = 15, needed = 18"},
      {"camera terminal of 17 bytes claiming bControlSize 3", cut(camera_terminal_descriptor(4, 0xFFFFFF), 17),
       "subtype = 2, length = 17, needed = 18"},
      {"camera terminal claiming bControlSize 255", ct_lying_size, "subtype = 2, length = 18, needed = 270"},
      {"processing unit without bControlSize", cut(processing_unit_descriptor(5, 0xFFFFFF), 7),
       "subtype = 5, length = 7, needed = 8"},
      {"processing unit of 9 bytes claiming bControlSize 3", cut(processing_unit_descriptor(5, 0xFFFFFF), 9),
       "subtype = 5, length = 9, needed = 11"},
      {"extension unit without bNrInPins", cut(extension_unit_descriptor(6, peripheral_guid, 0xFF), 21),
       "subtype = 6, length = 21, needed = 22"},
      {"extension unit with lying bNrInPins", xu_lying_pins, "subtype = 6, length = 26, needed = 223"},
      {"extension unit with lying bControlSize", cut(xu_lying_size, 25), "subtype = 6, length = 25, needed = 28"},
      {"extension unit claiming more than four bitmap bytes", xu_lying_above_four,
       "subtype = 6, length = 30, needed = 31"},
  };
  for (skipped_case const& c : cases) {
    log_recorder log;
    // A known-good unit after the skipped one proves the walk went on.
    topology_info const t = parse_block(concat({c.descriptor, extension_unit_descriptor(9, videopipe_guid, 0x01)}));
    EXPECT_TRUE(log.contains(log_level::warning, std::string("Skipping short descriptor: ") + c.message)) << c.what;
    // A skipped descriptor must not be half bound. Both the id and the bitmap have to keep their
    // defaults, since an id stored before the length check would make the unit look present.
    EXPECT_EQ(t.camera_terminal_id, 255) << c.what;
    EXPECT_EQ(t.camera_terminal_caps, 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(t.processing_unit_id, 255) << c.what;
    EXPECT_EQ(t.processing_unit_caps, 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(t.extension_units.count(peripheral_guid), 0u) << c.what;
    EXPECT_EQ(t.extension_units.count(videopipe_guid), 1u) << c.what;
  }
}

TEST(descriptor, lying_bLength_never_reads_past_the_block) {
  // A heap copy of exactly the descriptor's bytes, so a sanitizer or valgrind would see
  // any read past it.
  bytes ct = camera_terminal_descriptor(4, 0xFFFFFF);
  // The descriptor claims 60 bytes while the buffer holds 18, so bLength has to be compared with
  // the bytes that remain before any field is used.
  ct[0] = 60;
  auto heap = std::make_unique<std::uint8_t[]>(ct.size());
  std::copy(ct.begin(), ct.end(), heap.get());
  log_recorder log;
  topology_info t;
  // The return value is the number of bytes to step over. Here it is 0 because the descriptor does
  // not fit, so a caller that walks a block must stop on 0 instead of adding it and trying again.
  EXPECT_EQ(descriptor::parse_control_interface(heap.get(), ct.size(), t), 0);
  EXPECT_EQ(t.camera_terminal_id, 255);
  EXPECT_TRUE(log.contains(log_level::error, "VC descriptor parsing would cause buffer overflow"));

  topology_info walked;
  // The same bytes through the block walker, which has to end on the overrun and bind nothing.
  descriptor::parse_control_block(heap.get(), ct.size(), walked);
  EXPECT_EQ(walked.camera_terminal_id, 255);

  // With a bLength of 0 the walk would stay at the same offset forever, so it must be caught and
  // logged before the step is taken.
  bytes zero{0, 0x24, 2};
  log_recorder log2;
  descriptor::parse_control_block(zero.data(), zero.size(), walked);
  EXPECT_TRUE(log2.contains(log_level::error, "Further descriptor parsing would cause infinite loop"));
}

TEST(descriptor, non_class_specific_descriptor_is_reported) {
  // An endpoint descriptor, type 5, where a class-specific one is expected. It is logged as an
  // error, but its length of 7 is still returned, so a caller can step over it and go on. The
  // message shows the type in decimal and in hex.
  bytes endpoint{7, 0x05, 0x81, 0x03, 0x10, 0x00, 0x08};
  log_recorder log;
  topology_info t;
  EXPECT_EQ(descriptor::parse_control_interface(endpoint.data(), endpoint.size(), t), 7);
  EXPECT_TRUE(log.contains(log_level::error, "Invalid descriptor inside control interface descriptor: 5 (05)"));
}

// A configuration with an audio function, a HID interface and a video function whose
// control interface is number 2.
bytes sample_configuration(bytes const& vc_units) {
  // The header's total length counts the header itself, 13 bytes here, plus the units that follow
  // it. It does not cover the endpoint descriptors placed after the block.
  bytes vc = vc_header_descriptor(static_cast<std::uint16_t>(13 + vc_units.size()));
  vc.insert(vc.end(), vc_units.begin(), vc_units.end());
  // The order matters: each interface association comes before the interfaces it groups, and
  // class-specific descriptors follow the interface they belong to. The last byte of the video
  // association is the 5 under which the parsed topology is stored.
  std::vector<bytes> parts{
      {9, 2, 0, 0, 4, 1, 0, 0x80, 250},           // configuration, total patched below
      {8, 11, 0, 2, 1, 0, 0, 0},                  // IAD audio: interfaces 0-1
      {9, 4, 0, 0, 0, 1, 1, 0, 0},                // audio control
      {9, 0x24, 1, 0, 1, 9, 0, 1, 1},             // its class-specific header
      {9, 4, 1, 0, 0, 1, 2, 0, 0},                // audio streaming
      {9, 4, 4, 0, 1, 3, 0, 0, 0},                // HID, no IAD needed
      {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x20, 0},  // HID class descriptor
      {7, 5, 0x83, 3, 8, 0, 4},                   // endpoint
      {8, 11, 2, 2, 14, 3, 0, 5},                 // IAD video: interfaces 2-3, function 5
      {9, 4, 2, 0, 1, 14, 1, 0, 0},               // video control
      vc,
      {7, 5, 0x81, 3, 16, 0, 8},                  // interrupt endpoint
      {5, 0x25, 3, 16, 0},                        // class-specific endpoint
      {9, 4, 3, 0, 0, 14, 2, 0, 0},               // video streaming
      {14, 0x24, 1, 1, 0x0E, 0, 0x82, 0, 3, 0, 0, 0, 1, 0},
  };
  bytes config = concat(parts);
  // The total length can be filled in only after joining, because it depends on the units passed
  // in. It is stored low byte first at offsets 2 and 3.
  config[2] = static_cast<std::uint8_t>(config.size() & 0xFF);
  config[3] = static_cast<std::uint8_t>(config.size() >> 8);
  return config;
}

TEST(descriptor, configuration_walk_fills_one_topology_per_video_function) {
  bytes const config = sample_configuration(concat({camera_terminal_descriptor(1, 0x0A),
                                                    extension_unit_descriptor(3, peripheral_guid, 0x07)}));
  std::map<std::uint8_t, topology_info> out;
  log_recorder log;
  descriptor::parse_configuration_descriptor(config.data(), config.size(), out);
  // The audio function and the HID interface must not create entries. The next line is an
  // assertion too, because out[5] on a missing key would insert a default topology and hide the
  // real failure.
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out.count(5), 1u);
  EXPECT_EQ(out[5].camera_terminal_id, 1);
  EXPECT_EQ(out[5].extension_units.at(peripheral_guid).control_bits, 0x07u);
  EXPECT_TRUE(log.contains(log_level::debug, "Interface 2 is associated with function 5"));
  // The configuration is well formed, so the audio, HID, endpoint and streaming descriptors must
  // all be passed over without a single error line.
  for (auto const& line : log.lines) EXPECT_NE(line.level, log_level::error) << line.message;
}

TEST(descriptor, configuration_walk_survives_damage) {
  bytes const good = sample_configuration(camera_terminal_descriptor(1, 0x0A));
  struct damage_case {
    char const* what;
    std::size_t cut;  // keep this many bytes (0: all)
    std::size_t poke_at;
    std::uint8_t poke;
    log_level level;
    char const* error;
  };
  // The length of 13 is part of the pattern because the audio header also contains 0x24 and 1, but
  // after a length of 9. Searching for the offset keeps the cases valid if the parts in front of
  // it change.
  std::uint8_t const header_start[] = {13, 0x24, 0x01};
  std::size_t const vc_header_at =
      std::search(good.begin(), good.end(), std::begin(header_start), std::end(header_start)) - good.begin();
  // Offset 1 is the descriptor type of the configuration, and offset 9 is the length of the first
  // association. Cutting at 60 lands inside the HID class descriptor, which spans offsets 53 to
  // 61; its poke writes the 9 that is already there. Header offset 5 is the low byte of the total
  // length: 0xF0 claims 240 bytes, more than the configuration has left. Header offset 2 is the
  // subtype.
  damage_case const cases[] = {
      {"not a configuration", 0, 1, 4, log_level::error, "Invalid decriptor type"},
      {"cut in the middle", 60, 0, 9, log_level::error, "Further descriptor parsing would cause buffer overflow"},
      {"zero length", 0, 9, 0, log_level::error, "Further descriptor parsing would cause infinite loop"},
      {"VC header claims too much", 0, vc_header_at + 5, 0xF0, log_level::warning, "Invalid total size"},
      {"VC header is no header", 0, vc_header_at + 2, 0x02, log_level::error, "Expected VC interface header"},
  };
  for (damage_case const& c : cases) {
    bytes config = good;
    // The byte is changed before the cut, while the copy still has its full length, so poke_at is
    // a valid index in each case.
    config[c.poke_at] = c.poke;
    // The total length stored in the configuration is not adjusted, so after a cut it promises
    // more bytes than the buffer holds. The walk has to be bounded by the size passed in.
    if (c.cut != 0) config.resize(c.cut);
    std::map<std::uint8_t, topology_info> out;
    log_recorder log;
    descriptor::parse_configuration_descriptor(config.data(), config.size(), out);
    EXPECT_TRUE(log.contains(c.level, c.error)) << c.what;
  }
}

TEST(binding, units_become_present_with_their_ids) {
  log_recorder log;
  // Unit 8 has a GUID that none of the checks below refer to. The other units must bind with their
  // own ids even though it is in the block.
  auto cam = make_bound_camera(concat({vc_header_descriptor(0), camera_terminal_descriptor(4, 0xFFFFFF),
                                       processing_unit_descriptor(5, 0xFFFFFF),
                                       extension_unit_descriptor(6, peripheral_guid, 0xFFFFFFFF),
                                       extension_unit_descriptor(8, util::guid("01234567-89AB-CDEF-0123-456789ABCDEF"),
                                                                 0xFF)}));
  EXPECT_TRUE(cam->peripheral.present);
  EXPECT_EQ(cam->peripheral.id, 6);
  EXPECT_FALSE(cam->videopipe.present) << "a known unit the camera lacks stays absent";
  EXPECT_TRUE(cam->terminal.present);
  EXPECT_EQ(cam->terminal.id, 4);
  EXPECT_EQ(cam->processing.id, 5);
  EXPECT_TRUE(log.contains(log_level::debug, "Found XU: Peripheral Control at 6, controls: 0xffffffff"));
  EXPECT_EQ(cam->videopipe.eis.capability().info, 0);
  // Binding sends nothing, and neither does the capability() call on the absent unit above.
  // Controls of present units query the device when they are first asked.
  EXPECT_TRUE(cam->platform_object().sent.empty());
}

TEST(binding, a_control_the_descriptor_does_not_offer_is_disabled_and_silent) {
  // Device Information without bit 2: its selector-3 control (EEPROM version) is off.
  auto cam = make_bound_camera(concat({vc_header_descriptor(0),
                                       extension_unit_descriptor(6, util::guid(xu::unit_guids::device_information),
                                                                 ~(1u << 2))}));
  fake_platform_impl& p = cam->platform_object();
  p.answer(requests::GET_INFO, 6, 1, {0x03});
  // A read of selector 3 would be answered, so silence on it comes from the descriptor's bitmap.
  p.answer(requests::GET_CUR, 6, 3, {0x01, 0x02});
  // Selector 1 needs all four range answers, since one failed range request would drop its info to
  // 0 and spoil the check for 3 below.
  for (requests r : {requests::GET_MIN, requests::GET_MAX, requests::GET_RES, requests::GET_DEF}) {
    p.answer(r, 6, 1, bytes(4, 0));
  }
  EXPECT_EQ(cam->device_information.eeprom_version.capability().info, 0);
  EXPECT_EQ(cam->device_information.firmware_version.capability().info, 3);
  for (auto const& r : p.sent) EXPECT_NE(r.selector, 3) << "nothing is sent for the disabled control";
  // The loop above would also pass on an empty record. This line proves that requests were made
  // and that selector 3 was left out of them.
  EXPECT_FALSE(p.sent.empty());
}

TEST(binding, missing_terminal_and_processing_unit_are_errors_but_the_camera_opens) {
  log_recorder log;
  fake_camera cam;
  // The block has an extension unit but neither standard unit. Each missing one is logged as an
  // error, yet init() succeeds, so callers must check present on each unit and not rely on the
  // result of init() alone.
  cam.platform_object().control_block = concat({vc_header_descriptor(0),
                                                extension_unit_descriptor(6, peripheral_guid, 0xFF)});
  EXPECT_TRUE(cam.init(std::make_shared<fake_native_handle>()));
  EXPECT_TRUE(log.contains(log_level::error, "No camera terminal found"));
  EXPECT_TRUE(log.contains(log_level::error, "No processing unit found"));
  EXPECT_TRUE(cam.peripheral.present);
  EXPECT_FALSE(cam.terminal.present);
  // A control of the missing terminal reports info 0, and the line after it confirms that no
  // request was sent to find that out.
  EXPECT_EQ(cam.terminal.zoom.capability().info, 0);
  EXPECT_TRUE(cam.platform_object().sent.empty());
}

TEST(binding, failed_platform_init_or_topology_binds_nothing) {
  fake_camera cam;
  // The block describes the camera in full, so an absent unit below can be put down to the failed
  // step and not to its descriptors.
  cam.platform_object().control_block = full_control_block();
  cam.platform_object().init_result = false;
  EXPECT_FALSE(cam.init(std::make_shared<fake_native_handle>()));
  EXPECT_FALSE(cam.peripheral.present);
  // The same camera is initialised again. The platform step now succeeds and reading the topology
  // fails, which must also make init() return false and leave the units absent.
  cam.platform_object().init_result = true;
  cam.platform_object().topology_result = false;
  EXPECT_FALSE(cam.init(std::make_shared<fake_native_handle>()));
  EXPECT_FALSE(cam.terminal.present);
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
