// A reference-counted picture buffer as the capture code hands it over, shaped like the
// operating system's pixel buffers that the auto-framing stack wraps in frames: a four-character
// pixel-format code, size, bytes per row, planes, and a base address that is valid only between
// lock and unlock. The capture backends (the kernel's video devices, the device bus) provide the
// buffers; tests provide their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace hvx::platform {

// Lock flag: the holder only reads.
inline constexpr std::uint32_t pixel_buffer_lock_read_only = 0x1;

class pixel_buffer {
 public:
  pixel_buffer(const pixel_buffer&) = delete;
  pixel_buffer& operator=(const pixel_buffer&) = delete;

  // A new buffer holds one reference for its maker; the last release destroys it.
  void retain() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  long retain_count() const noexcept { return references_.load(std::memory_order_acquire); }

  // The pixel format as a big-endian four-character code (or one of the small plain numbers).
  virtual std::uint32_t pixel_format_type() const = 0;
  virtual std::size_t width() const = 0;
  virtual std::size_t height() const = 0;
  // 0 for a packed buffer.
  virtual std::size_t plane_count() const = 0;
  bool is_planar() const { return plane_count() > 0; }
  // Of the whole buffer (packed) and of one plane (planar).
  virtual std::size_t bytes_per_row() const = 0;
  virtual std::size_t bytes_per_row_of_plane(std::size_t plane) const = 0;
  // 0 on success, an error code otherwise; unlock takes the flags the lock was taken with.
  virtual int lock_base_address(std::uint32_t flags) = 0;
  virtual int unlock_base_address(std::uint32_t flags) = 0;
  virtual void* base_address() const = 0;
  virtual std::size_t data_size() const = 0;

 protected:
  pixel_buffer() = default;
  virtual ~pixel_buffer() = default;

 private:
  std::atomic<long> references_{1};
};

using pixel_buffer_ref = pixel_buffer*;

}  // namespace hvx::platform
