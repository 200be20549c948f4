// Frames over picture buffers of the capture layer.
#include "hvx/image/pixel_buffer_frame.hpp"

#include <algorithm>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"

namespace hvx::image {
namespace {

// Locking and unlocking both take their flags from here, since a pixel buffer must be unlocked
// with the flags it was locked with.
std::uint32_t LockFlags(Frame::MapMode mode) {
  return mode == Frame::MapMode::ReadOnly ? platform::pixel_buffer_lock_read_only : 0;
}

// The fewest bytes a picture of the layout fills: every row whole but the last, which needs only
// its pixels; 0 for Jpeg, whose pictures differ in size.
std::uint64_t LayoutBytes(ColorFormat format, const Size& size, std::uint32_t bytes_per_line) {
  const std::uint64_t pixels = Frame::MinimumBytesPerLine(format, size.width);
  // A zero makes the constructor's length check pass for a buffer of whatever size, as there is
  // nothing to compare with.
  if (format == ColorFormat::Jpeg || pixels == 0) return 0;
  // A reported row length below the pixels' own bytes is raised to them, so the result never falls
  // short of the pixels.
  const std::uint64_t line = std::max<std::uint64_t>(bytes_per_line, pixels);
  std::uint64_t rows = static_cast<std::uint64_t>(size.height);
  // The interleaved chroma rows follow the luma rows, half as many and rounded up: 5 luma rows
  // give 5 + 3 = 8.
  if (format == ColorFormat::NV12 || format == ColorFormat::NV21) rows += (rows + 1) / 2;
  // Needs at least one row, which the constructor ensures by refusing empty sizes first. For NV12
  // of 640x480 with a minimum of 640 and a line of 704 this is 704 * 719 + 640 = 506816.
  return line * (rows - 1) + pixels;
}

}  // namespace

CVPixelBufferFrame::CVPixelBufferFrame(PixelBufferRef buffer, TimePoint capture_time, Timecode time_code) {
  if (!buffer) throw RuntimeErrorWithStackTrace("Got NULL CVPixelBufferRef");
  std::uint32_t code = buffer->pixel_format_type();
  ColorFormat format = MacFourCharToColorFormat(code);
  if (format == ColorFormat::Invalid) {
    throw RuntimeErrorWithStackTrace("Unsupported PixelBuffer PixelFormatType: " +
                                     std::to_string(static_cast<std::int32_t>(code)));
  }
  Size size{static_cast<std::int32_t>(buffer->width()), static_cast<std::int32_t>(buffer->height())};
  if (size.width <= 0 || size.height <= 0) {
    throw RuntimeErrorWithStackTrace("PixelBuffer of invalid resolution: " + ToString(size));
  }
  // For planar buffers the first plane's row length stands for the whole frame.
  auto line = static_cast<std::uint32_t>(buffer->is_planar() ? buffer->bytes_per_row_of_plane(0) : buffer->bytes_per_row());
  // Readers take the layout at its word: a picture shorter than it would be read past its end.
  if (std::uint64_t needed = LayoutBytes(format, size, line); buffer->data_size() < needed) {
    throw RuntimeErrorWithStackTrace("PixelBuffer of " + std::to_string(buffer->data_size()) +
                                     " bytes is shorter than its " + ToString(format) + " " + ToString(size) +
                                     " layout of " + std::to_string(needed) + " bytes");
  }
  SetProperties(format, size, line);
  SetCaptureTime(capture_time);
  SetTimeCode(time_code);
  // Retained after the checks: a constructor that throws runs no destructor, so a reference taken
  // earlier would never be given back.
  buffer->retain();
  buffer_ = buffer;
}

CVPixelBufferFrame::CVPixelBufferFrame(PixelBufferRef buffer, TimePoint capture_time)
    : CVPixelBufferFrame(buffer, capture_time, Timecode::FromSteadyClock(capture_time)) {}

CVPixelBufferFrame::CVPixelBufferFrame(PixelBufferRef buffer)
    : CVPixelBufferFrame(buffer, std::chrono::steady_clock::now()) {}

// The source's pointer becomes null, so the reference is released once, by the new owner. The
// mapped address and size travel with the buffer they belong to.
CVPixelBufferFrame::CVPixelBufferFrame(CVPixelBufferFrame&& other) noexcept
    : Frame(), buffer_(std::exchange(other.buffer_, nullptr)),
      mapped_address_(other.mapped_address_),
      mapped_size_(other.mapped_size_) {
  TakeFrameState(other, true);
}

CVPixelBufferFrame& CVPixelBufferFrame::operator=(CVPixelBufferFrame&& other) noexcept {
  if (this == &other) return *this;
  // The previous buffer goes to the source, whose end releases it.
  std::swap(buffer_, other.buffer_);
  std::swap(mapped_address_, other.mapped_address_);
  std::swap(mapped_size_, other.mapped_size_);
  TakeFrameState(other, true);
  return *this;
}

// A frame that is still mapped is unlocked first, because the release below may end the buffer.
CVPixelBufferFrame::~CVPixelBufferFrame() {
  if (map_count() > 0) {
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT).SetAutoSpace(false)
        << "Destroying Frame mapped in " << ToString(map_mode()) << " mode";
    DoUnmap();
  }
  if (buffer_) buffer_->release();
}

// A frame whose buffer was moved away answers false.
bool CVPixelBufferFrame::IsPixelBufferPlanar() const { return buffer_ && buffer_->is_planar(); }

// The pointer comes without an extra retain, so a caller that keeps it longer than the frame must
// retain it.
CVPixelBufferFrame::PixelBufferRef CVPixelBufferFrame::GetPixelBuffer() const {
  if (map_count() > 0) throw LogicErrorWithStackTrace("CVPixelBufferFrame: Cannot get buffer while Frame is mapped");
  return buffer_;
}

// Planar buffers can be wrapped but not mapped; their content is reached through GetPixelBuffer.
void CVPixelBufferFrame::DoMapToMemory(MapMode mode) const {
  if (buffer_->is_planar()) throw RuntimeErrorWithStackTrace("Planar CVPixelBuffers are not yet supported");
  int result = buffer_->lock_base_address(LockFlags(mode));
  if (result != 0) throw RuntimeErrorWithStackTrace("Failed to CVPixelBufferLockBaseAddress " + std::to_string(result));
  // The address is read after the lock succeeds, since a pixel buffer's base address is valid only
  // while it is locked.
  mapped_address_ = static_cast<std::uint8_t*>(buffer_->base_address());
  mapped_size_ = buffer_->data_size();
}

std::span<std::uint8_t> CVPixelBufferFrame::DoMappedBuffer() const { return {mapped_address_, mapped_size_}; }

// Relies on map_mode() still telling the mode used for locking. A failure is logged rather than
// thrown, because the destructor calls this too and an exception leaving it would end the program.
void CVPixelBufferFrame::DoUnmap() const {
  if (!buffer_) return;
  int result = buffer_->unlock_base_address(LockFlags(map_mode()));
  if (result != 0) {
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT) << "Failed to CVPixelBufferUnlockBaseAddress"
                                                                    << result;
  }
}

}  // namespace hvx::image
