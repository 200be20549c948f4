// Recording frames to files: an AVI file of one MJPG stream, or back-to-back JPEG images with a
// JSON metadata file beside them. Frames that are not JPEG already are encoded. Sessions run one
// after another; Start, WriteFrame, WriteMetadata and Stop may come from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "hvx/core/export.hpp"
#include "hvx/image/frame.hpp"

namespace hvx {

class HVX_API VideoWriter {
 public:
  struct MetadataEntry {
    std::string_view name;
    std::variant<std::monostate, bool, double, std::int64_t, std::uint64_t, std::string_view> value;
  };

  VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;
  virtual ~VideoWriter();

  // Throws std::runtime_error while a session runs or for an empty name.
  void Start(const std::string& file_name, std::int64_t duration_ns);
  void WriteFrame(const image::Frame& frame, std::span<const MetadataEntry> metadata = {});
  void WriteMetadata(std::string_view name, std::span<const MetadataEntry> metadata);
  // Never throws.
  void Stop();

  bool started() const { return started_; }
  const std::string& file_name() const { return file_name_; }

 protected:
  virtual std::string DoStart(const std::string& file_name) = 0;
  virtual void DoWriteFrame(const image::Frame& frame, std::span<const MetadataEntry> metadata) = 0;
  virtual void DoWriteMetadata(std::string_view name, std::span<const MetadataEntry> metadata) = 0;
  virtual void DoStop() noexcept = 0;

 private:
  std::int64_t duration_ns_ = 0;
  std::string file_name_;
  std::recursive_mutex mutex_;
  bool started_ = false;
};

// Every frame as a JPEG image in an AVI file with the codec code MJPG.
class HVX_API AviVideoWriter : public VideoWriter {
 public:
  // Throws std::invalid_argument for 0 frames per second or a quality outside 1..100.
  AviVideoWriter(std::uint32_t fps, std::uint32_t quality);
  ~AviVideoWriter() override;

  std::uint32_t Fps() const { return fps_; }
  void SetFps(std::uint32_t fps);
  std::uint32_t CompressionQuality() const { return quality_; }
  void SetCompressionQuality(std::uint32_t quality);
  // The largest size a file may reach, for tests of the 4 GiB limit; the default is 2^32 − 1.
  void SetFileSizeLimit(std::uint64_t bytes) { file_size_limit_ = bytes; }

 protected:
  std::string DoStart(const std::string& file_name) override;
  void DoWriteFrame(const image::Frame& frame, std::span<const MetadataEntry> metadata) override;
  void DoWriteMetadata(std::string_view name, std::span<const MetadataEntry> metadata) override;
  void DoStop() noexcept override;

 private:
  struct Session;
  std::uint32_t fps_;
  std::uint32_t quality_;
  std::uint64_t file_size_limit_;
  std::unique_ptr<Session> session_;
};

// The JPEG images of the frames back to back in N.mjpeg, and N.meta.json: a JSON array with one
// object per frame ("ms" and the frame's entries) and per free-standing record ("noframe").
class HVX_API MJpegVideoWriter : public VideoWriter {
 public:
  // Throws std::invalid_argument for a quality outside 1..100.
  explicit MJpegVideoWriter(int quality);
  ~MJpegVideoWriter() override;

  int compression_quality() const { return quality_; }
  void SetCompressionQuality(int quality);

 protected:
  std::string DoStart(const std::string& file_name) override;
  void DoWriteFrame(const image::Frame& frame, std::span<const MetadataEntry> metadata) override;
  void DoWriteMetadata(std::string_view name, std::span<const MetadataEntry> metadata) override;
  void DoStop() noexcept override;

 private:
  class Impl;
  int quality_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hvx
