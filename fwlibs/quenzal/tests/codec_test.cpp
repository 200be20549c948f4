// GAIA frames, the dongle's output reports, the receive walk over one read, the version line
// and the data transfer's chunk frames and image reads.
#include <gtest/gtest.h>

#include <numeric>

#include "gaia_frame.h"
#include "phases.h"
#include "upgrade_phases.h"

namespace quenzal {
namespace {

using gaia::bytes;

TEST(GaiaFrame, RequestsOfTheThreeKindsCarryTheirVersionVendorAndCommand) {
  EXPECT_EQ(gaia::build_frame(gaia::frame_kind::legacy_version, 0x0300),
            (bytes{0xFF, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x03, 0x00}));
  EXPECT_EQ(gaia::build_frame(gaia::frame_kind::standard, 0x0007, {0x06}),
            (bytes{0xFF, 0x04, 0x00, 0x01, 0x00, 0x1D, 0x00, 0x07, 0x06}));
  EXPECT_EQ(gaia::build_frame(gaia::frame_kind::standard, 0x000D, {0x07, 0x00, 0x00, 0x00, 0x04}),
            (bytes{0xFF, 0x04, 0x00, 0x05, 0x00, 0x1D, 0x00, 0x0D, 0x07, 0x00, 0x00, 0x00, 0x04}));
  EXPECT_EQ(gaia::build_frame(gaia::frame_kind::maker, 0x2005), (bytes{0xFF, 0x04, 0x00, 0x00, 0x0E, 0x3A, 0x20, 0x05}));
}

TEST(GaiaFrame, PayloadsAbove255BytesTakeFlags02AndATwoByteLength) {
  const bytes p255(255, 0xAB), p256(256, 0xCD);
  auto f255 = gaia::build_frame(4, 0x001D, 0x0C02, p255.data(), p255.size());
  auto f256 = gaia::build_frame(4, 0x001D, 0x0C02, p256.data(), p256.size());
  ASSERT_EQ(f255.size(), 8u + 255);
  EXPECT_EQ(f255[2], 0x00);
  EXPECT_EQ(f255[3], 0xFF);
  EXPECT_EQ(f255[4], 0x00);  // the vendor id follows the one length byte
  ASSERT_EQ(f256.size(), 9u + 256);
  EXPECT_EQ(f256[2], 0x02);
  EXPECT_EQ(f256[3], 0x01);
  EXPECT_EQ(f256[4], 0x00);
  EXPECT_EQ(f256[5], 0x00);
  EXPECT_EQ(f256[6], 0x1D);
}

TEST(GaiaFrame, PacketTypeComesFromBitZeroOfTheHighByteAndBitSevenOfTheLowByte) {
  struct row {
    std::uint16_t command;
    gaia::packet_type type;
  } rows[] = {{0x0C02, gaia::packet_type::command},      {0x0C80, gaia::packet_type::notification},
              {0x0D02, gaia::packet_type::response},     {0x2105, gaia::packet_type::response},
              {0x0D80, gaia::packet_type::error_response}, {0x0300, gaia::packet_type::response}};
  for (const auto& r : rows) EXPECT_EQ(gaia::type_of(r.command), r.type) << std::hex << r.command;
}

TEST(DongleReports, AFrameIsCutInto124ByteReportsWithSequenceBytes) {
  struct row {
    std::size_t frame;
    std::vector<std::size_t> carried;
    bytes sequence;
  } rows[] = {
      {549, {124, 124, 124, 124, 53}, {0x01, 0x03, 0x05, 0x07, 0x08}},
      {124, {124}, {0x00}},
      {125, {124, 1}, {0x01, 0x02}},
  };
  for (const auto& r : rows) {
    bytes frame(r.frame);
    std::iota(frame.begin(), frame.end(), 0);
    auto reports = gaia::dongle_reports(frame.data(), frame.size());
    ASSERT_EQ(reports.size(), r.carried.size()) << r.frame;
    bytes joined;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i][0], 0x27);
      EXPECT_EQ(reports[i][1], r.carried[i] + 1);
      EXPECT_EQ(reports[i][2], r.sequence[i]) << r.frame << " report " << i;
      EXPECT_EQ(reports[i].size(), r.carried[i] + 3);
      joined.insert(joined.end(), reports[i].begin() + 3, reports[i].end());
    }
    EXPECT_EQ(joined, frame);
  }
  EXPECT_EQ(gaia::dongle_reports(nullptr, 0), (std::vector<bytes>{{0x27, 0x01, 0x00}}));
}

TEST(DongleReports, OnlyTheSevenByteReportWithBit6ClearMeansTheEarbudsAreGone) {
  const bytes gone{0x02, 0x00, 0x00, 0, 0, 0, 0}, there{0x02, 0x00, 0x40, 0, 0, 0, 0};
  EXPECT_TRUE(gaia::is_earbuds_gone_report(gone.data(), gone.size()));
  EXPECT_FALSE(gaia::is_earbuds_gone_report(there.data(), there.size()));
  EXPECT_FALSE(gaia::is_earbuds_gone_report(gone.data(), 6));
}

TEST(ReceiveWalk, FindsTheGaiaStartAfterAVortelPrefixAndRefusesOneOutsideTheRead) {
  bytes read{0x13, 0xA0, 0x03, 0x00, 1, 2, 3, 0x55, 0xFF, 0x04};
  EXPECT_EQ(gaia::gaia_start(read.data(), read.size(), false, nullptr), 8u);
  read[2] = 0x40;  // 64 + 5 lies past the ten bytes read
  int length = 0;
  EXPECT_EQ(gaia::gaia_start(read.data(), read.size(), false, &length), gaia::npos);
  EXPECT_EQ(length, 64);
  const bytes plain{0xFF, 0x04};
  EXPECT_EQ(gaia::gaia_start(plain.data(), plain.size(), true, nullptr), 0u);
  const bytes other{0x01, 0x02};
  EXPECT_EQ(gaia::gaia_start(other.data(), other.size(), true, nullptr), gaia::npos);
}

TEST(ReceiveWalk, TwoFramesInOneReadAreBothFoundInOrder) {
  bytes read{0xFF, 0x04, 0x00, 0x01, 0x00, 0x1D, 0x0D, 0x02, 0x00,                     // response
             0xFF, 0x04, 0x00, 0x03, 0x00, 0x1D, 0x0C, 0x80, 0x12, 0x00, 0x00};  // complete indication
  auto steps = gaia::walk_frames(read.data(), 0, read.size(), 0x0E3A);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].type, gaia::packet_type::response);
  EXPECT_EQ(steps[0].offset, 0u);
  EXPECT_EQ(steps[1].type, gaia::packet_type::notification);
  EXPECT_EQ(steps[1].offset, 9u);
  EXPECT_TRUE(steps[1].ends_upgrade);
}

TEST(ReceiveWalk, EndsOrSkipsAsTheFrameSays) {
  using action = gaia::walk_step::action;
  struct row {
    const char* name;
    bytes read;
    std::vector<action> actions;
  } rows[] = {
      {"maker notification ends the read",
       {0xFF, 0x04, 0x00, 0x00, 0x0E, 0x3A, 0x40, 0x80, 0xFF, 0x04, 0x00, 0x00, 0x00, 0x1D, 0x0D, 0x00},
       {action::maker_notification}},
      {"start/stop packets end the read", {0xFF, 0x04, 0x00, 0x00, 0x00, 0x1D, 0x0C, 0x81}, {action::start_stop}},
      {"low byte 0x82", {0xFF, 0x04, 0x00, 0x00, 0x00, 0x1D, 0x22, 0x82}, {action::start_stop}},
      {"short tail", {0xFF, 0x04, 0x00, 0x00, 0x00, 0x1D, 0x0D, 0x00, 0xFF, 0x04}, {action::frame, action::unknown_header}},
      {"payload above 41 is skipped",
       [] {
         bytes b{0xFF, 0x04, 0x00, 42, 0x00, 0x1D, 0x0D, 0x00};
         b.resize(8 + 42);
         b.insert(b.end(), {0xFF, 0x04, 0x00, 0x00, 0x00, 0x1D, 0x0D, 0x00});
         return b;
       }(),
       {action::skipped, action::frame}},
      {"a length that points past the read ends the walk there",
       {0xFF, 0x04, 0x00, 40, 0x00, 0x1D, 0x0C, 0x80, 0x02}, {action::frame}},
  };
  for (const auto& r : rows) {
    auto steps = gaia::walk_frames(r.read.data(), 0, r.read.size(), 0x0E3A);
    std::vector<action> got;
    for (const auto& s : steps) got.push_back(s.what);
    EXPECT_EQ(got, r.actions) << r.name;
  }
}

TEST(VersionLine, TheFormatDependsOnTheReadsLengthAndByte10) {
  bytes f(41, 0);
  f[15] = 1, f[16] = 2, f[17] = 3, f[18] = 4;
  EXPECT_EQ(version_line(f.data(), 19), "Headset :: v01.02.03.04");
  f[10] = 0x14;
  EXPECT_EQ(version_line(f.data(), 15), "Headset :: 01.02.03.04");
  f[10] = 0x00;
  EXPECT_EQ(version_line(f.data(), 15), "Headset  :: v01.02.03.04");
}

TEST(DataChunks, AChunkCarriesLengthPlusOneAndTheLastFlag) {
  const bytes chunk(536, 0x5A);
  auto frame = data_chunk_frame(chunk.data(), chunk.size(), true);
  ASSERT_EQ(frame.size(), 536u + 13);  // 12 + 1 for the two-byte length
  EXPECT_EQ(bytes(frame.begin(), frame.begin() + 13),
            (bytes{0xFF, 0x04, 0x02, 0x02, 0x1C, 0x00, 0x1D, 0x0C, 0x02, 0x04, 0x02, 0x19, 0x01}));
  const bytes small(10, 1);
  auto short_frame = data_chunk_frame(small.data(), small.size(), false);
  EXPECT_EQ(short_frame.size(), 10u + 12);
  EXPECT_EQ(bytes(short_frame.begin() + 8, short_frame.begin() + 12), (bytes{0x04, 0x00, 0x0B, 0x00}));
}

TEST(ImageReader, ASkipStopsAtTheImagesEndAndReadsPastItAreZeros) {
  bytes image(1000);
  std::iota(image.begin(), image.end(), 0);
  image_reader reader{0, 1000};
  reader.skip(100);
  std::uint8_t out[536] = {};
  EXPECT_EQ(reader.read(image.data(), 536, out), 536u);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(reader.percentage(), 63);
  reader.skip(5000);  // far past the end
  EXPECT_EQ(reader.position, 1000u);
  EXPECT_EQ(reader.percentage(), 100);
  std::uint8_t tail[16] = {};
  EXPECT_EQ(reader.read(image.data(), 16, tail), 0u);
}

}  // namespace
}  // namespace quenzal
