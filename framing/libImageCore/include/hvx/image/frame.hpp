// The frame of the auto-framing stack and its mapping discipline: bytes are touched only while
// the frame is mapped, read-only by any number of holders or read-write by one; data views hold
// one mapping for their lifetime. AllocatableFrame adds storage that can be sized and filled.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "hvx/core/export.hpp"
#include "hvx/core/timecode.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/color_format.hpp"

namespace hvx::image {

class HVX_API Frame {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class MapMode : std::int32_t { ReadOnly = 0, ReadWrite = 1 };

  // Holds one mapping of a frame for its lifetime; a copy maps the frame again in its current
  // mode, so that each copy owns one mapping.
  template <typename F>
  class DataView {
   public:
    DataView() = default;
    DataView(const DataView& other) : frame_(other.frame_) {
      if (frame_) frame_->MapCurrentMode();
    }
    DataView(DataView&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}
    DataView& operator=(DataView other) noexcept {
      std::swap(frame_, other.frame_);
      return *this;
    }
    ~DataView() {
      if (frame_) frame_->Unmap();
    }

    F& frame() const { return *frame_; }
    F* operator->() const { return frame_; }
    bool empty() const { return frame_ == nullptr; }
    auto buffer() const {
      using Byte = std::conditional_t<std::is_const_v<F>, const std::uint8_t, std::uint8_t>;
      return std::span<Byte>(frame_->MappedBuffer());
    }

   protected:
    DataView(F& frame, MapMode mode) {
      frame.MapToMemory(mode);
      frame_ = &frame;
    }

   private:
    F* frame_ = nullptr;
  };

  class ReadOnlyDataView : public DataView<const Frame> {
   public:
    ReadOnlyDataView() = default;
    explicit ReadOnlyDataView(const Frame& frame) : DataView(frame, MapMode::ReadOnly) {}
  };

  class ReadWriteDataView : public DataView<Frame> {
   public:
    ReadWriteDataView() = default;
    explicit ReadWriteDataView(Frame& frame) : DataView(frame, MapMode::ReadWrite) {}
  };

  virtual ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Adds one mapping. Throws RuntimeErrorWithStackTrace for an Invalid frame and for a mode that
  // the current mapping does not allow.
  void MapToMemory(MapMode mode) const;
  // Adds one mapping in the mode the frame is mapped in already.
  void MapCurrentMode() const;
  // The bytes of the whole frame, all planes; only while mapped.
  std::span<std::uint8_t> MappedBuffer() const;
  // Drops one mapping; the last one releases it. Unmapping an unmapped frame only warns.
  void Unmap() const noexcept;

  const Size& size() const { return size_; }
  ColorFormat color_format() const { return color_format_; }
  std::uint32_t bytes_per_line() const { return bytes_per_line_; }
  MapMode map_mode() const { return map_mode_; }
  std::int32_t map_count() const { return map_count_.load(); }
  TimePoint capture_time() const { return capture_time_; }
  Timecode time_code() const { return time_code_; }
  void SetCaptureTime(TimePoint time) { capture_time_ = time; }
  void SetTimeCode(Timecode time_code) { time_code_ = time_code; }

  static std::uint32_t MinimumBytesPerLine(ColorFormat format, int width);
  // The bytes a frame of the format, size and bytes per line (0: the minimum) occupies; 0 when
  // the combination cannot be laid out.
  static std::uint64_t BytesPerFrame(ColorFormat format, const Size& size, std::uint32_t bytes_per_line);
  static std::uint64_t MinimumBytesPerFrame(ColorFormat format, const Size& size);

 protected:
  Frame();
  // Takes over the other frame's properties, mapping state and lock; the other is left without a
  // lock and, unless asked to keep it, without mappings.
  Frame(Frame&& other) noexcept;
  void TakeFrameState(Frame& other, bool source_keeps_count = false) noexcept;

  virtual void DoMapToMemory(MapMode mode) const = 0;
  virtual std::span<std::uint8_t> DoMappedBuffer() const = 0;
  virtual void DoUnmap() const = 0;

  void SetProperties(ColorFormat format, const Size& size, std::uint32_t bytes_per_line) {
    color_format_ = format;
    size_ = size;
    bytes_per_line_ = bytes_per_line;
  }

 private:
  Size size_;
  ColorFormat color_format_ = ColorFormat::Invalid;
  std::uint32_t bytes_per_line_ = 0;
  mutable MapMode map_mode_ = MapMode::ReadOnly;
  mutable std::atomic<std::int32_t> map_count_{0};
  std::unique_ptr<std::mutex> lock_;
  TimePoint capture_time_{};
  Timecode time_code_;
};

HVX_API std::string ToString(Frame::MapMode mode);

class HVX_API AllocatableFrame : public Frame {
 public:
  ~AllocatableFrame() override;

  // The minimum bytes per line; nothing changes when format and size are the frame's already.
  void Allocate(ColorFormat format, const Size& size);
  // The given bytes per line (0: the minimum); always reallocates.
  void Allocate(ColorFormat format, const Size& size, std::uint32_t bytes_per_line);
  void AllocateNoCheck(ColorFormat format, const Size& size);
  void AllocateNoCheck(ColorFormat format, const Size& size, std::uint32_t bytes_per_line);
  // Bytes per line the minimum rounded up to a multiple of the alignment.
  void AllocateAligned(ColorFormat format, const Size& size, std::uint32_t alignment);
  // A copy of another frame's bytes and properties (the other is mapped read-only meanwhile).
  void AssignFrom(const Frame& other);
  // A copy of the caller's bytes (data may be null: storage only), checked against the layout.
  void AssignFromBytes(ColorFormat format, const Size& size, std::uint32_t bytes_per_line, const std::uint8_t* data,
                       std::size_t length, TimePoint time, Timecode time_code);
  void AssignFromBytesNoCheck(ColorFormat format, const Size& size, std::uint32_t bytes_per_line,
                              const std::uint8_t* data, std::size_t length, std::size_t buffer_size, TimePoint time,
                              Timecode time_code);
  void AssignFromBytesNoCheck(ColorFormat format, const Size& size, std::uint32_t bytes_per_line,
                              const std::uint8_t* data, std::size_t length, TimePoint time, Timecode time_code);
  // Sets the storage length of a Jpeg frame.
  void ResizeJpegBuffer(std::size_t bytes);

 protected:
  AllocatableFrame() = default;
  AllocatableFrame(AllocatableFrame&& other) noexcept = default;

  virtual void DoResizeJpegBuffer(std::size_t bytes) = 0;
  // Makes the storage buffer_size bytes long and copies data_size bytes of data to its start.
  virtual void AssignUnderlyingStorageData(const std::uint8_t* data, std::size_t data_size,
                                           std::size_t buffer_size) = 0;

 private:
  // Fresh storage of `bytes` and the properties of a newly allocated frame.
  void Store(ColorFormat format, const Size& size, std::uint32_t bytes_per_line, std::uint64_t bytes);
};

}  // namespace hvx::image
