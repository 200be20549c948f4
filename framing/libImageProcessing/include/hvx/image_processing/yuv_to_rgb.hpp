// Camera frames in the six YUV layouts to BGRA frames on libyuv (BT.601 limited range): fed one
// frame at a time, converted once at full size, then handed out whole, scaled or cut and scaled.
#pragma once

#include <memory>
#include <span>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/color_format.hpp"
#include "hvx/image/frame.hpp"

namespace hvx::image {

class HVX_API RgbFrameSource {
 public:
  virtual ~RgbFrameSource();
  virtual void RetrieveRgbFrame(AllocatableFrame& out) = 0;
  virtual void RetrieveScaledRgbFrame(AllocatableFrame& out, const Size& size) = 0;
  virtual void RetrieveScaledRgbSubframe(AllocatableFrame& out, const Size& size, const Rect& rect) = 0;
};

class HVX_API YuvToRgbConverterScaler : public RgbFrameSource {
 public:
  ~YuvToRgbConverterScaler() override;
  virtual ColorFormat OutputColorFormat() const = 0;
  virtual std::span<const ColorFormat> SupportedInputColorFormats() const = 0;
  virtual bool IsColorFormatSupported(ColorFormat format) const = 0;
  virtual void FeedFrame(const Frame& frame) = 0;
  // Feeds the frame and retrieves it whole.
  virtual void ConvertFrame(AllocatableFrame& out, const Frame& in);
};

HVX_API std::unique_ptr<YuvToRgbConverterScaler> CreateCPUYuvToRgbConverterScaler();
// YUYV, UYVY, YUV422, NV12, NV21, YUV420.
HVX_API std::span<const ColorFormat> CPUYuvToRgbConverterScalerSupportedInputColorFormats();
HVX_API bool IsCPUYuvToRgbConverterScalerColorFormatSupported(ColorFormat format);
// One frame to BGRA32 at its size, stamped with the time of the conversion.
HVX_API void CPUYuvToBGRA32(AllocatableFrame& out, const Frame& in);

}  // namespace hvx::image
