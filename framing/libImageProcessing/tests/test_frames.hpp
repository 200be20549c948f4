// Test support: frames filled with a recognisable pattern through their plane views, and reading
// samples back.
#pragma once

#include "hvx/image/memory_frame.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::image::testing {

// Every channel sample gets a value from its position, so that copies and flips can be checked
// sample by sample.
inline std::uint8_t Pattern(int plane, int x, int y) { return static_cast<std::uint8_t>(plane * 71 + x * 7 + y * 13); }

inline MemoryFrame Patterned(ColorFormat format, Size size, std::uint32_t line = 0) {
  MemoryFrame frame;
  frame.Allocate(format, size, line);
  frame.Fill(0xEE);
  Frame::ReadWriteDataView view(frame);
  auto fill = [](const MatrixView<std::uint8_t>& m, int plane) {
    for (int y = 0; y < m.height; ++y) {
      for (int x = 0; x < m.width; ++x) m.at(y, x) = Pattern(plane, x, y);
    }
  };
  bool yuv = format == ColorFormat::NV12 || format == ColorFormat::NV21 || format == ColorFormat::YUV420 ||
             format == ColorFormat::YUV422 || format == ColorFormat::YUYV || format == ColorFormat::UYVY;
  if (yuv) {
    fill(YMatrixViewFromFrameView(view), 0);
    fill(UMatrixViewFromFrameView(view), 1);
    fill(VMatrixViewFromFrameView(view), 2);
  } else if (format == ColorFormat::Grey) {
    fill(MatrixViewFromGreyFrameView(view), 0);
  } else {
    fill(RMatrixViewFromFrameView(view), 0);
    fill(GMatrixViewFromFrameView(view), 1);
    fill(BMatrixViewFromFrameView(view), 2);
    if (format == ColorFormat::ARGB32 || format == ColorFormat::BGRA32 || format == ColorFormat::RGBA32 ||
        format == ColorFormat::ABGR32) {
      fill(AMatrixViewFromFrameView(view), 3);
    }
  }
  return frame;
}

}  // namespace hvx::image::testing
