// Frame copy, luma extraction, fills, flips and padding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hvx/testing/test_helpers.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/image_processing/frame_operations.hpp"
#include "test_frames.hpp"

namespace hvx::image {
namespace {

using hvx::testing::ErrorOf;

using CF = ColorFormat;
using testing::Pattern;
using testing::Patterned;

// The zero fill gives the tests a known background, so a sample that is still 0 was not written.
MemoryFrame Allocated(CF format, Size size) {
  MemoryFrame frame;
  frame.Allocate(format, size);
  frame.Fill(0);
  return frame;
}

using Channel = ConstMatrixView<std::uint8_t> (*)(const Frame::ReadOnlyDataView&);

// Every sample of a channel of `frame` within `rect` is the pattern at the position less the
// rectangle's corner, scaled by the channel's subsampling.
void ExpectPatternAt(const MemoryFrame& frame, Channel channel, int plane, int x0, int y0, int w, int h) {
  // The view has to outlive `m`, which only points into the mapped data.
  Frame::ReadOnlyDataView view(frame);
  auto m = channel(view);
  for (int y = 0; y < h; ++y) {
    // A failed ASSERT leaves just this helper, and the calling test goes on with its next check.
    // The pattern restarts at (0, 0) in the rectangle's corner, so a copy shifted by one sample is
    // caught.
    for (int x = 0; x < w; ++x) ASSERT_EQ(m.at(y0 + y, x0 + x), Pattern(plane, x, y)) << plane << " " << x << "," << y;
  }
}

TEST(CopyPerLineTest, a_whole_frame_with_every_plane_and_its_times) {
  for (CF format : {CF::YUV420, CF::NV12, CF::YUV422, CF::YUYV, CF::RGB24, CF::Grey}) {
    MemoryFrame in = Patterned(format, {8, 6});
    auto when = std::chrono::steady_clock::now();
    in.SetCaptureTime(when);
    in.SetTimeCode(Timecode{42});
    MemoryFrame out;
    // Rows of the output are six bytes longer than the minimum, so copying the buffer as one block
    // instead of line by line could not put the later rows in place.
    out.Allocate(format, {8, 6}, Frame::MinimumBytesPerLine(format, 8) + 6);
    {
      // The inner scope ends the writable mapping before the frame is read back.
      Frame::ReadWriteDataView o(out);
      CopyPerLine(o, Frame::ReadOnlyDataView(in));
    }
    EXPECT_EQ(out.capture_time(), when);
    EXPECT_EQ(out.time_code().count, 42);
    if (format == CF::Grey) {
      ExpectPatternAt(out, MatrixViewFromGreyFrameView, 0, 0, 0, 8, 6);
    } else if (format == CF::RGB24) {
      ExpectPatternAt(out, RMatrixViewFromFrameView, 0, 0, 0, 8, 6);
      ExpectPatternAt(out, BMatrixViewFromFrameView, 2, 0, 0, 8, 6);
    } else {
      // 4:2:0 halves the 6 rows to 3, while YUV422 and YUYV keep all 6. The chroma width is 8 / 2
      // = 4 in each of these formats.
      int chroma_rows = format == CF::YUV420 || format == CF::NV12 ? 3 : 6;
      ExpectPatternAt(out, YMatrixViewFromFrameView, 0, 0, 0, 8, 6);
      ExpectPatternAt(out, UMatrixViewFromFrameView, 1, 0, 0, 4, chroma_rows);
      ExpectPatternAt(out, VMatrixViewFromFrameView, 2, 0, 0, 4, chroma_rows);
    }
  }
}

TEST(CopyPerLineTest, into_a_rectangle_of_a_larger_frame) {
  MemoryFrame in = Patterned(CF::YUV420, {4, 4});
  MemoryFrame out = Allocated(CF::YUV420, {10, 8});
  {
    // The rectangle ends exactly at the right edge, 6 + 4 = 10, which is still allowed. Halved for
    // 4:2:0, its chroma part starts at (3, 1) and measures 2x2.
    Frame::ReadWriteDataView o(out);
    CopyPerLine(o, Frame::ReadOnlyDataView(in), Rect{6, 2, 4, 4});
  }
  ExpectPatternAt(out, YMatrixViewFromFrameView, 0, 6, 2, 4, 4);
  ExpectPatternAt(out, UMatrixViewFromFrameView, 1, 3, 1, 2, 2);
  ExpectPatternAt(out, VMatrixViewFromFrameView, 2, 3, 1, 2, 2);
  Frame::ReadOnlyDataView view(out);
  // `at` takes the row first: these samples lie one row above the copied luma and chroma
  // rectangles, so a copy that starts too early would overwrite their zeros.
  EXPECT_EQ(YMatrixViewFromFrameView(view).at(1, 6), 0) << "outside the rectangle";
  EXPECT_EQ(UMatrixViewFromFrameView(view).at(0, 3), 0);
}

TEST(CopyPerLineTest, refusals) {
  MemoryFrame nv12 = Patterned(CF::NV12, {4, 4});
  MemoryFrame nv12_out = Allocated(CF::NV12, {8, 8});
  MemoryFrame yuyv = Patterned(CF::YUYV, {4, 4});
  MemoryFrame yuyv_out = Allocated(CF::YUYV, {8, 8});
  MemoryFrame grey_out = Allocated(CF::Grey, {8, 8});
  MemoryFrame invalid;
  // Views are created inside the callable, so an error from mapping a frame is reported the same
  // way as one from the copy itself.
  auto copy = [](MemoryFrame& out, const Frame& in, std::optional<Rect> rect) {
    return ErrorOf([&] {
      Frame::ReadWriteDataView o(out);
      CopyPerLine(o, Frame::ReadOnlyDataView(in), rect);
    });
  };
  // A row of NV12 chroma serves two luma rows, so a rectangle starting at row 1 would split it.
  // YUYV shares chroma between two neighbouring pixels only, which rules out the odd column but
  // not the odd row.
  EXPECT_EQ(copy(nv12_out, nv12, Rect{0, 1, 4, 4}), "CopyPerLine: unable to copy frame rect (0, 1 4x4) for color format NV12");
  EXPECT_EQ(copy(yuyv_out, yuyv, Rect{1, 0, 4, 4}), "CopyPerLine: unable to copy frame rect (1, 0 4x4) for color format YUYV");
  EXPECT_EQ(copy(yuyv_out, yuyv, Rect{2, 3, 4, 4}), "no error") << "an odd row is fine for 4:2:2";
  ExpectPatternAt(yuyv_out, YMatrixViewFromFrameView, 0, 2, 3, 4, 4);
  // Column 6 is even and passes the chroma rule, but 6 + 4 = 10 exceeds the width of 8.
  EXPECT_EQ(copy(nv12_out, nv12, Rect{6, 0, 4, 4}),
            "CopyPerLine: provided output rect (6, 0 4x4) is not in bound of the output frame of size (8x8)");
  // Without a rectangle the whole output is the target, so the sizes have to match. A smaller
  // input is not placed in a corner.
  EXPECT_EQ(copy(nv12_out, nv12, std::nullopt), "CopyPerLine: unable to copy frame of size (4x4) into output frame rect (0, 0 8x8)");
  // The rectangle fits and is aligned, leaving the differing formats as the sole reason to refuse.
  EXPECT_EQ(copy(grey_out, yuyv, Rect{0, 0, 4, 4}),
            "CopyPerLine: copy of not matching input/output color formats is not implemented yet");
  EXPECT_THROW(Frame::ReadOnlyDataView{invalid}, RuntimeErrorWithStackTrace) << "an invalid frame cannot even be mapped";
}

TEST(LumaTest, full_half_and_third) {
  MemoryFrame yuyv = Patterned(CF::YUYV, {640, 480});
  MemoryFrame out;
  CopyYChannelDownscale3xCpu(out, Frame::ReadOnlyDataView(yuyv));
  EXPECT_EQ(out.color_format(), CF::Grey);
  // Division truncates: 640 / 3 = 213 uses 639 columns and drops the last, while 480 / 3 = 160
  // leaves nothing over.
  EXPECT_EQ(out.size(), (Size{213, 160}));
  Frame::ReadOnlyDataView third(out);
  int sum = 0;
  // Output column 2 of row 1 averages the 3x3 source block with columns 6 to 8 and rows 3 to 5.
  // The expected mean is cut to an integer, not rounded.
  for (int dy = 0; dy < 3; ++dy) {
    for (int dx = 0; dx < 3; ++dx) sum += Pattern(0, 6 + dx, 3 + dy);
  }
  EXPECT_EQ(MatrixViewFromGreyFrameView(third).at(1, 2), sum / 9);

  MemoryFrame nv12 = Patterned(CF::NV12, {5, 5});
  MemoryFrame half;
  CopyYChannelDownscale2xCpu(half, Frame::ReadOnlyDataView(nv12));
  // The fifth row and column have no partner and are dropped, so 5x5 gives 2x2. The full-size copy
  // further down keeps them.
  EXPECT_EQ(half.size(), (Size{2, 2}));
  Frame::ReadOnlyDataView h(half);
  EXPECT_EQ(MatrixViewFromGreyFrameView(h).at(1, 1),
            (Pattern(0, 2, 2) + Pattern(0, 3, 2) + Pattern(0, 2, 3) + Pattern(0, 3, 3)) >> 2);
  MemoryFrame full;
  CopyYChannelCpu(full, Frame::ReadOnlyDataView(nv12));
  ExpectPatternAt(full, MatrixViewFromGreyFrameView, 0, 0, 0, 5, 5);
  MemoryFrame tiny = Patterned(CF::Grey, {2, 5});
  // 2 / 3 = 0 and 5 / 3 = 1, so the output would be 0x1. The refusal comes from that size.
  EXPECT_EQ(ErrorOf([&] { CopyYChannelDownscale3xCpu(out, Frame::ReadOnlyDataView(tiny)); }), "Invalid Frame size: (0x1)");
  MemoryFrame rgb = Patterned(CF::RGB24, {4, 4});
  EXPECT_EQ(ErrorOf([&] { CopyYChannelCpu(out, Frame::ReadOnlyDataView(rgb)); }),
            "Color Format RGB24 doesn't have uint8_t Y channel");
}

TEST(FillTest, rectangles_are_checked) {
  std::vector<std::uint8_t> bytes(12, 1);
  // The view's fields are data, bytes per row, width, height and bytes from one sample to the
  // next. The float view below therefore has a stride of 12 for three columns and a step of 4.
  MatrixView<std::uint8_t> m{bytes.data(), 4, 4, 3, 1};
  // An empty rectangle is an error, not a fill that does nothing.
  EXPECT_EQ(ErrorOf([&] { FillMatrix1(m, 9, Rect{1, 1, 0, 2}); }),
            "Unable to Fill subrect on uint8_t Data View: of size: (4x3) rect: (1, 1 0x2)");
  // Starting at column 1, a width of 4 would end at column 5 of a matrix 4 wide.
  EXPECT_EQ(ErrorOf([&] { FillMatrix1(m, 9, Rect{1, 1, 4, 1}); }),
            "Unable to Fill subrect on uint8_t Data View: of size: (4x3) rect: (1, 1 4x1)");
  FillMatrix1(m, 9, Rect{1, 1, 2, 2});
  // Columns 1 and 2 of rows 1 and 2 are bytes 5, 6, 9 and 10.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 9, 9, 1, 1, 9, 9, 1}));
  FillMatrix1(m, 3);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(12, 3));
  std::vector<float> floats(6, 0);
  MatrixView<float> f{floats.data(), 12, 3, 2, 4};
  FillMatrix1(f, 0.5f, Rect{2, 0, 1, 2});
  // Column 2 in both rows of a matrix 3 wide is elements 2 and 5.
  EXPECT_EQ(floats, (std::vector<float>{0, 0, 0.5f, 0, 0, 0.5f}));
  EXPECT_EQ(ErrorOf([&] { FillMatrix1(f, 1, Rect{-1, 0, 1, 1}); }),
            "Unable to Fill subrect on float Data View: of size: (3x2) rect: (-1, 0 1x1)");
  MatrixView<std::uint8_t> small{bytes.data(), 4, 2, 2, 1};
  EXPECT_EQ(ErrorOf([&] { FillMatrix2(m, 1, small, 2); }),
            "FillMatrix2 requires both matrixes to be of the same size, got: (4x3) vs (2x2)");
  EXPECT_EQ(ErrorOf([&] { FillMatrix3(m, 1, m, 2, small, 3); }),
            "FillMatrix3 requires all three matrixes to be of the same size, got: (4x3) vs (4x3) vs (2x2)");
  EXPECT_EQ(ErrorOf([&] { FillMatrix2(m, 1, m, 2, Rect{0, 0, 5, 1}); }),
            "Unable to Fill subrect on two float Data Views: of size: (4x3) rect: (0, 0 5x1)");
}

TEST(FillTest, yuv_fills_respect_the_chroma_grid) {
  MemoryFrame nv12 = Allocated(CF::NV12, {8, 8});
  {
    Frame::ReadWriteDataView view(nv12);
    // Even corners and sizes cover whole chroma pairs: 4x4 luma samples with 2x2 pairs. The
    // refused fills run afterwards over the same area, so a partial write by one of them would
    // lower the counts below.
    FillYuvFrame(view, 200, 60, 70, Rect{2, 2, 4, 4});
    EXPECT_EQ(ErrorOf([&] { FillYuvFrame(view, 1, 1, 1, Rect{1, 2, 4, 4}); }),
              "Unable to fill rect: (1, 2 4x4) in format: NV12");
    EXPECT_EQ(ErrorOf([&] { FillYuvFrame(view, 1, 1, 1, Rect{2, 2, 4, 3}); }),
              "Unable to fill rect: (2, 2 4x3) in format: NV12");
  }
  int luma = 0, u = 0, v = 0;
  // An 8x8 frame holds 64 luma bytes, then 32 chroma bytes with U and V alternating. These offsets
  // rely on rows without padding.
  for (std::size_t i = 0; i < 64; ++i) luma += nv12.data()[i] == 200;
  for (std::size_t i = 64; i < 96; i += 2) {
    u += nv12.data()[i] == 60;
    v += nv12.data()[i + 1] == 70;
  }
  EXPECT_EQ(luma, 16);
  EXPECT_EQ(u, 4);
  EXPECT_EQ(v, 4);
  MemoryFrame yuyv = Allocated(CF::YUYV, {8, 8});
  Frame::ReadWriteDataView view(yuyv);
  // An odd first row and an odd height are fine here, since 4:2:2 has chroma for every row.
  EXPECT_EQ(ErrorOf([&] { FillYuvFrame(view, 1, 2, 3, Rect{2, 1, 2, 3}); }), "no error");
  // Pixels take two bytes and rows 16, so column 2 of row 1 starts at byte 16 + 4 = 20. The bytes
  // from there are Y, U, Y, V, which puts V at offset 7 within the row.
  EXPECT_EQ(yuyv.data()[1 * 16 + 4], 1);
  EXPECT_EQ(yuyv.data()[1 * 16 + 5], 2);
  EXPECT_EQ(yuyv.data()[1 * 16 + 7], 3);
}

TEST(FillTest, colours_by_format) {
  MemoryFrame bgra = Patterned(CF::BGRA32, {4, 2});
  {
    Frame::ReadWriteDataView view(bgra);
    FillFrame(view, Color(ColorRGB{10, 20, 30}));
  }
  // BGRA32 stores blue first, so the colour (10, 20, 30) reads back as 30, 20, 10. Starting from a
  // patterned frame instead of zeros shows that the alpha byte is preserved.
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(bgra.data()[4 * p], 30);
    EXPECT_EQ(bgra.data()[4 * p + 1], 20);
    EXPECT_EQ(bgra.data()[4 * p + 2], 10);
    EXPECT_EQ(bgra.data()[4 * p + 3], Pattern(3, p % 4, p / 4)) << "alpha left as it was";
  }
  MemoryFrame yfloat = Allocated(CF::YFloat32, {2, 2});
  Frame::ReadWriteDataView fview(yfloat);
  EXPECT_EQ(ErrorOf([&] { FillFrame(fview, Color(ColorRGB{1, 2, 3})); }), "FillFrame: not implemented for YFloat32 format");
  MemoryFrame grey = Allocated(CF::Grey, {3, 3});
  {
    Frame::ReadWriteDataView view(grey);
    FillFrame(view, Color(ColorRGB{255, 0, 0}), Rect{1, 1, 2, 2});
    // The corner lies inside the frame, but 2 + 2 = 4 passes the edge at 3.
    EXPECT_EQ(ErrorOf([&] { FillFrame(view, Color(ColorRGB{1, 2, 3}), Rect{2, 2, 2, 2}); }),
              "Unable to Fill subrect on Grey Data View: of size: (3x3) rect: (2, 2 2x2)");
  }
  // Pure red becomes grey through the luma weights: 0.299 * 255 = 76.2, stored as 76. Byte 4 is
  // the centre of the 3x3 frame, the first pixel of the filled rectangle, and byte 0 lies outside
  // it.
  EXPECT_EQ(grey.data()[4], 76);
  EXPECT_EQ(grey.data()[0], 0);
  MemoryFrame rgb = Allocated(CF::RGB24, {2, 2});
  Frame::ReadWriteDataView rview(rgb);
  EXPECT_EQ(ErrorOf([&] { FillFrame(rview, Color(ColorRGB{1, 2, 3}), Rect{0, 0, 3, 1}); }),
            "Unable to Fill Rect on (RGB) Frame: of size: (2x2) rect: (0, 0 3x1)");
  FillRgbFrame(rview, 7, 8, 9, Rect{1, 1, 1, 1});
  // The last pixel of a 2x2 RGB24 frame starts at byte 3 * 3 = 9, with red at 9 and blue at 11.
  EXPECT_EQ(rgb.data()[9], 7);
  EXPECT_EQ(rgb.data()[11], 9);
}

TEST(FillTest, blackout) {
  MemoryFrame i420 = Patterned(CF::YUV420, {4, 4});
  MemoryFrame rgb = Patterned(CF::RGB32, {2, 2});
  MemoryFrame grey = Patterned(CF::Grey, {2, 2});
  for (MemoryFrame* f : {&i420, &rgb, &grey}) {
    Frame::ReadWriteDataView view(*f);
    BlackoutFrame(view);
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(i420.data()[i], 0);
  // Neutral chroma is 128, not 0, which would tint the picture green. Bytes 16 to 23 are the two
  // 2x2 chroma planes.
  for (int i = 16; i < 24; ++i) EXPECT_EQ(i420.data()[i], 128);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(rgb.data()[4 * p], 0);
    EXPECT_EQ(rgb.data()[4 * p + 2], 0);
  }
  EXPECT_EQ(grey.data()[3], 0);
}

TEST(FlipTest, refusals_by_format_and_size) {
  MemoryFrame out;
  MemoryFrame odd_width = Patterned(CF::NV12, {5, 4});
  // A vertical flip moves rows whole, so an odd width matters only once the columns are mirrored.
  // Likewise an odd height is refused only where chroma is subsampled vertically, and the YUYV
  // frame of height 5 below passes.
  EXPECT_EQ(ErrorOf([&] { FlipFrame(out, odd_width, FlipMode::FlipVert); }), "no error");
  EXPECT_EQ(ErrorOf([&] { FlipFrame(out, odd_width, FlipMode::FlipHorz); }),
            "Cannot flip horisontally subsampled NV12 image with non-even width: (5x4)");
  MemoryFrame odd_height = Patterned(CF::YUV420, {4, 5});
  EXPECT_EQ(ErrorOf([&] { FlipFrame(out, odd_height, FlipMode::FlipHorzAndVert); }),
            "Cannot flip vertically subsampled YUV420 image with non-even height: (4x5)");
  MemoryFrame tall = Patterned(CF::YUYV, {4, 5});
  EXPECT_EQ(ErrorOf([&] { FlipFrame(out, tall, FlipMode::FlipVert); }), "no error");
  MemoryFrame floats = Allocated(CF::RGBFloat32, {2, 2});
  for (FlipMode mode : {FlipMode::FlipHorz, FlipMode::FlipVert, FlipMode::FlipHorzAndVert}) {
    try {
      FlipFrame(out, floats, mode);
      FAIL();
    } catch (const std::logic_error& e) {
      // `LogicErrorWithStackTrace` would also satisfy a handler for `std::logic_error`, so the
      // cast to the stack-trace base tells the two apart.
      EXPECT_EQ(dynamic_cast<const ErrorWithStackTrace*>(&e), nullptr) << "a plain logic error";
      EXPECT_STREQ(e.what(), "FlipFrame not imlemented for RGBFloat32 format");
    }
  }
  EXPECT_EQ(ToString(FlipMode::FlipHorzAndVert), "FlipHorzAndVert");
  // A value outside the enumeration is printed as its number.
  EXPECT_EQ(ToString(static_cast<FlipMode>(5)), "FlipMode(5)");
}

TEST(FlipTest, mirrors_and_a_second_flip_restores) {
  MemoryFrame grey = Patterned(CF::Grey, {3, 2});
  MemoryFrame once, twice;
  // One flip is compared with exact positions first, because the round trip below would also
  // succeed if flipping merely copied. In a row of three, column 0 receives column 2.
  FlipFrame(once, grey, FlipMode::FlipHorz);
  {
    Frame::ReadOnlyDataView view(once);
    EXPECT_EQ(MatrixViewFromGreyFrameView(view).at(0, 0), Pattern(0, 2, 0));
    EXPECT_EQ(MatrixViewFromGreyFrameView(view).at(1, 2), Pattern(0, 0, 1));
  }
  for (CF format : {CF::Grey, CF::RGB24, CF::BGR32, CF::ARGB32, CF::RGBA32, CF::NV12, CF::NV21, CF::YUV420, CF::YUV422,
                    CF::YUYV, CF::UYVY}) {
    for (FlipMode mode : {FlipMode::FlipHorz, FlipMode::FlipVert, FlipMode::FlipHorzAndVert}) {
      MemoryFrame in = Patterned(format, {6, 4});
      in.SetTimeCode(Timecode{77});
      // A fixed, early time lets the later comparison with `before` tell a new capture time from
      // one copied from the input. The time code, by contrast, must come through both flips
      // unchanged.
      in.SetCaptureTime(std::chrono::steady_clock::time_point(std::chrono::seconds(1)));
      auto before = std::chrono::steady_clock::now();
      // `once` and `twice` are reused for all formats, so each flip also has to give its output a
      // fresh format and size.
      FlipFrame(once, in, mode);
      FlipFrame(twice, once, mode);
      EXPECT_EQ(twice.time_code().count, 77);
      EXPECT_GE(twice.capture_time(), before) << "the time of the flip";
      Frame::ReadOnlyDataView a(in), b(twice);
      std::vector<Channel> channels;
      if (format == CF::Grey) {
        channels = {MatrixViewFromGreyFrameView};
      } else if (format == CF::RGB24 || format == CF::BGR32 || format == CF::ARGB32 || format == CF::RGBA32) {
        channels = {RMatrixViewFromFrameView, GMatrixViewFromFrameView, BMatrixViewFromFrameView};
      } else {
        channels = {YMatrixViewFromFrameView, UMatrixViewFromFrameView, VMatrixViewFromFrameView};
      }
      for (Channel channel : channels) {
        // Bounds come from the channel's own view, so subsampled chroma planes are compared over
        // their smaller size.
        auto ma = channel(a), mb = channel(b);
        for (int y = 0; y < ma.height; ++y) {
          for (int x = 0; x < ma.width; ++x) ASSERT_EQ(ma.at(y, x), mb.at(y, x)) << ToString(format) << " " << ToString(mode);
        }
      }
    }
  }
}

// Returns the bounding box of the luma samples that differ from the padding. Image samples equal
// to `pad_luma` along an edge would shrink the box, so the image needs a different luma there. A
// frame of nothing but padding gives a negative size: for 1280x720 the result is (1280, 720,
// -1280x-720).
Rect FindImage(const MemoryFrame& frame, std::uint8_t pad_luma) {
  Frame::ReadOnlyDataView view(frame);
  auto y = YMatrixViewFromFrameView(view);
  int left = y.width, top = y.height, right = -1, bottom = -1;
  for (int r = 0; r < y.height; ++r) {
    for (int c = 0; c < y.width; ++c) {
      if (y.at(r, c) == pad_luma) continue;
      left = std::min(left, c);
      top = std::min(top, r);
      right = std::max(right, c);
      bottom = std::max(bottom, r);
    }
  }
  return {left, top, right - left + 1, bottom - top + 1};
}

TEST(PadTest, to_a_target_resolution) {
  Color pad(ColorYUV{255, 128, 128});
  MemoryFrame in = Patterned(CF::NV12, {640, 480});
  // A flat 50 replaces the pattern so that no image sample can equal the padding luma of 255,
  // which would mislead `FindImage`.
  in.Fill(50);
  in.SetTimeCode(Timecode{3});
  MemoryFrame out;
  CopyPadToTargetResolution(out, in, {1280, 720}, pad);
  EXPECT_EQ(out.size(), (Size{1280, 720}));
  // The image is centred: (1280 - 640) / 2 = 320 and (720 - 480) / 2 = 120.
  EXPECT_EQ(FindImage(out, 255), (Rect{320, 120, 640, 480}));
  EXPECT_EQ(out.time_code().count, 3);
  // Two spare columns would centre as 1 and 1, but NV12 needs an even offset. The left and top
  // margins become 2, and nothing is left for the opposite sides.
  CopyPadToTargetResolution(out, in, {642, 482}, pad);
  EXPECT_EQ(FindImage(out, 255), (Rect{2, 2, 640, 480})) << "margins of 0 on the right and at the bottom";
  // The target is large enough, but its odd width does not fit the chroma grid.
  EXPECT_EQ(ErrorOf([&] { CopyPadToTargetResolution(out, in, {641, 480}, pad); }),
            "CopyPad: unable to pad frame to resolution (641x480) for color format NV12");
  EXPECT_EQ(ErrorOf([&] { CopyPadToTargetResolution(out, in, {639, 480}, pad); }),
            "CopyPadToTargetResolution: frame with size (640x480) cannot be padded to size (639x480)");
  MemoryFrame odd = Patterned(CF::YUYV, {5, 4});
  EXPECT_EQ(ErrorOf([&] { CopyPadToTargetResolution(out, odd, {8, 4}, pad); }),
            "CopyPad: unable to pad frame of size (5x4) for color format YUYV");
  MemoryFrame invalid;
  EXPECT_EQ(ErrorOf([&] { CopyPadToTargetResolution(out, invalid, {8, 4}, pad); }),
            "CopyPadToTargetResolution: got invalid frame");

  MemoryFrame floats = Allocated(CF::YFloat32, {3, 3});
  floats.data()[5] = 0x3F;
  // With equal sizes there is no margin to fill, so even a format that `FillFrame` refuses can be
  // copied. Growing to 5x5 needs the fill and fails with its error.
  CopyPadToTargetResolution(out, floats, {3, 3}, pad);
  EXPECT_EQ(out.data()[5], 0x3F);
  EXPECT_EQ(ErrorOf([&] { CopyPadToTargetResolution(out, floats, {5, 5}, pad); }),
            "FillFrame: not implemented for YFloat32 format");
}

TEST(PadTest, to_an_aspect_ratio) {
  Color pad(ColorRGB{0, 0, 0});
  MemoryFrame out;
  MemoryFrame grey = Allocated(CF::Grey, {640, 480});
  CopyPadToAspectRatio(out, grey, 16.0f / 9.0f, pad);
  // The target is wider than 4:3, so the height stays and the width becomes 480 * 16 / 9 = 853.3,
  // cut to 853. For NV12 below, the width has to be even and ends up as 854.
  EXPECT_EQ(out.size(), (Size{853, 480}));
  MemoryFrame nv12 = Allocated(CF::NV12, {640, 480});
  CopyPadToAspectRatio(out, nv12, 16.0f / 9.0f, pad);
  EXPECT_EQ(out.size(), (Size{854, 480}));
  CopyPadToAspectRatio(out, nv12, 1.0f, pad);
  // A ratio below 4:3 keeps the width and grows the height instead: 640 / 1 = 640 here, and 640 /
  // (2/3) = 960 for the YUYV frame.
  EXPECT_EQ(out.size(), (Size{640, 640}));
  MemoryFrame yuyv = Allocated(CF::YUYV, {640, 480});
  CopyPadToAspectRatio(out, yuyv, 2.0f / 3.0f, pad);
  EXPECT_EQ(out.size(), (Size{640, 960}));
  // Being positive is not enough, as 0.000005 is refused too. NaN needs care in any range check,
  // because every ordered comparison with it is false.
  for (float bad : {0.0f, -1.0f, 0.000005f, std::numeric_limits<float>::quiet_NaN()}) {
    std::string error = ErrorOf([&] { CopyPadToAspectRatio(out, grey, bad, pad); });
    // `rfind` with position 0 tests for a prefix, which leaves the printed form of each number
    // open. The exact text is checked below for -2.5 and NaN.
    EXPECT_EQ(error.rfind("CopyPadToAspectRatio: got invalid aspect ratio ", 0), 0u) << bad;
  }
  EXPECT_EQ(ErrorOf([&] { CopyPadToAspectRatio(out, grey, -2.5f, pad); }), "CopyPadToAspectRatio: got invalid aspect ratio -2.5");
  EXPECT_EQ(ErrorOf([&] { CopyPadToAspectRatio(out, grey, std::numeric_limits<float>::quiet_NaN(), pad); }),
            "CopyPadToAspectRatio: got invalid aspect ratio NaN");
}

}  // namespace
}  // namespace hvx::image
