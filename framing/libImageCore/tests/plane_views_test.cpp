// Plane and channel views, subframes and frames assembled from planes.
#include <gtest/gtest.h>

#include <numeric>

#include "hvx/testing/test_helpers.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::image {
namespace {

using hvx::testing::ErrorOf;

using CF = ColorFormat;
using Clock = std::chrono::steady_clock;

// A line of 0 leaves the choice to Allocate; the expectations below then show tight lines, with
// the width rounded up to even for YUYV and UYVY: 5 pixels give 12 bytes.
MemoryFrame Allocated(CF format, Size size, std::uint32_t line = 0) {
  MemoryFrame frame;
  frame.Allocate(format, size, line);
  return frame;
}

// Byte distance from the start of the frame's data. The cast brings float and byte views to one
// unit.
template <typename View>
std::ptrdiff_t Offset(const View& view, const MemoryFrame& frame) {
  return reinterpret_cast<const std::uint8_t*>(view.data) - frame.data();
}

// offset, stride and step are in bytes, width and height in samples; stride leads to the next row,
// step to the next sample of the same channel.
struct Expected {
  std::ptrdiff_t offset;
  std::int32_t stride, width, height, step;
};

template <typename View>
void ExpectView(const View& view, const MemoryFrame& frame, Expected e, const char* what) {
  EXPECT_EQ(Offset(view, frame), e.offset) << what;
  EXPECT_EQ(view.stride, e.stride) << what;
  EXPECT_EQ(view.width, e.width) << what;
  EXPECT_EQ(view.height, e.height) << what;
  EXPECT_EQ(view.step, e.step) << what;
}

TEST(PlaneViewsTest, views_need_a_mapping_but_memory_frame_views_do_not) {
  MemoryFrame frame = Allocated(CF::NV12, {4, 4});
  EXPECT_NO_THROW(YViewFromMemoryFrame(frame));
  Frame::ReadOnlyDataView view(frame);
  // Takes the mapping away from under a live view, which must then refuse access.
  frame.Unmap();
  EXPECT_EQ(ErrorOf([&] { YMatrixViewFromFrameView(view); }), "Frame is not mapped to get its buffer");
  // Maps again so that the view's destructor finds the mapping it is going to undo.
  frame.MapToMemory(Frame::MapMode::ReadOnly);
}

TEST(PlaneViewsTest, yuv_planes_where_the_layout_puts_them) {
  // Interleaved chroma starts after 640 * 480 luma bytes and keeps the full line of 640; U and V
  // lie one byte apart and step by 2. NV21 swaps the two.
  MemoryFrame nv12 = Allocated(CF::NV12, {640, 480});
  ExpectView(UViewFromMemoryFrame(nv12), nv12, {640 * 480, 640, 320, 240, 2}, "NV12 U");
  ExpectView(VViewFromMemoryFrame(nv12), nv12, {640 * 480 + 1, 640, 320, 240, 2}, "NV12 V");
  ExpectView(YViewFromMemoryFrame(nv12), nv12, {0, 640, 640, 480, 1}, "NV12 Y");
  ExpectView(MatrixViewFromGreyMemoryFrame(nv12), nv12, {0, 640, 640, 480, 1}, "NV12 grey");
  MemoryFrame nv21 = Allocated(CF::NV21, {640, 480});
  ExpectView(UViewFromMemoryFrame(nv21), nv21, {640 * 480 + 1, 640, 320, 240, 2}, "NV21 U");
  ExpectView(VViewFromMemoryFrame(nv21), nv21, {640 * 480, 640, 320, 240, 2}, "NV21 V");
  // Odd sizes round the chroma up: 641x481 gives 321x241. The line of 642 halves to 321, so U
  // starts at 642 * 481 = 308802 and V 321 * 241 = 77361 bytes later.
  MemoryFrame i420 = Allocated(CF::YUV420, {641, 481}, 642);
  ExpectView(UViewFromMemoryFrame(i420), i420, {642 * 481, 321, 321, 241, 1}, "YUV420 U");
  ExpectView(VViewFromMemoryFrame(i420), i420, {642 * 481 + 321 * 241, 321, 321, 241, 1}, "YUV420 V");
  // 4:2:2 keeps every chroma row, so three rows of 3 bytes lie between U at 18 and V at 27.
  MemoryFrame i422 = Allocated(CF::YUV422, {6, 3});
  ExpectView(UViewFromMemoryFrame(i422), i422, {18, 3, 3, 3, 1}, "YUV422 U");
  ExpectView(VViewFromMemoryFrame(i422), i422, {18 + 9, 3, 3, 3, 1}, "YUV422 V");
  // Four bytes, U Y V Y, carry two pixels: luma steps by 2 and chroma by 4. Five pixels need three
  // such groups, hence 12 bytes a line and a chroma width of 3.
  MemoryFrame uyvy = Allocated(CF::UYVY, {5, 2});
  ExpectView(YViewFromMemoryFrame(uyvy), uyvy, {1, 12, 5, 2, 2}, "UYVY Y");
  ExpectView(UViewFromMemoryFrame(uyvy), uyvy, {0, 12, 3, 2, 4}, "UYVY U");
  ExpectView(VViewFromMemoryFrame(uyvy), uyvy, {2, 12, 3, 2, 4}, "UYVY V");
  MemoryFrame yuyv = Allocated(CF::YUYV, {5, 2});
  ExpectView(YViewFromMemoryFrame(yuyv), yuyv, {0, 12, 5, 2, 2}, "YUYV Y");
  ExpectView(UViewFromMemoryFrame(yuyv), yuyv, {1, 12, 3, 2, 4}, "YUYV U");
  ExpectView(VViewFromMemoryFrame(yuyv), yuyv, {3, 12, 3, 2, 4}, "YUYV V");
  MemoryFrame grey = Allocated(CF::Grey, {3, 3});
  ExpectView(YViewFromMemoryFrame(grey), grey, {0, 3, 3, 3, 1}, "Grey Y");
  MemoryFrame yfloat = Allocated(CF::YFloat32, {3, 2});
  ExpectView(YFloat32ViewFromMemoryFrame(yfloat), yfloat, {0, 12, 3, 2, 4}, "YFloat32");
}

TEST(PlaneViewsTest, rgb_channels_read_the_bytes_of_their_format) {
  // Bytes of one pixel and the R, G, B, A they carry (-1: no channel).
  struct Case {
    CF format;
    std::vector<std::uint8_t> pixel;
    int r, g, b, a;
  };
  const Case cases[] = {
      {CF::RGB24, {10, 20, 30}, 10, 20, 30, -1},         {CF::BGR24, {30, 20, 10}, 10, 20, 30, -1},
      {CF::RGB32, {10, 20, 30, 99}, 10, 20, 30, -1},     {CF::BGR32, {30, 20, 10, 99}, 10, 20, 30, -1},
      {CF::ARGB32, {40, 10, 20, 30}, 10, 20, 30, 40},    {CF::BGRA32, {30, 20, 10, 40}, 10, 20, 30, 40},
      {CF::RGBA32, {10, 20, 30, 40}, 10, 20, 30, 40},    {CF::ABGR32, {40, 30, 20, 10}, 10, 20, 30, 40},
  };
  for (const Case& c : cases) {
    MemoryFrame frame = Allocated(c.format, {2, 1});
    // Only the second pixel is filled, so a view with a wrong step or channel offset does not find
    // its value.
    std::copy(c.pixel.begin(), c.pixel.end(), frame.data() + c.pixel.size());  // the second pixel
    Frame::ReadOnlyDataView view(frame);
    std::string name = ToString(c.format);
    EXPECT_EQ(RMatrixViewFromFrameView(view).at(0, 1), c.r) << name;
    EXPECT_EQ(GMatrixViewFromFrameView(view).at(0, 1), c.g) << name;
    EXPECT_EQ(BMatrixViewFromFrameView(view).at(0, 1), c.b) << name;
    EXPECT_EQ(RMatrixViewFromFrameView(view).step, static_cast<int>(c.pixel.size())) << name;
    if (c.a < 0) {
      EXPECT_EQ(ErrorOf([&] { AMatrixViewFromFrameView(view); }), "Color Format " + name + " doesn't have uint8_t A channel");
    } else {
      EXPECT_EQ(AMatrixViewFromFrameView(view).at(0, 1), c.a) << name;
    }
  }
}

TEST(PlaneViewsTest, formats_without_the_channel_or_with_an_odd_chroma_line) {
  MemoryFrame grey = Allocated(CF::Grey, {4, 4});
  EXPECT_EQ(ErrorOf([&] { UViewFromMemoryFrame(grey); }), "Color Format Grey doesn't have uint8_t U channel");
  EXPECT_EQ(ErrorOf([&] { RViewFromMemoryFrame(grey); }), "Color Format Grey doesn't have uint8_t R channel");
  MemoryFrame rgbf = Allocated(CF::RGBFloat32, {4, 4});
  EXPECT_EQ(ErrorOf([&] { GViewFromMemoryFrame(rgbf); }), "Color Format RGBFloat32 doesn't have uint8_t G channel");
  EXPECT_EQ(ErrorOf([&] { YViewFromMemoryFrame(rgbf); }), "Color Format RGBFloat32 doesn't have uint8_t Y channel");
  MemoryFrame rgb = Allocated(CF::RGB24, {4, 4});
  EXPECT_EQ(ErrorOf([&] { VViewFromMemoryFrame(rgb); }), "Color Format RGB24 doesn't have uint8_t V channel");
  std::vector<std::uint8_t> bytes(64);
  // Planar chroma lines are half the luma line, and 5 bytes cannot be halved. The 64 bytes are
  // more than the picture needs, so it is the line that is refused.
  EXPECT_EQ(ErrorOf([&] { details::UViewFromFrameData(bytes.data(), bytes.size(), CF::YUV420, {4, 2}, 5); }),
            "Y channel stride has to be dividable by 2 for color format YUV420");
  EXPECT_EQ(ErrorOf([&] { details::BViewFromFrameData(bytes.data(), bytes.size(), CF::Jpeg, {4, 2}, 5); }),
            "Color Format Jpeg doesn't have uint8_t B channel");
}

TEST(PlaneViewsTest, writable_views_write_through) {
  MemoryFrame frame = Allocated(CF::YUV420, {4, 2});
  {
    Frame::ReadWriteDataView view(frame);
    auto v = VMatrixViewFromFrameView(view);
    v.at(0, 1) = 0xAB;
  }
  // 8 luma bytes, 2 bytes of U, then the second V sample: byte 11.
  EXPECT_EQ(frame.data()[8 + 2 + 1], 0xAB);
  const MemoryFrame& constant = frame;
  EXPECT_EQ(VViewFromMemoryFrame(constant).at(0, 1), 0xAB);
}

TEST(SubframeTest, rectangles_of_packed_frames_share_the_bytes) {
  MemoryFrame yuyv = Allocated(CF::YUYV, {100, 100});
  auto start = Clock::now();
  yuyv.SetCaptureTime(start);
  yuyv.SetTimeCode(Timecode{9});
  // x 2, y 4: four lines of 200 bytes plus two pixels of 2 bytes put the start at byte 804.
  // Nothing is copied; the line stays 200, so stepping down a row skips the pixels outside the
  // rectangle.
  ThinMemoryFrame sub = Subframe(yuyv, Rect{2, 4, 10, 10});
  Frame::ReadOnlyDataView view(sub);
  EXPECT_EQ(view.buffer().data() - yuyv.data(), 4 * 200 + 4);
  EXPECT_EQ(view.buffer().size(), yuyv.used_size() - (4 * 200 + 4));
  EXPECT_EQ(sub.size(), (Size{10, 10}));
  EXPECT_EQ(sub.bytes_per_line(), 200u);
  EXPECT_EQ(sub.capture_time(), start);
  EXPECT_EQ(sub.time_code().count, 9);
  // A pair of YUYV pixels shares one U and one V, so x must be even; the remaining refusals check
  // 92 + 10 > 100, a negative x and a width of 0.
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { Subframe(yuyv, Rect{1, 0, 10, 10}); }),
            "Cannot take a (1, 0 10x10) subframe of a YUYV Frame");
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { Subframe(yuyv, Rect{92, 0, 10, 10}); }),
            "Cannot take a (92, 0 10x10) subframe of a Frame with size: (100x100)");
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { Subframe(yuyv, Rect{-2, 0, 10, 10}); }),
            "Cannot take a (-2, 0 10x10) subframe of a Frame with size: (100x100)");
  EXPECT_EQ(ErrorOf([&] { Subframe(yuyv, Rect{2, 2, 0, 10}); }), "ThinMemoryFrame: Invalid frame size: (0x10)");
  MemoryFrame nv12 = Allocated(CF::NV12, {10, 10});
  // A subframe has one start address and one line, which cannot describe a luma and a chroma plane
  // at once.
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { Subframe(nv12, Rect{0, 0, 2, 2}); }),
            "Cannot take a subframe of a NV12 Frame");
  MemoryFrame rgb = Allocated(CF::RGB24, {10, 10});
  // RGB24 allows an odd x. The rectangle touches the right and lower edges, 3 + 7 and 1 + 9 both
  // being 10, and starts at 1 * 30 + 3 * 3 = byte 39.
  ThinMemoryFrame odd = Subframe(rgb, Rect{3, 1, 7, 9});
  EXPECT_EQ(Frame::ReadOnlyDataView(odd).buffer().data() - rgb.data(), 30 + 9);
}

TEST(SubframeTest, a_subframe_is_writable_only_through_a_writable_parent) {
  MemoryFrame frame = Allocated(CF::Grey, {8, 8});
  {
    Frame::ReadOnlyDataView parent(frame);
    // The subframe takes over the access of its parent view, so a read-only parent cannot be
    // bypassed through a writable view of the part.
    ThinMemoryFrame sub = Subframe(parent, Rect{0, 0, 4, 4});
    EXPECT_TRUE(sub.read_only());
    EXPECT_EQ(ErrorOf([&] { Frame::ReadWriteDataView writing(sub); }),
              "ThinMemoryFrame: Cannot map frame constructed from ReadOnly data in Write mode");
  }
  Frame::ReadWriteDataView parent(frame);
  ThinMemoryFrame sub = Subframe(parent, Rect{4, 4, 4, 4});
  Frame::ReadWriteDataView writing(sub);
  // Pixel (0, 0) of the part is (4, 4) of the frame: byte 4 * 8 + 4 = 36.
  MatrixViewFromGreyFrameView(writing).at(0, 0) = 77;
  EXPECT_EQ(frame.data()[4 * 8 + 4], 77);
}

TEST(MultiplaneTest, planes_are_copied_into_the_frame_layout) {
  std::vector<std::uint8_t> y(16), u(4), v(4);
  std::iota(y.begin(), y.end(), 0);
  std::iota(u.begin(), u.end(), 100);
  std::iota(v.begin(), v.end(), 200);
  // Each plane gives data, size, bytes skipped after a sample and bytes per line. A skip of 0
  // means adjacent samples, reported as stride 1 in the messages.
  const PlaneData planes[] = {{y.data(), y.size(), 0, 4}, {u.data(), u.size(), 0, 2}, {v.data(), v.size(), 0, 2}};
  MemoryFrame frame;
  auto when = Clock::now();
  MultiplaneDataToFrame(frame, planes, CF::YUV420, {4, 4}, when, Timecode{3});
  EXPECT_EQ(frame.used_size(), 24u);
  std::vector<std::uint8_t> expected = y;
  expected.insert(expected.end(), u.begin(), u.end());
  expected.insert(expected.end(), v.begin(), v.end());
  EXPECT_EQ(std::vector<std::uint8_t>(frame.data(), frame.data() + 24), expected);
  EXPECT_EQ(frame.capture_time(), when);
  EXPECT_EQ(frame.time_code().count, 3);
  EXPECT_EQ(frame.map_count(), 0);
  MultiplaneDataToFrame(frame, planes, CF::YUV420, {4, 4}, when);
  EXPECT_EQ(frame.time_code(), Timecode::FromSteadyClock(when));

  EXPECT_EQ(ErrorOf([&] { MultiplaneDataToFrame(frame, std::span(planes, 2), CF::YUV420, {4, 4}, when); }),
            "Expected exactly 3 plane(s) for color format YUV420, got 2");
  EXPECT_EQ(ErrorOf([&] { MultiplaneDataToFrame(frame, planes, CF::NV12, {4, 4}, when); }),
            "Conversion from multiplane data to Frame for color format NV12 is not supported yet");
  // Grey takes one plane and gets three here; the width of 0 is what is reported, so the
  // resolution is checked ahead of the plane count.
  EXPECT_EQ(ErrorOf([&] { MultiplaneDataToFrame(frame, planes, CF::Grey, {0, 4}, when); }),
            "Invalid multiplane data resolution");
  EXPECT_EQ(frame.map_count(), 0) << "unmapped after a failure too";
}

TEST(MultiplaneTest, interleaved_and_padded_planes) {
  // Every second byte, three samples a row, rows 8 bytes apart: (rows - 1) * 8 + 5 bytes.
  std::vector<std::uint8_t> source = {1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 5, 0, 6};
  MemoryFrame frame;
  // A skip of 1 gives stride 2. Three samples span 2 * 2 + 1 = 5 bytes and the second row begins
  // at byte 8, so 13 bytes suffice; padding after the last row is not required.
  PlaneData plane{source.data(), 13, 1, 8};
  MultiplaneDataToFrame(frame, std::span(&plane, 1), CF::Grey, {3, 2}, Clock::now());
  EXPECT_EQ(std::vector<std::uint8_t>(frame.data(), frame.data() + 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  plane.size = 12;
  EXPECT_EQ(ErrorOf([&] { MultiplaneDataToFrame(frame, std::span(&plane, 1), CF::Grey, {3, 2}, Clock::now()); }),
            "Plane data size is 12 bytes, but expected 13 for resolution (3x2), bytes_per_line 8 and stride 2");
  PlaneData padded{source.data(), 11, 0, 8};
  MultiplaneDataToFrame(frame, std::span(&padded, 1), CF::Grey, {3, 2}, Clock::now());
  EXPECT_EQ(std::vector<std::uint8_t>(frame.data(), frame.data() + 6), (std::vector<std::uint8_t>{1, 0, 2, 4, 0, 5}));
}

TEST(MultiplaneTest, odd_sizes_fill_every_chroma_sample_the_views_read) {
  // 5x3 YUV420: chroma 3x2, the V plane after two U rows, chroma lines of 3 bytes.
  std::vector<std::uint8_t> y(15, 16), u = {1, 2, 3, 4, 5, 6}, v = {7, 8, 9, 10, 11, 12};
  const PlaneData planes[] = {{y.data(), y.size(), 0, 5}, {u.data(), u.size(), 0, 3}, {v.data(), v.size(), 0, 3}};
  MemoryFrame frame;
  MultiplaneDataToFrame(frame, planes, CF::YUV420, {5, 3}, Clock::now());
  auto uview = UViewFromMemoryFrame(frame);
  auto vview = VViewFromMemoryFrame(frame);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(uview.at(r, c), u[r * 3 + c]);
      EXPECT_EQ(vview.at(r, c), v[r * 3 + c]);
    }
  }
  // A chroma plane one byte short is refused instead of read past its end.
  const PlaneData short_v[] = {planes[0], planes[1], {v.data(), 5, 0, 3}};
  EXPECT_EQ(ErrorOf([&] { MultiplaneDataToFrame(frame, short_v, CF::YUV420, {5, 3}, Clock::now()); }),
            "Plane data size is 5 bytes, but expected 6 for resolution (3x2), bytes_per_line 3 and stride 1");
  const PlaneData i422[] = {planes[0], {u.data(), 6, 0, 2}, {v.data(), 6, 0, 2}};
  EXPECT_EQ(ErrorOf([&] { MultiplaneDataToFrame(frame, i422, CF::YUV422, {5, 3}, Clock::now()); }),
            "Plane data size is 6 bytes, but expected 7 for resolution (3x3), bytes_per_line 2 and stride 1");
}

TEST(MultiplaneTest, a_plane_size_that_overflows_32_bits_is_refused) {
  // 65537 rows 65536 bytes apart need 2^32 + 1 bytes, which wraps to 1 in 32 bits.
  std::int32_t saved = MaxFrameDimension;
  // The limit is shared by the whole program. ErrorOf turns the exception into text, so the line
  // that restores it is reached before anything is compared.
  MaxFrameDimension = 65537;
  // Two bytes exceed the wrapped need of 1, so 32-bit arithmetic would accept the plane and read
  // far past it.
  std::uint8_t two[2] = {1, 2};
  PlaneData plane{two, 2, 0, 65536};
  MemoryFrame frame;
  std::string error = ErrorOf([&] { MultiplaneDataToFrame(frame, std::span(&plane, 1), CF::Grey, {1, 65537}, Clock::now()); });
  MaxFrameDimension = saved;
  EXPECT_EQ(error, "Plane data size is 2 bytes, but expected 4294967297 for resolution (1x65537), bytes_per_line 65536 "
                   "and stride 1");
}

TEST(MultiplaneTest, a_jpeg_plane_is_stored_whole) {
  std::vector<std::uint8_t> stream(1000, 0x5A);
  PlaneData plane{stream.data(), stream.size(), 0, 0};
  MemoryFrame frame;
  // A JPEG's size in pixels says nothing about its bytes, so line and skip are 0 and the length of
  // the stream becomes the used size.
  MultiplaneDataToFrame(frame, std::span(&plane, 1), CF::Jpeg, {640, 480}, Clock::now(), Timecode{8});
  EXPECT_EQ(frame.color_format(), CF::Jpeg);
  EXPECT_EQ(frame.used_size(), 1000u);
  EXPECT_EQ(frame.time_code().count, 8);
}

}  // namespace
}  // namespace hvx::image
