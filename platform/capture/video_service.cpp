// What both capture backends share: the backend choice, format codes and the picture buffer.
#include <algorithm>
#include <mutex>

#include "frame_buffer.hpp"
#include "platform/capture/video_device.hpp"

namespace hvx::platform::capture {
namespace {

// Turns four-character codes into text and platform pixel format types, sizes pictures, and wraps
// their bytes in counted-lock buffers. Codes read by fourcc_text hold their first character in the
// lowest byte, while the pixel format types built here hold it in the highest. A buffer either
// points at the caller's memory or keeps its own bytes, and both kinds go through one constructor
// and end in the same release callback.
constexpr std::uint32_t big_endian_code(const char (&c)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}

// The result of unlocking a buffer that is not locked.
constexpr int not_locked = -1;

}  // namespace

std::string fourcc_text(std::uint32_t fourcc) {
  std::string text(4, ' ');
  // Lowest byte first: 0x56595559 gives "YUYV".
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
  return text;
}

std::optional<std::uint32_t> fourcc_from_text(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  return make_fourcc(text[0], text[1], text[2], text[3]);
}

std::uint32_t pixel_format_type_of(std::uint32_t fourcc) {
  switch (fourcc) {
    case fourcc_yuyv: return big_endian_code("yuvs");
    case fourcc_uyvy: return big_endian_code("2vuy");
    case fourcc_nv12: return big_endian_code("420v");
    case fourcc_mjpg: return big_endian_code("dmb1");
    default: return 0;
  }
}

frame_buffer::layout layout_of(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height,
                               std::uint32_t bytes_per_line) {
  frame_buffer::layout shape;
  shape.pixel_format_type = pixel_format_type_of(fourcc);
  shape.width = width;
  shape.height = height;
  shape.plane_rows = {bytes_per_line, 0};
  // Both planes share one stride, since a chroma row holds two bytes for every two pixels and so
  // is as long as a luma row.
  if (fourcc == fourcc_nv12) {
    shape.plane_count = 2;
    shape.plane_rows = {bytes_per_line, bytes_per_line};
  }
  return shape;
}

std::size_t minimum_picture_bytes(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t bytes_per_line) {
  if (width == 0 || height == 0) return 0;
  std::uint64_t pixels = 0;  // the bytes of one row's pixels
  std::uint64_t rows = height;
  if (fourcc == fourcc_yuyv || fourcc == fourcc_uyvy) {
    pixels = 2ULL * width;
  } else if (fourcc == fourcc_nv12) {
    // The luma rows, then one row of interleaved chroma for every two of them.
    pixels = width;
    // An odd height rounds up: 5 luma rows need 3 chroma rows, 8 in all.
    rows = height + (height + 1ULL) / 2;
  } else {
    return 0;
  }
  const std::uint64_t line = std::max<std::uint64_t>(bytes_per_line, pixels);
  // The last row needs no padding after its pixels: NV12 of 640 x 480 at 704 bytes a line takes
  // 704 * 719 + 640 = 506816 bytes.
  return static_cast<std::size_t>(line * (rows - 1) + pixels);
}

pixel_buffer_ref frame_buffer::over(const layout& shape, std::uint8_t* data, std::size_t size,
                                    std::function<void()> on_last_release) {
  return new frame_buffer(shape, data, size, {}, std::move(on_last_release));
}

pixel_buffer_ref frame_buffer::owning(const layout& shape, std::vector<std::uint8_t> bytes,
                                      std::function<void()> on_last_release) {
  // Read before the move, because argument evaluation order is unspecified and a moved-from vector
  // may report 0.
  std::size_t size = bytes.size();
  return new frame_buffer(shape, nullptr, size, std::move(bytes), std::move(on_last_release));
}

frame_buffer::frame_buffer(const layout& shape, std::uint8_t* data, std::size_t size, std::vector<std::uint8_t> owned,
                           std::function<void()> on_last_release)
    : shape_(shape), owned_(std::move(owned)), data_(data ? data : owned_.data()), size_(size),
      on_last_release_(std::move(on_last_release)) {}

frame_buffer::~frame_buffer() {
  // Runs before the members are destroyed, so owned bytes still exist during the callback; an
  // exception leaving it would end the program.
  if (on_last_release_) on_last_release_();
}

int frame_buffer::lock_base_address(std::uint32_t) {
  locks_.fetch_add(1);
  return 0;
}

int frame_buffer::unlock_base_address(std::uint32_t) {
  int held = locks_.load();
  // A failed exchange reloads held, so the test against zero is repeated and the count can't go
  // negative. After a success held keeps the old count, which is why above zero means unlocked.
  while (held > 0 && !locks_.compare_exchange_weak(held, held - 1)) {
  }
  return held > 0 ? 0 : not_locked;
}

std::shared_ptr<video_service> shared_video_service() {
  static std::once_flag once;
  static std::shared_ptr<video_service> service;
  // Concurrent first callers wait for one creation; if it throws, the next call tries again.
  std::call_once(once, [] {
    service = chosen_device_backend() == device_backend::bus ? make_bus_video_service(nullptr)
                                                             : make_native_video_service();
  });
  return service;
}

}  // namespace hvx::platform::capture
