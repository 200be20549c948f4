// Frames in process memory: MemoryFrame owns a heap buffer that is reused from picture to
// picture; ThinMemoryFrame lays a frame over bytes that somebody else owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "hvx/core/export.hpp"
#include "hvx/image/frame.hpp"

namespace hvx::image {

class HVX_API MemoryFrame : public AllocatableFrame {
 public:
  MemoryFrame();
  MemoryFrame(const MemoryFrame& other);
  explicit MemoryFrame(const Frame& other);
  MemoryFrame(MemoryFrame&& other) noexcept;
  MemoryFrame& operator=(MemoryFrame&& other) noexcept;
  MemoryFrame& operator=(const MemoryFrame&) = delete;
  ~MemoryFrame() override;

  using AllocatableFrame::AssignFrom;
  // A copy of the other's used bytes and properties, without mapping either frame.
  void AssignFrom(const MemoryFrame& other);

  // Used size n; the storage grows to exactly n when it is smaller and never shrinks.
  void ResizeBuffer(std::size_t bytes);
  // An empty Invalid frame that keeps its storage.
  void Clear();
  void Fill(std::uint8_t value);

  // The storage without mapping (for the memory-frame views).
  std::uint8_t* data() { return buffer_.get(); }
  const std::uint8_t* data() const { return buffer_.get(); }
  std::size_t used_size() const { return used_size_; }
  std::size_t capacity() const { return capacity_; }

 protected:
  void DoMapToMemory(MapMode mode) const override;
  std::span<std::uint8_t> DoMappedBuffer() const override;
  void DoUnmap() const override;
  void DoResizeJpegBuffer(std::size_t bytes) override;
  void AssignUnderlyingStorageData(const std::uint8_t* data, std::size_t data_size, std::size_t buffer_size) override;

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t used_size_ = 0;
};

class HVX_API ThinMemoryFrame : public Frame {
 public:
  ThinMemoryFrame(const std::uint8_t* data, std::size_t length, ColorFormat format, std::uint32_t bytes_per_line,
                  const Size& size);
  ThinMemoryFrame(std::span<const std::uint8_t> data, ColorFormat format, std::uint32_t bytes_per_line,
                  const Size& size);
  ThinMemoryFrame(std::uint8_t* data, std::size_t length, ColorFormat format, std::uint32_t bytes_per_line,
                  const Size& size);
  ThinMemoryFrame(std::span<std::uint8_t> data, ColorFormat format, std::uint32_t bytes_per_line, const Size& size);
  ThinMemoryFrame(bool read_only, const std::uint8_t* data, std::size_t length, ColorFormat format,
                  std::uint32_t bytes_per_line, const Size& size, TimePoint time);
  ThinMemoryFrame(const std::uint8_t* data, std::size_t length, ColorFormat format, std::uint32_t bytes_per_line,
                  const Size& size, TimePoint time, Timecode time_code);
  // The checked constructor that every other one ends in.
  ThinMemoryFrame(bool read_only, const std::uint8_t* data, std::size_t length, ColorFormat format,
                  std::uint32_t bytes_per_line, const Size& size, TimePoint time, Timecode time_code);
  ThinMemoryFrame(std::span<const std::uint8_t> data, ColorFormat format, std::uint32_t bytes_per_line,
                  const Size& size, TimePoint time, Timecode time_code);
  ThinMemoryFrame(std::uint8_t* data, std::size_t length, ColorFormat format, std::uint32_t bytes_per_line,
                  const Size& size, TimePoint time, Timecode time_code);
  ThinMemoryFrame(std::span<std::uint8_t> data, ColorFormat format, std::uint32_t bytes_per_line, const Size& size,
                  TimePoint time, Timecode time_code);
  ThinMemoryFrame(ThinMemoryFrame&& other) noexcept;
  ~ThinMemoryFrame() override;

  bool read_only() const { return read_only_; }

 protected:
  void DoMapToMemory(MapMode mode) const override;
  std::span<std::uint8_t> DoMappedBuffer() const override;
  void DoUnmap() const override;

 private:
  std::uint8_t* data_;
  std::size_t length_;
  bool read_only_;
};

}  // namespace hvx::image
