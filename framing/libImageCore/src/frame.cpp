// The frame base (sizing rules, mapping and data views) and the allocatable frame's checks.
#include "hvx/image/frame.hpp"

#include <algorithm>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"

namespace hvx::image {
namespace {

// Rounds an odd width up, 5 to 6, because two neighbouring pixels share their chroma samples. It
// expects a positive width, which MinimumBytesPerLine ensures by returning early.
std::uint32_t Even(int width) { return static_cast<std::uint32_t>(width + (width % 2)); }

void CheckFormat(ColorFormat format) {
  if (format == ColorFormat::Invalid) throw RuntimeErrorWithStackTrace("Invalid Frame Color Format");
}

// Runs before any size arithmetic in the checked paths, so the later calculations see sides from 1
// to MaxFrameDimension.
void CheckSize(const Size& size) {
  if (size.width < 1 || size.height < 1) throw RuntimeErrorWithStackTrace("Invalid Frame size: " + ToString(size));
  if (size.width > MaxFrameDimension || size.height > MaxFrameDimension) {
    throw RuntimeErrorWithStackTrace("Frame size: " + ToString(size) + " is not supported, only up to " +
                                     ToString(Size{MaxFrameDimension, MaxFrameDimension}));
  }
}

// Both values are kept because their difference is the padding of a row, which AssignFromBytes
// does not demand after the last one.
struct LineWidths {
  std::uint32_t minimum;
  std::uint32_t effective;
};

// A requested 0 stands for the minimum. Jpeg has a minimum of 0, so any value passes for it.
LineWidths CheckBytesPerLine(ColorFormat format, const Size& size, std::uint32_t bytes_per_line) {
  std::uint32_t minimum = Frame::MinimumBytesPerLine(format, size.width);
  std::uint32_t effective = bytes_per_line == 0 ? minimum : bytes_per_line;
  if (effective < minimum) {
    throw RuntimeErrorWithStackTrace("Invalid frame with " + std::to_string(effective) + " bytes per line for " +
                                     ToString(format) + " " + ToString(size) + " frame; Need at least: " +
                                     std::to_string(minimum) + " bytes");
  }
  return {minimum, effective};
}

// Turns the 0 with which BytesPerFrame reports an impossible layout into an exception, for
// instance for YUV420 with an odd line.
std::uint64_t CheckedBytesPerFrame(ColorFormat format, const Size& size, std::uint32_t bytes_per_line) {
  std::uint64_t bytes = Frame::BytesPerFrame(format, size, bytes_per_line);
  if (bytes == 0) {
    throw RuntimeErrorWithStackTrace("Unable to verify data size for " + ToString(format) + " " + ToString(size) +
                                     " frame with " + std::to_string(bytes_per_line) +
                                     " BPL; Frame doesn't support this combination of properties");
  }
  return bytes;
}

}  // namespace

std::string ToString(Frame::MapMode mode) {
  switch (mode) {
    case Frame::MapMode::ReadOnly: return "ReadOnly";
    case Frame::MapMode::ReadWrite: return "ReadWrite";
  }
  return "Frame::MapMode(" + std::to_string(static_cast<std::int32_t>(mode)) + ")";
}

// The mutex lives on the heap because a std::mutex cannot be moved, while a frame has to hand its
// lock on.
Frame::Frame() : lock_(std::make_unique<std::mutex>()) {}

Frame::Frame(Frame&& other) noexcept { TakeFrameState(other); }

// Neither frame's lock is taken here, so no other thread may be using either of them. Afterwards
// the source refuses mapping with a logic error and ignores Unmap, because its lock is gone.
void Frame::TakeFrameState(Frame& other, bool source_keeps_count) noexcept {
  size_ = other.size_;
  color_format_ = other.color_format_;
  bytes_per_line_ = other.bytes_per_line_;
  map_mode_ = other.map_mode_;
  map_count_ = other.map_count_.load();
  // The count has been copied by now. Clearing it keeps the source's destructor from warning about
  // mappings that belong to this frame.
  if (!source_keeps_count) other.map_count_ = 0;
  lock_ = std::move(other.lock_);
  capture_time_ = other.capture_time_;
  time_code_ = other.time_code_;
}

// The derived part is already destroyed at this point, so DoUnmap cannot be reached and a leftover
// mapping is only reported.
Frame::~Frame() {
  if (map_count_ > 0) {
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT)
        << "Destroying Frame mapped in" << ToString(map_mode_) << "mode";
    PrintCurrentStacktraceWarn();
  }
}

// The first mapping fixes the mode. Further ReadOnly requests just raise the count, while a
// ReadWrite mapping excludes every other request, even a ReadOnly one.
void Frame::MapToMemory(MapMode mode) const {
  if (color_format_ == ColorFormat::Invalid) throw RuntimeErrorWithStackTrace("Cannot map invalid frame");
  if (!lock_) throw LogicErrorWithStackTrace("Cannot map a Frame that was moved from");
  std::lock_guard guard(*lock_);
  if (map_count_ > 0) {
    if (map_mode_ == MapMode::ReadWrite) throw RuntimeErrorWithStackTrace("Cannot map the Frame already mapped in ReadWrite mode");
    if (mode != MapMode::ReadOnly) {
      throw RuntimeErrorWithStackTrace("Cannot map the Frame already mapped in ReadOnly mode to another mode");
    }
    ++map_count_;
    return;
  }
  // The hook runs before the mode and count change, so if it throws, the frame still counts as
  // unmapped.
  DoMapToMemory(mode);
  map_mode_ = mode;
  map_count_ = 1;
}

// Used when a data view is copied. Unlike MapToMemory it also adds to a ReadWrite mapping, so
// copying a ReadWriteDataView raises the count from 1 to 2, and the frame stays mapped until both
// views are gone.
void Frame::MapCurrentMode() const {
  if (!lock_) throw LogicErrorWithStackTrace("Cannot map a Frame that was moved from");
  std::lock_guard guard(*lock_);
  if (map_count_ == 0) throw RuntimeErrorWithStackTrace("Cannot map current mode - Frame is not mapped");
  ++map_count_;
}

// The lock is not taken, so the caller must hold a mapping for as long as it uses the span.
std::span<std::uint8_t> Frame::MappedBuffer() const {
  if (map_count_ == 0) throw RuntimeErrorWithStackTrace("Frame is not mapped to get its buffer");
  return DoMappedBuffer();
}

// Data view destructors call this, hence noexcept: an exception leaving DoUnmap would end the
// program.
void Frame::Unmap() const noexcept {
  // A view that outlives a move still points at the old frame, and its Unmap ends here.
  if (!lock_) return;
  std::lock_guard guard(*lock_);
  if (map_count_ == 0) {
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT) << "trying to Unmap not mapped Frame";
    return;
  }
  // The hook runs with the lock held, so another thread cannot start a new mapping halfway through
  // the release.
  if (--map_count_ == 0) DoUnmap();
}

// The product is 32 bits wide. At the largest allowed side the widest format needs 12 * 65500 =
// 786000 bytes, but this function does not check the width against that limit itself.
std::uint32_t Frame::MinimumBytesPerLine(ColorFormat format, int width) {
  if (width <= 0) return 0;
  auto w = static_cast<std::uint32_t>(width);
  switch (format) {
    case ColorFormat::Grey: return w;
    case ColorFormat::RGB24:
    case ColorFormat::BGR24: return 3 * w;
    case ColorFormat::RGB32:
    case ColorFormat::BGR32:
    case ColorFormat::ARGB32:
    case ColorFormat::BGRA32:
    case ColorFormat::RGBA32:
    case ColorFormat::ABGR32:
    case ColorFormat::YFloat32: return 4 * w;
    case ColorFormat::RGBFloat32:
    case ColorFormat::BGRFloat32: return 12 * w;
    case ColorFormat::RGBFloat16:
    case ColorFormat::BGRFloat16: return 6 * w;
    case ColorFormat::YFloat16: return 2 * w;
    case ColorFormat::YUYV:
    // Two pixels share a group of four bytes, so a width of 5 needs 2 * 6 = 12 bytes.
    case ColorFormat::UYVY: return 2 * Even(width);
    case ColorFormat::NV12:
    case ColorFormat::NV21:
    case ColorFormat::YUV420:
    // For planar formats this is the line of the Y plane, from which the chroma strides are
    // derived.
    case ColorFormat::YUV422: return Even(width);
    default: return 0;
  }
}

// Calculates in 64 bits and reports every refusal as 0, without throwing. NV12 at 640x480 with a
// line of 640 gives 640 * (480 + 240) = 460800.
std::uint64_t Frame::BytesPerFrame(ColorFormat format, const Size& size, std::uint32_t bytes_per_line) {
  if (size.width <= 0 || size.height <= 0) return 0;
  if (size.width > MaxFrameDimension || size.height > MaxFrameDimension) return 0;
  std::uint64_t minimum = MinimumBytesPerLine(format, size.width);
  std::uint64_t line = bytes_per_line == 0 ? minimum : bytes_per_line;
  if (line < minimum) return 0;
  std::uint64_t h = static_cast<std::uint64_t>(size.height);
  // Chroma rows are rounded up for an odd height: 5 rows of Y need 3 of chroma.
  std::uint64_t h2 = (h + 1) / 2;
  switch (format) {
    case ColorFormat::NV12:
    case ColorFormat::NV21: return line * (h + h2);
    // Two chroma planes of line / 2 bytes per row add up to one full line per chroma row. An odd
    // line cannot be halved and gives 0.
    case ColorFormat::YUV420: return line % 2 != 0 ? 0 : line * (h + h2);
    // Chroma keeps the full height here, so the two half-width planes together are as large as the
    // Y plane.
    case ColorFormat::YUV422: return line % 2 != 0 ? 0 : 2 * line * h;
    // The length of a compressed picture does not follow from its dimensions. This is only a fixed
    // starting size, and ResizeJpegBuffer sets the real one.
    case ColorFormat::Jpeg: return 4;
    case ColorFormat::Invalid: return 0;
    default: {
      auto value = static_cast<std::int32_t>(format);
      bool packed = (value >= 1 && value <= 13) || format == ColorFormat::YUYV || format == ColorFormat::UYVY ||
                    format == ColorFormat::YFloat32 || format == ColorFormat::YFloat16;
      return packed ? line * h : 0;
    }
  }
}

std::uint64_t Frame::MinimumBytesPerFrame(ColorFormat format, const Size& size) { return BytesPerFrame(format, size, 0); }

AllocatableFrame::~AllocatableFrame() = default;

void AllocatableFrame::Store(ColorFormat format, const Size& size, std::uint32_t bytes_per_line, std::uint64_t bytes) {
  // Storage comes first: if it throws, the frame's format, size and times are still the old ones.
  // The times are then reset so that those of the previous picture do not stay on the new storage.
  AssignUnderlyingStorageData(nullptr, bytes, bytes);
  SetProperties(format, size, bytes_per_line);
  SetCaptureTime(TimePoint{});
  SetTimeCode(Timecode{});
}

void AllocatableFrame::Allocate(ColorFormat format, const Size& size) {
  CheckFormat(format);
  CheckSize(size);
  // An early return also keeps the present line, which may be longer than the minimum, so callers
  // should read bytes_per_line() and not assume it.
  if (format == color_format() && size == this->size()) return;
  std::uint32_t line = MinimumBytesPerLine(format, size.width);
  Store(format, size, line, BytesPerFrame(format, size, line));
}

void AllocatableFrame::Allocate(ColorFormat format, const Size& size, std::uint32_t bytes_per_line) {
  CheckFormat(format);
  CheckSize(size);
  LineWidths widths = CheckBytesPerLine(format, size, bytes_per_line);
  // A layout that cannot be sized (an odd line of a planar format) would give a frame without the
  // bytes its views address.
  Store(format, size, widths.effective, CheckedBytesPerFrame(format, size, widths.effective));
}

void AllocatableFrame::AllocateNoCheck(ColorFormat format, const Size& size) {
  AllocateNoCheck(format, size, MinimumBytesPerLine(format, size.width));
}

// A combination that cannot be laid out gets zero bytes of storage but still receives its
// properties, so the caller must have validated the arguments.
void AllocatableFrame::AllocateNoCheck(ColorFormat format, const Size& size, std::uint32_t bytes_per_line) {
  Store(format, size, bytes_per_line, BytesPerFrame(format, size, bytes_per_line));
}

void AllocatableFrame::AllocateAligned(ColorFormat format, const Size& size, std::uint32_t alignment) {
  CheckFormat(format);
  CheckSize(size);
  if (alignment == 0) throw LogicErrorWithStackTrace("Impossible to allocate a Frame with 0 bytes row alignment");
  // Any line that is already a multiple will do, even one longer than needed, and the old contents
  // stay.
  if (format == color_format() && size == this->size() && bytes_per_line() % alignment == 0) return;
  std::uint64_t minimum = MinimumBytesPerLine(format, size.width);
  // Rounds up in 64 bits, so a large alignment cannot wrap. RGB24 at width 10 needs 30 bytes, and
  // an alignment of 16 makes that 32.
  std::uint64_t line = (minimum + alignment - 1) / alignment * alignment;
  // An odd alignment can undo the even minimum: width 4 aligned to 5 gives a line of 5. The check
  // comes before Store, so the frame is unchanged when it throws.
  if ((format == ColorFormat::YUV420 || format == ColorFormat::YUV422) && line % 2 != 0) {
    throw LogicErrorWithStackTrace(ToString(format) + " frame row has to be aligned by even number of bytes, requested "
                                   "alignment by " + std::to_string(alignment) + " bytes for " + ToString(size) +
                                   ", got: " + std::to_string(line) + " BPL");
  }
  if (line > UINT32_MAX) throw LogicErrorWithStackTrace("Frame row of " + std::to_string(line) + " bytes is too long");
  Store(format, size, static_cast<std::uint32_t>(line), BytesPerFrame(format, size, static_cast<std::uint32_t>(line)));
}

void AllocatableFrame::AssignFrom(const Frame& other) {
  // Copying onto itself would have the storage replaced while it is also the source.
  if (&other == this) return;
  // The view holds its mapping until the function returns, so the source bytes stay valid during
  // the copy. It throws if the other frame is Invalid or mapped ReadWrite.
  ReadOnlyDataView view(other);
  std::span<const std::uint8_t> bytes = view.buffer();
  // Row padding is copied along with the pixels, which is why the other frame's bytes_per_line can
  // be taken over unchanged.
  AssignUnderlyingStorageData(bytes.data(), bytes.size(), bytes.size());
  SetProperties(other.color_format(), other.size(), other.bytes_per_line());
  SetCaptureTime(other.capture_time());
  SetTimeCode(other.time_code());
}

void AllocatableFrame::AssignFromBytes(ColorFormat format, const Size& size, std::uint32_t bytes_per_line,
                                       const std::uint8_t* data, std::size_t length, TimePoint time,
                                       Timecode time_code) {
  CheckFormat(format);
  CheckSize(size);
  LineWidths widths = CheckBytesPerLine(format, size, bytes_per_line);
  std::uint64_t bytes = CheckedBytesPerFrame(format, size, widths.effective);
  // The last row needs only its meaningful bytes.
  std::uint64_t required = bytes - (widths.effective - widths.minimum);
  // RGB24 at 5x2 with a line of 16 occupies 32 bytes, but the last row needs only 15 of its 16, so
  // 31 bytes of data are enough.
  if (length < required) {
    throw RuntimeErrorWithStackTrace("Invalid frame data size of " + std::to_string(length) + " bytes, for " +
                                     ToString(format) + " " + ToString(size) + " frame with " +
                                     std::to_string(widths.effective) + " BPL; Expected at least: " +
                                     std::to_string(required) + " bytes");
  }
  // The storage covers the full layout even when the data stops short of the last row's padding,
  // and surplus data is kept: 31 bytes given above still make a buffer of 32.
  AssignUnderlyingStorageData(data, length, std::max<std::uint64_t>(bytes, length));
  SetProperties(format, size, widths.effective);
  SetCaptureTime(time);
  SetTimeCode(time_code);
}

// Nothing is compared with the layout here, so the caller answers for a buffer_size that covers
// both the data and the rows described by the properties.
void AllocatableFrame::AssignFromBytesNoCheck(ColorFormat format, const Size& size, std::uint32_t bytes_per_line,
                                              const std::uint8_t* data, std::size_t length, std::size_t buffer_size,
                                              TimePoint time, Timecode time_code) {
  AssignUnderlyingStorageData(data, length, buffer_size);
  SetProperties(format, size, bytes_per_line);
  SetCaptureTime(time);
  SetTimeCode(time_code);
}

void AllocatableFrame::AssignFromBytesNoCheck(ColorFormat format, const Size& size, std::uint32_t bytes_per_line,
                                              const std::uint8_t* data, std::size_t length, TimePoint time,
                                              Timecode time_code) {
  // The storage becomes exactly as long as the data, so the data has to include the last row's
  // padding if the views are to cover full rows.
  AssignFromBytesNoCheck(format, size, bytes_per_line, data, length, length, time, time_code);
}

void AllocatableFrame::ResizeJpegBuffer(std::size_t bytes) {
  // In other formats the length follows from size and line, and changing it alone would break that
  // agreement.
  if (color_format() != ColorFormat::Jpeg) {
    throw LogicErrorWithStackTrace("Manual resizing of an AllocatableFrame buffer is only allowed for Jpeg frames");
  }
  DoResizeJpegBuffer(bytes);
}

}  // namespace hvx::image
