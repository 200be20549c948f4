// Memory frames (owned heap storage, reused) and thin frames (over foreign bytes).
#include "hvx/image/memory_frame.hpp"

#include <cstring>
#include <new>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"

namespace hvx::image {

MemoryFrame::MemoryFrame() = default;

MemoryFrame::MemoryFrame(const MemoryFrame& other) : AllocatableFrame() { AssignFrom(other); }

// The qualified call picks the base's copy, which accepts a Frame of another kind; the MemoryFrame
// overload reads the other frame's storage directly.
MemoryFrame::MemoryFrame(const Frame& other) : AllocatableFrame() { AllocatableFrame::AssignFrom(other); }

MemoryFrame::MemoryFrame(MemoryFrame&& other) noexcept : AllocatableFrame() { *this = std::move(other); }

// Swapping moves no pixel bytes and allocates nothing, which lets the operator be noexcept. The
// storage this frame held goes to the source, which frees or reuses it later.
MemoryFrame& MemoryFrame::operator=(MemoryFrame&& other) noexcept {
  if (this == &other) return *this;
  std::swap(buffer_, other.buffer_);
  std::swap(capacity_, other.capacity_);
  std::swap(used_size_, other.used_size_);
  TakeFrameState(other);
  return *this;
}

// A frame that dies while mapped is only reported: mapping heap storage takes no lock, so there is
// nothing to undo.
MemoryFrame::~MemoryFrame() {
  if (map_count() > 0) {
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT).SetAutoSpace(false)
        << "Destroying MemoryFrame mapped in " << ToString(map_mode()) << " mode";
  }
}

// Copies the used bytes, not the capacity: a source using 600 of 1000 bytes needs room for 600
// here. The storage is sized first because the copy writes straight into it.
void MemoryFrame::AssignFrom(const MemoryFrame& other) {
  if (&other == this) return;
  ResizeBuffer(other.used_size_);
  // An empty frame may have no storage at all, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (other.used_size_ > 0) std::memcpy(buffer_.get(), other.buffer_.get(), other.used_size_);
  SetProperties(other.color_format(), other.size(), other.bytes_per_line());
  SetCaptureTime(other.capture_time());
  SetTimeCode(other.time_code());
}

// Sets the used size and allocates only when the capacity is too small. With a capacity of 1000, a
// request for 600 keeps the block and its bytes, while 1200 replaces it and the old contents are
// lost. New bytes are uninitialized.
void MemoryFrame::ResizeBuffer(std::size_t bytes) {
  if (capacity_ >= bytes) {
    used_size_ = bytes;
    return;
  }
  // The old block is freed before the new one is requested, so both never exist at once. Both
  // counters drop to zero first, so a failed allocation leaves them matching the null buffer.
  buffer_.reset();
  capacity_ = used_size_ = 0;
  buffer_.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!buffer_) throw RuntimeErrorWithStackTrace("MemoryFrame: Failed to allocate " + std::to_string(bytes) + " bytes");
  capacity_ = used_size_ = bytes;
}

// Keeps the storage and its capacity, so the next picture that fits needs no allocation. With a
// used size of zero, mapping throws until the frame is filled again.
void MemoryFrame::Clear() {
  used_size_ = 0;
  SetProperties(ColorFormat::Invalid, Size{}, 0);
  SetCaptureTime(TimePoint{});
  SetTimeCode(Timecode{});
}

// Writes the whole used size, so any padding at the row ends gets the value too.
void MemoryFrame::Fill(std::uint8_t value) {
  if (used_size_ > 0) std::memset(buffer_.get(), value, used_size_);
}

// The bytes are already in memory, so mapping amounts to this check; both modes are accepted.
void MemoryFrame::DoMapToMemory(MapMode) const {
  if (used_size_ == 0) throw LogicErrorWithStackTrace("MemoryFrame: Cannot map empty buffer");
}

std::span<std::uint8_t> MemoryFrame::DoMappedBuffer() const { return {buffer_.get(), used_size_}; }

void MemoryFrame::DoUnmap() const {}

void MemoryFrame::DoResizeJpegBuffer(std::size_t bytes) { ResizeBuffer(bytes); }

void MemoryFrame::AssignUnderlyingStorageData(const std::uint8_t* data, std::size_t data_size, std::size_t buffer_size) {
  // The data may lie in this frame's own storage, which ResizeBuffer keeps when it is large enough.
  ResizeBuffer(buffer_size);
  // memmove allows the source and the target to overlap. With null data or a zero size the storage
  // is still resized, but its bytes are not written.
  if (data && data_size > 0) std::memmove(buffer_.get(), data, data_size);
}

namespace {

// One reading of this clock serves as the capture time and, in the constructor that takes just a
// time, as the source of the time code, so the two agree.
Frame::TimePoint Now() { return std::chrono::steady_clock::now(); }

}  // namespace

// Const bytes make a read-only frame, mutable bytes a writable one; the overload chosen by the
// pointer or span type decides this. The bytes are not copied and must outlive the frame.
ThinMemoryFrame::ThinMemoryFrame(const std::uint8_t* data, std::size_t length, ColorFormat format,
                                 std::uint32_t bytes_per_line, const Size& size)
    : ThinMemoryFrame(true, data, length, format, bytes_per_line, size, Now()) {}

ThinMemoryFrame::ThinMemoryFrame(std::span<const std::uint8_t> data, ColorFormat format, std::uint32_t bytes_per_line,
                                 const Size& size)
    : ThinMemoryFrame(true, data.data(), data.size(), format, bytes_per_line, size, Now()) {}

ThinMemoryFrame::ThinMemoryFrame(std::uint8_t* data, std::size_t length, ColorFormat format,
                                 std::uint32_t bytes_per_line, const Size& size)
    : ThinMemoryFrame(false, data, length, format, bytes_per_line, size, Now()) {}

ThinMemoryFrame::ThinMemoryFrame(std::span<std::uint8_t> data, ColorFormat format, std::uint32_t bytes_per_line,
                                 const Size& size)
    : ThinMemoryFrame(false, data.data(), data.size(), format, bytes_per_line, size, Now()) {}

ThinMemoryFrame::ThinMemoryFrame(bool read_only, const std::uint8_t* data, std::size_t length, ColorFormat format,
                                 std::uint32_t bytes_per_line, const Size& size, TimePoint time)
    : ThinMemoryFrame(read_only, data, length, format, bytes_per_line, size, time, Timecode::FromSteadyClock(time)) {}

ThinMemoryFrame::ThinMemoryFrame(const std::uint8_t* data, std::size_t length, ColorFormat format,
                                 std::uint32_t bytes_per_line, const Size& size, TimePoint time, Timecode time_code)
    : ThinMemoryFrame(true, data, length, format, bytes_per_line, size, time, time_code) {}

// The constructors that take bytes all end here, so the checks exist once. The const_cast lets one
// pointer member serve both kinds of data; read_only_ remembers which kind it was, and
// DoMapToMemory enforces it.
ThinMemoryFrame::ThinMemoryFrame(bool read_only, const std::uint8_t* data, std::size_t length, ColorFormat format,
                                 std::uint32_t bytes_per_line, const Size& size, TimePoint time, Timecode time_code)
    : data_(const_cast<std::uint8_t*>(data)), length_(length), read_only_(read_only) {
  if (!data) throw RuntimeErrorWithStackTrace("ThinMemoryFrame: Expected non-NULL frame data");
  if (format == ColorFormat::Invalid) throw RuntimeErrorWithStackTrace("ThinMemoryFrame: Invalid Frame Color Format");
  if (size.width < 1 || size.height < 1) {
    throw RuntimeErrorWithStackTrace("ThinMemoryFrame: Invalid frame size: " + ToString(size));
  }
  std::uint32_t minimum = MinimumBytesPerLine(format, size.width);
  // Zero stands for rows without padding. With a minimum of 30 bytes, 0 becomes 30, 32 is kept and
  // 28 is refused below.
  std::uint32_t line = bytes_per_line == 0 ? minimum : bytes_per_line;
  if (line < minimum) {
    throw RuntimeErrorWithStackTrace("ThinMemoryFrame: Expected at least " + std::to_string(minimum) +
                                     " bytes per line for " + ToString(format) + " " + ToString(size) + " frame" +
                                     " got " + std::to_string(line) + " bytes");
  }
  // A combination without a layout (a side above the limit, a format without one) has no size
  // that the data could be checked against.
  std::uint64_t bytes = BytesPerFrame(format, size, line);
  // This has to come before the subtraction below, which is unsigned and would wrap around for a
  // zero size.
  if (bytes == 0) {
    throw RuntimeErrorWithStackTrace("ThinMemoryFrame: Unable to verify data size for " + ToString(format) + " " +
                                     ToString(size) + " frame with " + std::to_string(line) +
                                     " BPL; Frame doesn't support this combination of properties");
  }
  // The padding after the last row may be missing. With a minimum of 30, a line of 32 and 4 packed
  // rows, the frame takes 128 bytes but 126 are enough.
  std::uint64_t required = bytes - (line - minimum);
  if (length < required) {
    throw RuntimeErrorWithStackTrace("ThinMemoryFrame: Expected at least " + std::to_string(required) + " bytes for " +
                                     ToString(format) + " " + ToString(size) + " " + std::to_string(line) + " frame" +
                                     " got " + std::to_string(length) + " bytes");
  }
  // The resolved line length is stored, so users of the frame don't meet the zero that a caller
  // may have passed.
  SetProperties(format, size, line);
  SetCaptureTime(time);
  SetTimeCode(time_code);
}

ThinMemoryFrame::ThinMemoryFrame(std::span<const std::uint8_t> data, ColorFormat format, std::uint32_t bytes_per_line,
                                 const Size& size, TimePoint time, Timecode time_code)
    : ThinMemoryFrame(true, data.data(), data.size(), format, bytes_per_line, size, time, time_code) {}

ThinMemoryFrame::ThinMemoryFrame(std::uint8_t* data, std::size_t length, ColorFormat format,
                                 std::uint32_t bytes_per_line, const Size& size, TimePoint time, Timecode time_code)
    : ThinMemoryFrame(false, data, length, format, bytes_per_line, size, time, time_code) {}

ThinMemoryFrame::ThinMemoryFrame(std::span<std::uint8_t> data, ColorFormat format, std::uint32_t bytes_per_line,
                                 const Size& size, TimePoint time, Timecode time_code)
    : ThinMemoryFrame(false, data.data(), data.size(), format, bytes_per_line, size, time, time_code) {}

// Moving the base part leaves the source's pointer, length and flag readable. Both frames then
// refer to the same bytes, which neither of them frees.
ThinMemoryFrame::ThinMemoryFrame(ThinMemoryFrame&& other) noexcept
    : Frame(std::move(other)), data_(other.data_), length_(other.length_), read_only_(other.read_only_) {}

ThinMemoryFrame::~ThinMemoryFrame() = default;

void ThinMemoryFrame::DoMapToMemory(MapMode mode) const {
  if (mode == MapMode::ReadWrite && read_only_) {
    throw RuntimeErrorWithStackTrace("ThinMemoryFrame: Cannot map frame constructed from ReadOnly data in Write mode");
  }
}

// Spans the full length given at construction, which may be more than the picture needs.
std::span<std::uint8_t> ThinMemoryFrame::DoMappedBuffer() const { return {data_, length_}; }

void ThinMemoryFrame::DoUnmap() const {}

}  // namespace hvx::image
