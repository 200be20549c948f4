// Test and benchmark support: YUYV frames of a flat grey with a 240 x 240 patch of fixed texture
// (4 x 4 blocks of hashed lumas) whose corner may be placed anywhere, for keypoint tracking.
#pragma once

#include <chrono>
#include <cstdint>

#include "hvx/image/memory_frame.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::testing {

inline std::uint8_t TextureLuma(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x / 4) * 73856093u ^ static_cast<std::uint32_t>(y / 4) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return static_cast<std::uint8_t>(h >> 24);
}

inline image::MemoryFrame TexturedYuyvFrame(Size size, int x, int y, std::chrono::steady_clock::time_point time) {
  image::MemoryFrame frame;
  frame.Allocate(image::ColorFormat::YUYV, size);
  image::Frame::ReadWriteDataView view(frame);
  auto luma = image::YMatrixViewFromFrameView(view);
  for (int r = 0; r < size.height; ++r)
    for (int c = 0; c < size.width; ++c) {
      const int px = c - x, py = r - y;
      luma.at(r, c) = (px >= 0 && py >= 0 && px < 240 && py < 240) ? TextureLuma(px, py) : 100;
    }
  for (auto plane : {image::UMatrixViewFromFrameView(view), image::VMatrixViewFromFrameView(view)})
    for (int r = 0; r < plane.height; ++r)
      for (int c = 0; c < plane.width; ++c) plane.at(r, c) = 128;
  frame.SetCaptureTime(time);
  return frame;
}

}  // namespace hvx::testing
