// JPEG coding of frames over TurboJPEG: a compressor from the stack's YUV and grey formats (packed
// and semi-planar layouts are converted to planes first) and a decompressor into planar frames.
// Objects are movable, not copyable, and not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/color_format.hpp"
#include "hvx/image/frame.hpp"

namespace hvx::jpeg {

class HVX_API Compressor {
 public:
  // Throws std::invalid_argument for a quality outside 1 to 100.
  explicit Compressor(int quality);
  Compressor(Compressor&& other) noexcept;
  Compressor& operator=(Compressor&& other) noexcept;
  ~Compressor();

  void SetCompressionQuality(int quality);
  int compression_quality() const;

  // Makes out a Jpeg frame of the input's size and time code; a Jpeg input is copied as it is.
  void CompressYUV(image::AllocatableFrame& out, const image::Frame::ReadOnlyDataView& in);

  static std::span<const image::ColorFormat> SupportedInputFormats();
  static bool SupportsInputFormat(image::ColorFormat format);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Selects the strict DecompressTo, which refuses a header that disagrees with the frame.
struct RequireConsistentMetadata_t {};
inline constexpr RequireConsistentMetadata_t RequireConsistentMetadata{};

struct JpegHeader {
  image::ColorFormat format = image::ColorFormat::Invalid;
  Size size;
};

class HVX_API Decompressor {
 public:
  Decompressor();
  Decompressor(Decompressor&& other) noexcept;
  Decompressor& operator=(Decompressor&& other) noexcept;
  ~Decompressor();

  // Grey, YUV420 or YUV422 by the image's colour space and subsampling; Invalid otherwise.
  JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes);
  void DecompressTo(image::AllocatableFrame& out, std::span<const std::uint8_t> bytes);
  // Only a 4:2:2 image is accepted.
  void DecompressToYUV422(image::AllocatableFrame& out, std::span<const std::uint8_t> bytes);
  // A Jpeg frame; a header whose size disagrees with the frame's is logged and used.
  void DecompressTo(image::AllocatableFrame& out, const image::Frame::ReadOnlyDataView& in);
  // The same, but the disagreement throws.
  void DecompressTo(image::AllocatableFrame& out, const image::Frame::ReadOnlyDataView& in, RequireConsistentMetadata_t);

  unsigned allocate_align_by() const;
  void SetAllocateAlignBy(unsigned align_by);
  bool print_decompression_time() const;
  void SetPrintDecompressionTime(bool print);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hvx::jpeg
