// The picture buffer both capture backends hand out: one captured picture over memory the
// backend owns (an mmap'd kernel buffer) or the buffer owns (bytes from the device bus). Its
// last release runs the backend's requeue action.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/capture/pixel_buffer.hpp"

namespace hvx::platform::capture {

class frame_buffer final : public pixel_buffer {
 public:
  struct layout {
    std::uint32_t pixel_format_type = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t plane_count = 0;                 // 0: packed
    std::array<std::size_t, 2> plane_rows{};     // bytes per row of each plane (of the buffer when packed)
  };

  // Over memory somebody else keeps alive until `on_last_release` has run.
  static pixel_buffer_ref over(const layout& shape, std::uint8_t* data, std::size_t size,
                               std::function<void()> on_last_release);
  // Owning the bytes.
  static pixel_buffer_ref owning(const layout& shape, std::vector<std::uint8_t> bytes,
                                 std::function<void()> on_last_release);

  std::uint32_t pixel_format_type() const override { return shape_.pixel_format_type; }
  std::size_t width() const override { return shape_.width; }
  std::size_t height() const override { return shape_.height; }
  std::size_t plane_count() const override { return shape_.plane_count; }
  std::size_t bytes_per_row() const override { return shape_.plane_rows[0]; }
  std::size_t bytes_per_row_of_plane(std::size_t plane) const override {
    return plane < shape_.plane_rows.size() && plane < shape_.plane_count ? shape_.plane_rows[plane] : 0;
  }
  int lock_base_address(std::uint32_t flags) override;
  int unlock_base_address(std::uint32_t flags) override;
  void* base_address() const override { return locks_.load() > 0 ? data_ : nullptr; }
  std::size_t data_size() const override { return size_; }

 private:
  frame_buffer(const layout& shape, std::uint8_t* data, std::size_t size, std::vector<std::uint8_t> owned,
               std::function<void()> on_last_release);
  ~frame_buffer() override;

  layout shape_;
  std::vector<std::uint8_t> owned_;
  std::uint8_t* data_;
  std::size_t size_;
  std::function<void()> on_last_release_;
  std::atomic<int> locks_{0};
};

// The layout of a picture of a V4L2 format: packed formats one plane of `bytes_per_line` rows;
// NV12 two planes (luma, then interleaved chroma) of the same row length.
frame_buffer::layout layout_of(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height,
                               std::uint32_t bytes_per_line);

// The fewest bytes a raw picture of a V4L2 format fills: every row whole but the last, which
// needs only its pixels (rows of `bytes_per_line`, or of the pixels alone when that is 0). 0 for
// a compressed format (MJPG), whose pictures differ in size. A shorter picture is no picture of
// the format: the backends drop it and give its buffer back.
std::size_t minimum_picture_bytes(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t bytes_per_line);

}  // namespace hvx::platform::capture
