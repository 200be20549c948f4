// The YUV-to-RGB converter-scaler: the six input layouts, scaling, subframes, times and refusals.
#include <gtest/gtest.h>

#include "hvx/testing/test_helpers.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/image_processing/frame_operations.hpp"
#include "hvx/image_processing/yuv_to_rgb.hpp"
#include "test_frames.hpp"

namespace hvx::image {
namespace {

using hvx::testing::ErrorOf;

using CF = ColorFormat;
using Clock = std::chrono::steady_clock;

// Allocates a frame with the default line length and fills it with one YUV colour. The tests below
// often pass the result straight to FeedFrame as a temporary and retrieve after it is gone, so the
// converter cannot count on the caller keeping its frame.
MemoryFrame Uniform(CF format, Size size, ColorYUV color) {
  MemoryFrame frame;
  frame.Allocate(format, size);
  Frame::ReadWriteDataView view(frame);
  FillYuvFrame(view, color.y, color.u, color.v);
  return frame;
}

// Reads the four stored bytes of one pixel, in memory order: blue, green, red, alpha for BGRA32.
// Rows are stepped by bytes_per_line, so padding is skipped. Neither the format nor the bounds are
// checked: the frame must hold 4 bytes a pixel and contain (x, y).
std::array<std::uint8_t, 4> PixelAt(const MemoryFrame& frame, int x, int y) {
  const std::uint8_t* p = frame.data() + static_cast<std::size_t>(y) * frame.bytes_per_line() + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// In limited range, luma 16 is black and 235 is white, and chroma 128 adds no colour, so the
// expected bytes are exactly 0 and 255, with alpha 255.
TEST(YuvToRgbTest, black_and_white_of_every_input_layout) {
  auto converter = CreateCPUYuvToRgbConverterScaler();
  EXPECT_EQ(converter->OutputColorFormat(), CF::BGRA32);
  auto formats = converter->SupportedInputColorFormats();
  // Compares the order of the formats as well as their set.
  EXPECT_EQ(std::vector<CF>(formats.begin(), formats.end()),
            (std::vector<CF>{CF::YUYV, CF::UYVY, CF::YUV422, CF::NV12, CF::NV21, CF::YUV420}));
  for (CF format : formats) {
    MemoryFrame out;
    converter->FeedFrame(Uniform(format, {64, 48}, {16, 128, 128}));
    converter->RetrieveRgbFrame(out);
    EXPECT_EQ(out.color_format(), CF::BGRA32);
    EXPECT_EQ(PixelAt(out, 31, 17), (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << ToString(format);
    converter->FeedFrame(Uniform(format, {64, 48}, {235, 128, 128}));
    converter->RetrieveRgbFrame(out);
    // (63, 47) is the last pixel of a 64x48 frame, so a conversion that stopped short of the right
    // or bottom edge would show here.
    EXPECT_EQ(PixelAt(out, 63, 47), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << ToString(format);
  }
}

TEST(YuvToRgbTest, colours_come_out_in_bgra_order) {
  // Pure red in limited-range BT.601: Y 82, U 90, V 240.
  MemoryFrame out;
  // With the usual BT.601 factors, luma gives 1.164 * (82 - 16) = 76.8. Red is then 76.8 + 1.596 *
  // 112, about 256, green about 1 and blue about 0. The bounds below leave a few steps for
  // rounding.
  CPUYuvToBGRA32(out, Uniform(CF::NV12, {16, 16}, {82, 90, 240}));
  auto pixel = PixelAt(out, 5, 5);
  EXPECT_LE(pixel[0], 4);
  EXPECT_LE(pixel[1], 4);
  EXPECT_GE(pixel[2], 250);
  MemoryFrame nv21;
  CPUYuvToBGRA32(nv21, Uniform(CF::NV21, {16, 16}, {82, 90, 240}));
  EXPECT_EQ(PixelAt(nv21, 5, 5), pixel) << "the chroma bytes are swapped by the format, not the result";
}

TEST(YuvToRgbTest, scaled_retrieval_keeps_the_time_code_and_takes_the_time_of_the_retrieval) {
  auto converter = CreateCPUYuvToRgbConverterScaler();
  MemoryFrame in = Uniform(CF::NV12, {1280, 720}, {100, 128, 128});
  in.SetTimeCode(Timecode{987654321});
  // A fixed input time, unlike the clock readings below: once the clock is past five seconds, a
  // converter that handed this time on would fail the lower bounds.
  in.SetCaptureTime(Clock::time_point(std::chrono::seconds(5)));
  auto before_feed = Clock::now();
  converter->FeedFrame(in);
  MemoryFrame whole, scaled;
  converter->RetrieveRgbFrame(whole);
  EXPECT_EQ(whole.size(), (Size{1280, 720}));
  EXPECT_GE(whole.capture_time(), before_feed) << "the time of the conversion";
  // A second pair of readings around the scaled retrieval alone, so a time kept from the feed or
  // from the first retrieval falls before it.
  auto before = Clock::now();
  converter->RetrieveScaledRgbFrame(scaled, {320, 180});
  auto after = Clock::now();
  EXPECT_EQ(scaled.color_format(), CF::BGRA32);
  EXPECT_EQ(scaled.size(), (Size{320, 180}));
  EXPECT_EQ(scaled.time_code().count, 987654321);
  EXPECT_GE(scaled.capture_time(), before);
  EXPECT_LE(scaled.capture_time(), after);
}

TEST(YuvToRgbTest, a_subframe_is_cut_and_scaled) {
  // A 1280x720 frame whose top-left quarter is white and the rest black.
  MemoryFrame in = Uniform(CF::YUYV, {1280, 720}, {16, 128, 128});
  {
    Frame::ReadWriteDataView view(in);
    // Overwrites just the given rectangle; the rest stays black from Uniform.
    FillYuvFrame(view, 235, 128, 128, Rect{0, 0, 640, 360});
  }
  auto converter = CreateCPUYuvToRgbConverterScaler();
  converter->FeedFrame(in);
  MemoryFrame out;
  converter->RetrieveScaledRgbSubframe(out, {320, 180}, Rect{0, 0, 640, 360});
  EXPECT_EQ(out.size(), (Size{320, 180}));
  EXPECT_EQ(PixelAt(out, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  // The scale is 2, so output column 319 stands for source columns 638 and 639, the last white
  // ones. A scaler that blended in the black neighbours beyond the rectangle would give less than
  // 255.
  EXPECT_EQ(PixelAt(out, 319, 179)[1], 255);
  converter->RetrieveScaledRgbSubframe(out, {32, 18}, Rect{640, 360, 640, 360});
  EXPECT_EQ(PixelAt(out, 16, 9), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  // 1000 + 640 = 1640 runs past the width of 1280, so the rectangle is refused, not clipped.
  EXPECT_EQ(ErrorOf([&] { converter->RetrieveScaledRgbSubframe(out, {32, 18}, Rect{1000, 0, 640, 360}); }),
            "Cannot take a (1000, 0 640x360) subframe of a Frame with size: (1280x720)");
  EXPECT_EQ(ErrorOf([&] { converter->RetrieveScaledRgbFrame(out, {0, 18}); }), "Invalid Frame size: (0x18)");
}

TEST(YuvToRgbTest, refused_inputs_keep_the_previous_conversion) {
  auto converter = CreateCPUYuvToRgbConverterScaler();
  MemoryFrame out;
  // Nothing has been fed yet, so each of the three retrievals has to throw.
  EXPECT_EQ(ErrorOf([&] { converter->RetrieveRgbFrame(out); }), "Cannot map invalid frame");
  EXPECT_EQ(ErrorOf([&] { converter->RetrieveScaledRgbFrame(out, {2, 2}); }), "Cannot map invalid frame");
  EXPECT_EQ(ErrorOf([&] { converter->RetrieveScaledRgbSubframe(out, {2, 2}, Rect{0, 0, 2, 2}); }),
            "Cannot take a subframe of a Invalid Frame");
  converter->FeedFrame(Uniform(CF::UYVY, {8, 8}, {235, 128, 128}));
  MemoryFrame rgb;
  rgb.Allocate(CF::RGB24, {8, 8});
  // A try block instead of ErrorOf, because the exception's type is checked along with its text.
  try {
    converter->FeedFrame(rgb);
    FAIL();
  } catch (const LogicErrorWithStackTrace& e) {
    EXPECT_STREQ(e.what(), "CpuYuvToRgbConverter: Unsupported color format: RGB24");
  }
  // The white 8x8 frame fed before the refusal must still be there.
  converter->RetrieveRgbFrame(out);
  EXPECT_EQ(out.size(), (Size{8, 8}));
  EXPECT_EQ(PixelAt(out, 1, 1)[0], 255);
  // The formats outside the six supported ones. The member and the free function have to agree on
  // each.
  for (CF format : {CF::YFloat32, CF::YFloat16, CF::Grey, CF::RGB24, CF::BGR24, CF::RGB32, CF::BGR32, CF::ARGB32,
                    CF::BGRA32, CF::RGBA32, CF::ABGR32, CF::Jpeg, CF::Invalid}) {
    EXPECT_FALSE(converter->IsColorFormatSupported(format)) << ToString(format);
    EXPECT_FALSE(IsCPUYuvToRgbConverterScalerColorFormatSupported(format));
  }
  EXPECT_TRUE(IsCPUYuvToRgbConverterScalerColorFormatSupported(CF::NV21));
  MemoryFrame floats;
  floats.Allocate(CF::YFloat16, {4, 4});
  EXPECT_THROW(converter->FeedFrame(floats), LogicErrorWithStackTrace);
}

// The fed frame is white 8x8 and the direct one black 4x2, so the sizes tell which of the two a
// result came from.
TEST(YuvToRgbTest, converting_directly_leaves_the_fed_frame_alone) {
  auto converter = CreateCPUYuvToRgbConverterScaler();
  converter->FeedFrame(Uniform(CF::YUV420, {8, 8}, {235, 128, 128}));
  MemoryFrame direct, kept;
  MemoryFrame black = Uniform(CF::YUV422, {4, 2}, {16, 128, 128});
  black.SetTimeCode(Timecode{12});
  converter->ConvertFrame(direct, black);
  EXPECT_EQ(direct.size(), (Size{4, 2}));
  EXPECT_EQ(direct.time_code().count, 12);
  EXPECT_EQ(PixelAt(direct, 3, 1)[2], 0);
  converter->RetrieveRgbFrame(kept);
  EXPECT_EQ(kept.size(), (Size{8, 8}));
}

}  // namespace
}  // namespace hvx::image
