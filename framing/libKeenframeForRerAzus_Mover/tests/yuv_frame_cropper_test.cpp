// The CPU cropper: each source format cut and scaled with nearest samples into its own format.
#include <gtest/gtest.h>

#include "hvx/image/plane_views.hpp"
#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/keen_frame/web_cam/mover.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using image::ColorFormat;

// Luma constant on 2 × 2 blocks, so that any nearest sample of a halving lands on the block's value.
std::uint8_t Luma(int x, int y) { return static_cast<std::uint8_t>(16 + ((x / 2) * 7 + (y / 2) * 13) % 220); }

// Chroma is a flat 128, which leaves luma alone to show where a pixel came from; the time code 777
// lets a test see that it was copied.
image::MemoryFrame Source(ColorFormat format, Size size) {
  image::MemoryFrame frame;
  frame.Allocate(format, size);
  image::Frame::ReadWriteDataView view(frame);
  auto y = image::YMatrixViewFromFrameView(view);
  for (int r = 0; r < y.height; ++r)
    for (int c = 0; c < y.width; ++c) y.at(r, c) = Luma(c, r);
  for (auto plane : {image::UMatrixViewFromFrameView(view), image::VMatrixViewFromFrameView(view)}) {
    for (int r = 0; r < plane.height; ++r)
      for (int c = 0; c < plane.width; ++c) plane.at(r, c) = 128;
  }
  frame.SetTimeCode(Timecode{777});
  return frame;
}

TEST(YuvFrameCropperTest, EverySupportedFormatIsCutAndHalvedIntoItself) {
  // Now() reads the manual clock while in_place lives, so the capture time can be compared
  // exactly.
  ManualClock clock;
  ScopedClock in_place(clock);
  CpuYuvFrameCropper cropper;
  // The order of the formats is compared as well.
  EXPECT_EQ(std::vector<ColorFormat>(cropper.SupportedColorFormats().begin(), cropper.SupportedColorFormats().end()),
            (std::vector<ColorFormat>{ColorFormat::YUYV, ColorFormat::UYVY, ColorFormat::YUV422, ColorFormat::NV12,
                                      ColorFormat::NV21, ColorFormat::YUV420}));
  const Rect crop{640, 0, 640, 360};
  // One cropper handles all formats in turn, so its inner buffers are reused between them.
  for (ColorFormat format : cropper.SupportedColorFormats()) {
    image::MemoryFrame source = Source(format, {1280, 720});
    image::MemoryFrame out;
    cropper.CropAndScale(out, source, {320, 180}, crop);
    EXPECT_EQ(out.color_format(), format);
    EXPECT_EQ(out.size(), (Size{320, 180}));
    EXPECT_EQ(out.capture_time(), clock.Now());
    EXPECT_EQ(out.time_code(), Timecode{777});
    image::Frame::ReadOnlyDataView view(out);
    auto y = image::YMatrixViewFromFrameView(view);
    // Mismatches are counted, giving one message per format instead of up to 57600. Output row 1,
    // column 3 stands for source x 646, y 2, where Luma is 16 + (323 × 7 + 13) % 220 = 90; a
    // sample at x 647 or y 3 lies in the same block.
    int wrong = 0;
    for (int r = 0; r < 180; ++r)
      for (int c = 0; c < 320; ++c) wrong += y.at(r, c) != Luma(crop.x + 2 * c, crop.y + 2 * r);
    EXPECT_EQ(wrong, 0) << image::ToString(format);
  }
}

TEST(YuvFrameCropperTest, AnRgbSourceIsRefused) {
  CpuYuvFrameCropper cropper;
  image::MemoryFrame rgb;
  rgb.Allocate(ColorFormat::BGRA32, {64, 64});
  image::MemoryFrame out;
  // The format alone causes the refusal, as the crop covers exactly the 64 × 64 source, and the
  // message names that format.
  EXPECT_EQ(hvx::testing::ErrorOf<std::logic_error>([&] { cropper.CropAndScale(out, rgb, {32, 32}, {0, 0, 64, 64}); }),
            "CpuYuvFrameCropper: Unsupported color format: BGRA32");
  EXPECT_FALSE(cropper.IsColorFormatSupported(ColorFormat::Grey));
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
