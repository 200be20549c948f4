// Colour formats: texts, sizes, layouts, codes, and the colour conversions.
#include <gtest/gtest.h>

#include "hvx/core/errors.hpp"
#include "hvx/image/color.hpp"
#include "hvx/image/color_format.hpp"
#include "hvx/image/frame.hpp"

namespace hvx::image {
namespace {

using CF = ColorFormat;

// Texts from 1 to 30 in this table read back to the same format, while two kinds do not. "Invalid"
// belongs to value 0, and the "ColorFormat(n)" text printed for a number without a name is not
// parsed, so "ColorFormat(14)" reads as CF::Invalid rather than as 14.
TEST(ColorFormatTest, texts_and_their_reading) {
  const std::pair<int, const char*> texts[] = {
      {0, "Invalid"},    {1, "Grey"},       {2, "RGB24"},      {3, "BGR24"},       {4, "RGB32"},  {5, "BGR32"},
      {6, "ARGB32"},     {7, "BGRA32"},     {8, "RGBA32"},     {9, "ABGR32"},      {10, "RGBFloat32"},
      {11, "BGRFloat32"}, {12, "RGBFloat16"}, {13, "BGRFloat16"}, {20, "YUYV"},     {21, "UYVY"},  {22, "NV12"},
      {23, "NV21"},      {24, "YFloat32"},  {25, "YFloat16"},  {26, "YUV420"},     {27, "YUV422"}, {30, "Jpeg"},
      {14, "ColorFormat(14)"}, {19, "ColorFormat(19)"}, {28, "ColorFormat(28)"}, {31, "ColorFormat(31)"},
      {-1, "ColorFormat(-1)"},
  };
  for (auto [value, text] : texts) {
    EXPECT_EQ(ToString(static_cast<CF>(value)), text);
    CF read = FromString(text);
    // The bracket in the text marks an unnamed value, so the expected result is worked out from
    // the table itself. A new row needs no separate read expectation.
    EXPECT_EQ(read, value >= 1 && std::string(text).find('(') == std::string::npos ? static_cast<CF>(value) : CF::Invalid)
        << text;
  }
  // Reading ignores letter case.
  for (const char* text : {"nv12", "NV12", "Nv12"}) EXPECT_EQ(FromString(text), CF::NV12);
  EXPECT_EQ(FromString("jPEG"), CF::Jpeg);
  EXPECT_EQ(FromString(""), CF::Invalid);
  // The text must match as a whole: one trailing space is enough to get Invalid, as nothing is
  // trimmed.
  EXPECT_EQ(FromString("NV12 "), CF::Invalid);
}

// The element is one stored component and the pixel is the bytes one pixel takes in a packed line:
// RGBFloat32 has three 4-byte elements, hence 12. The planar and semi-planar formats report 1 for
// the pixel, which covers the luma plane alone, and they refuse subframes. Jpeg and unnamed values
// have no fixed size and report 0.
TEST(ColorFormatTest, element_and_pixel_sizes_and_subframe_support) {
  struct Case {
    CF format;
    std::uint32_t element, pixel;
    bool subframe;
  };
  const Case cases[] = {
      {CF::Invalid, 0, 0, false},  {CF::Grey, 1, 1, true},       {CF::RGB24, 1, 3, true},     {CF::ABGR32, 1, 4, true},
      {CF::RGBFloat32, 4, 12, true}, {CF::BGRFloat16, 2, 6, true}, {CF::YUYV, 1, 2, true},    {CF::UYVY, 1, 2, true},
      {CF::NV12, 1, 1, false},     {CF::NV21, 1, 1, false},      {CF::YFloat32, 4, 4, true},  {CF::YFloat16, 2, 2, true},
      {CF::YUV420, 1, 1, false},   {CF::YUV422, 1, 1, false},    {CF::Jpeg, 0, 0, false},     {static_cast<CF>(14), 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElementSize(c.format), c.element) << ToString(c.format);
    EXPECT_EQ(PixelSize(c.format), c.pixel) << ToString(c.format);
    EXPECT_EQ(SupportsSubframe(c.format), c.subframe) << ToString(c.format);
  }
}

TEST(ColorFormatTest, minimum_bytes_per_line) {
  // YUYV shares chroma between two pixels, so an odd width is rounded up to a whole pair: 641
  // becomes 642, times 2 bytes gives 1284.
  EXPECT_EQ(Frame::MinimumBytesPerLine(CF::YUYV, 641), 1284u);
  // The same rounding applies to NV12, at one luma byte per pixel.
  EXPECT_EQ(Frame::MinimumBytesPerLine(CF::NV12, 641), 642u);
  EXPECT_EQ(Frame::MinimumBytesPerLine(CF::RGBFloat32, 10), 120u);
  EXPECT_EQ(Frame::MinimumBytesPerLine(CF::RGB24, 10), 30u);
  EXPECT_EQ(Frame::MinimumBytesPerLine(CF::BGRA32, 10), 40u);
  EXPECT_EQ(Frame::MinimumBytesPerLine(CF::YFloat32, 10), 40u);
  EXPECT_EQ(Frame::MinimumBytesPerLine(CF::RGBFloat16, 10), 60u);
  EXPECT_EQ(Frame::MinimumBytesPerLine(CF::YFloat16, 10), 20u);
  EXPECT_EQ(Frame::MinimumBytesPerLine(CF::Jpeg, 10), 0u);
  // The sweep takes in unnamed values as well as named ones. A zero or negative width must give 0,
  // because the result is unsigned and a negative product would turn into a huge line.
  for (int value = -1; value <= 31; ++value) {
    EXPECT_EQ(Frame::MinimumBytesPerLine(static_cast<CF>(value), 0), 0u);
    EXPECT_EQ(Frame::MinimumBytesPerLine(static_cast<CF>(value), -4), 0u);
  }
}

TEST(ColorFormatTest, bytes_per_frame) {
  // A line of 0 stands for the minimum line. The odd height rounds the chroma rows up: 481 luma
  // rows plus 241 chroma rows make 722, times 640 is 462080.
  EXPECT_EQ(Frame::BytesPerFrame(CF::NV12, {640, 481}, 0), 462080u);
  // YUV420 keeps U and V in planes of half the line, so an odd line cannot be split and the answer
  // is 0. NV12 interleaves U and V in a full-width line, so the same 641 is fine there, with 480 +
  // 240 = 720 rows.
  EXPECT_EQ(Frame::BytesPerFrame(CF::YUV420, {640, 480}, 641), 0u);
  EXPECT_EQ(Frame::BytesPerFrame(CF::NV12, {640, 480}, 641), 641u * 720u);
  // 4:2:2 halves chroma across but not down, so the two chroma planes together weigh as much as
  // luma: 640 * 480 * 2.
  EXPECT_EQ(Frame::BytesPerFrame(CF::YUV422, {640, 480}, 640), 614400u);
  EXPECT_EQ(Frame::BytesPerFrame(CF::YUV422, {640, 480}, 641), 0u);
  EXPECT_EQ(Frame::BytesPerFrame(CF::YUV420, {641, 481}, 0), 642u * (481 + 241));
  // Jpeg has no layout to compute from. The result is the fixed lower bound of 4 bytes, whatever
  // line is passed.
  EXPECT_EQ(Frame::BytesPerFrame(CF::Jpeg, {1920, 1080}, 0), 4u);
  EXPECT_EQ(Frame::BytesPerFrame(CF::Jpeg, {1920, 1080}, 77), 4u);
  // 65500 is the largest side accepted, for width and height alike; one more gives 0.
  EXPECT_EQ(Frame::BytesPerFrame(CF::RGB24, {65500, 10}, 0), 65500u * 3 * 10);
  EXPECT_EQ(Frame::BytesPerFrame(CF::RGB24, {65501, 10}, 0), 0u);
  EXPECT_EQ(Frame::BytesPerFrame(CF::RGB24, {10, 65501}, 0), 0u);
  // Ten RGB24 pixels need 30 bytes, so a line of 29 is refused with 0 instead of being raised to
  // the minimum.
  EXPECT_EQ(Frame::BytesPerFrame(CF::RGB24, {10, 2}, 29), 0u);
  EXPECT_EQ(Frame::BytesPerFrame(CF::Grey, {0, 2}, 0), 0u);
  EXPECT_EQ(Frame::BytesPerFrame(CF::Invalid, {10, 2}, 0), 0u);
  EXPECT_EQ(Frame::BytesPerFrame(static_cast<CF>(14), {10, 2}, 40), 0u);
  // Width 3 rounds up to 4 pixels, which is 8 bytes per line over 2 rows.
  EXPECT_EQ(Frame::MinimumBytesPerFrame(CF::YUYV, {3, 2}), 16u);
  // A bytes per line of 4 GiB - 1 with the tallest frame stays exact in 64 bits.
  EXPECT_EQ(Frame::BytesPerFrame(CF::Grey, {1, 65500}, 0xFFFFFFFFu), 0xFFFFFFFFull * 65500u);
}

TEST(ColorFormatTest, the_largest_side_is_a_setting_read_at_every_check) {
  // The limit is a global shared with the other tests, so it has to be put back. EXPECT failures
  // do not leave the test, so the restoring line is still reached after one.
  std::int32_t saved = MaxFrameDimension;
  MaxFrameDimension = 100;
  EXPECT_EQ(Frame::BytesPerFrame(CF::Grey, {101, 1}, 0), 0u);
  EXPECT_EQ(Frame::BytesPerFrame(CF::Grey, {100, 1}, 0), 100u);
  MaxFrameDimension = saved;
  EXPECT_EQ(Frame::BytesPerFrame(CF::Grey, {101, 1}, 0), 101u);
}

TEST(ColorFormatTest, chroma_bytes_per_line) {
  EXPECT_EQ(details::UVBytesPerLine42X(CF::YUV420, 640), 320u);
  try {
    // An odd line must throw here, while BytesPerFrame answers 0 for it. FAIL is reached only if
    // the call returns normally.
    details::UVBytesPerLine42X(CF::YUV422, 641);
    FAIL();
  } catch (const RuntimeErrorWithStackTrace& e) {
    EXPECT_STREQ(e.what(), "Y channel stride has to be dividable by 2 for color format YUV422");
  }
}

TEST(ColorFormatTest, four_character_codes) {
  // Several codes may lead to one format, for example "yuvs" and "yuvf" to YUYV. The plain numbers
  // 24 and 32 are codes too, not text.
  const std::pair<std::uint32_t, CF> to_format[] = {
      {24, CF::RGB24},  {32, CF::ARGB32}, {FourCharCode("24BG"), CF::BGR24}, {FourCharCode("BGRA"), CF::BGRA32},
      {FourCharCode("RGBA"), CF::RGBA32}, {FourCharCode("ABGR"), CF::ABGR32}, {FourCharCode("yuvs"), CF::YUYV},
      {FourCharCode("yuvf"), CF::YUYV}, {FourCharCode("2vuy"), CF::UYVY},   {FourCharCode("420v"), CF::NV12},
      {FourCharCode("420f"), CF::NV12}, {FourCharCode("dmb1"), CF::Jpeg},   {FourCharCode("jpeg"), CF::Jpeg},
      {FourCharCode("y420"), CF::Invalid}, {0, CF::Invalid},
  };
  for (auto [code, format] : to_format) EXPECT_EQ(MacFourCharToColorFormat(code), format) << code;
  // The first character lands in the highest byte: '4' is 0x34, '2' 0x32, '0' 0x30 and 'v' 0x76.
  EXPECT_EQ(FourCharCode("420v"), 0x34323076u);
  // The way back has to pick one code where several were accepted: "yuvs", "420v" and "dmb1" win
  // over "yuvf", "420f" and "jpeg". Formats without a code give 0, which itself reads back as
  // Invalid.
  const std::pair<CF, std::uint32_t> to_code[] = {
      {CF::RGB24, 24},  {CF::ARGB32, 32}, {CF::BGR24, FourCharCode("24BG")}, {CF::BGRA32, FourCharCode("BGRA")},
      {CF::RGBA32, FourCharCode("RGBA")}, {CF::ABGR32, FourCharCode("ABGR")}, {CF::YUYV, FourCharCode("yuvs")},
      {CF::UYVY, FourCharCode("2vuy")}, {CF::NV12, FourCharCode("420v")}, {CF::Jpeg, FourCharCode("dmb1")},
      {CF::Grey, 0}, {CF::RGB32, 0}, {CF::BGR32, 0}, {CF::NV21, 0}, {CF::YUV420, 0}, {CF::YUV422, 0},
      {CF::YFloat32, 0}, {CF::RGBFloat32, 0}, {CF::Invalid, 0},
  };
  for (auto [format, code] : to_code) EXPECT_EQ(ColorFormatToMacFourChar(format), code) << ToString(format);
}

TEST(ColorFormatTest, frame_format_text) {
  EXPECT_EQ(ToString(FrameFormat{CF::NV12, {1280, 720}, 1280}), "NV12 (1280x720) 1280 BPL");
}

// The two directions use different luma scales. ToRGB takes 16 as black and reaches white at 235,
// with green one short at 254, while ToYUV spreads black to white over 0 to 255. The extreme
// inputs check that components end at 0 or 255 instead of wrapping.
TEST(ColorTest, conversions) {
  EXPECT_EQ(ToRGB({16, 128, 128}), (ColorRGB{0, 0, 0}));
  EXPECT_EQ(ToRGB({235, 128, 128}), (ColorRGB{255, 254, 255}));
  EXPECT_EQ(ToRGB({0, 0, 0}), (ColorRGB{0, 134, 0}));
  EXPECT_EQ(ToRGB({255, 255, 255}), (ColorRGB{255, 124, 255}));
  EXPECT_EQ(ToYUV({255, 255, 255}), (ColorYUV{255, 128, 128}));
  EXPECT_EQ(ToYUV({255, 0, 0}), (ColorYUV{76, 84, 255}));
  EXPECT_EQ(ToYUV({0, 0, 0}), (ColorYUV{0, 128, 128}));
}

TEST(ColorTest, colours_of_each_kind) {
  Color rgb(ColorRGB{10, 20, 30});
  // A colour without alpha becomes opaque.
  EXPECT_EQ(rgb.rgba(), (ColorRGBA{10, 20, 30, 255}));
  EXPECT_EQ(rgb.yuv(), ToYUV({10, 20, 30}));
  Color rgba(ColorRGBA{1, 2, 3, 4});
  EXPECT_EQ(rgba.rgb(), (ColorRGB{1, 2, 3}));
  EXPECT_EQ(rgba.rgba().alpha, 4);
  Color blackout(ColorYUV{0, 128, 128}, 255);
  EXPECT_EQ(blackout.kind(), 2);
  EXPECT_EQ(blackout.yuv(), (ColorYUV{0, 128, 128}));
  // Luma 0 lies below 16, which already gives black, so the result stays at 0.
  EXPECT_EQ(blackout.rgba(), (ColorRGBA{0, 0, 0, 255}));
  // A kind that is not known does not throw: rgba() falls back to opaque black, yuv() to zeros,
  // and the text says so. The four component values are ignored.
  Color odd(5, 9, 9, 9, 9);
  EXPECT_EQ(odd.rgba(), (ColorRGBA{0, 0, 0, 255}));
  EXPECT_EQ(odd.yuv(), (ColorYUV{0, 0, 0}));
  EXPECT_EQ(ToString(odd), "Unimplemented color spec");
  EXPECT_EQ(ToString(Color(ColorRGB{255, 128, 0})), "(255r, 128g, 0b)");
  EXPECT_EQ(ToString(rgba), "(1r, 2g, 3b, 4a)");
  EXPECT_EQ(ToString(blackout), "(0y, 128u, 128v)");
}

}  // namespace
}  // namespace hvx::image
