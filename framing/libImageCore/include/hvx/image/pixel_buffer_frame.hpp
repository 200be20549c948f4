// A frame over a picture buffer of the capture layer, without copying: mapping locks the buffer's
// base address, the last unmapping unlocks it. The frame holds one reference on the buffer.
#pragma once

#include "hvx/core/export.hpp"
#include "hvx/image/frame.hpp"
#include "platform/capture/pixel_buffer.hpp"

namespace hvx::image {

class HVX_API CVPixelBufferFrame : public Frame {
 public:
  using PixelBufferRef = platform::pixel_buffer_ref;

  // Throws RuntimeErrorWithStackTrace for a null buffer, a pixel format outside the code table
  // and a size of no pixels.
  CVPixelBufferFrame(PixelBufferRef buffer, TimePoint capture_time, Timecode time_code);
  CVPixelBufferFrame(PixelBufferRef buffer, TimePoint capture_time);
  explicit CVPixelBufferFrame(PixelBufferRef buffer);
  CVPixelBufferFrame(CVPixelBufferFrame&& other) noexcept;
  CVPixelBufferFrame& operator=(CVPixelBufferFrame&& other) noexcept;
  ~CVPixelBufferFrame() override;

  bool IsPixelBufferPlanar() const;
  // The buffer (no reference of the caller's own); refused while the frame is mapped.
  PixelBufferRef GetPixelBuffer() const;

 protected:
  void DoMapToMemory(MapMode mode) const override;
  std::span<std::uint8_t> DoMappedBuffer() const override;
  void DoUnmap() const override;

 private:
  PixelBufferRef buffer_ = nullptr;
  mutable std::uint8_t* mapped_address_ = nullptr;
  mutable std::size_t mapped_size_ = 0;
};

}  // namespace hvx::image
