// The CPU converter-scaler on libyuv.
#include "hvx/image_processing/yuv_to_rgb.hpp"

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <array>

#include "hvx/core/errors.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::image {
namespace {

// `CPUYuvToBGRA32` uses this list as its gate, and only YUV420 and YUV422 lack their own case in
// its switch. A format added here without a case there would be converted as planar 4:2:2. The
// array has static storage, so the span handed to callers stays valid.
constexpr std::array<ColorFormat, 6> Supported = {ColorFormat::YUYV, ColorFormat::UYVY, ColorFormat::YUV422,
                                                  ColorFormat::NV12, ColorFormat::NV21, ColorFormat::YUV420};

// libyuv takes strides as signed `int`, while the frames keep theirs unsigned.
int I(std::uint32_t value) { return static_cast<int>(value); }

// Width and height are scaled independently, so the aspect ratio is not kept. The source must
// already be BGRA32, as the format is not checked here. The result carries the source's time code
// but the time of the scaling as its capture time.
void ScaleBGRA32Frame(AllocatableFrame& out, const Frame& source, const Size& size) {
  Frame::ReadOnlyDataView input(source);
  out.Allocate(ColorFormat::BGRA32, size);
  Frame::ReadWriteDataView output(out);
  libyuv::ARGBScale(input.buffer().data(), I(source.bytes_per_line()), source.size().width, source.size().height,
                    output.buffer().data(), I(out.bytes_per_line()), size.width, size.height, libyuv::kFilterBilinear);
  out.SetCaptureTime(std::chrono::steady_clock::now());
  out.SetTimeCode(source.time_code());
}

class CpuYuvToRgbConverterScaler : public YuvToRgbConverterScaler {
 public:
  ~CpuYuvToRgbConverterScaler() override = default;

  ColorFormat OutputColorFormat() const override { return ColorFormat::BGRA32; }
  std::span<const ColorFormat> SupportedInputColorFormats() const override {
    return CPUYuvToRgbConverterScalerSupportedInputColorFormats();
  }
  bool IsColorFormatSupported(ColorFormat format) const override {
    return IsCPUYuvToRgbConverterScalerColorFormatSupported(format);
  }
  // Conversion happens at once, and the retrieve methods then read the stored result as often as
  // needed. An unsupported format throws before the output is allocated, so the previously fed
  // frame survives.
  void FeedFrame(const Frame& frame) override { CPUYuvToBGRA32(converted_, frame); }
  // Writes straight to `out`, unlike the base version, so a frame fed earlier stays retrievable.
  void ConvertFrame(AllocatableFrame& out, const Frame& in) override { CPUYuvToBGRA32(out, in); }

  void RetrieveRgbFrame(AllocatableFrame& out) override { out.AssignFrom(converted_); }
  void RetrieveScaledRgbFrame(AllocatableFrame& out, const Size& size) override {
    ScaleBGRA32Frame(out, converted_, size);
  }
  // `rect` is in pixels of the converted frame and `size` is that of the output: a 100x50
  // rectangle with size 200x200 is stretched twice across and four times down.
  void RetrieveScaledRgbSubframe(AllocatableFrame& out, const Size& size, const Rect& rect) override {
    ThinMemoryFrame part = Subframe(static_cast<const MemoryFrame&>(converted_), rect);
    ScaleBGRA32Frame(out, part, size);
  }

 private:
  MemoryFrame converted_;
};

}  // namespace

RgbFrameSource::~RgbFrameSource() = default;
YuvToRgbConverterScaler::~YuvToRgbConverterScaler() = default;

void YuvToRgbConverterScaler::ConvertFrame(AllocatableFrame& out, const Frame& in) {
  FeedFrame(in);
  RetrieveRgbFrame(out);
}

std::unique_ptr<YuvToRgbConverterScaler> CreateCPUYuvToRgbConverterScaler() {
  return std::make_unique<CpuYuvToRgbConverterScaler>();
}

std::span<const ColorFormat> CPUYuvToRgbConverterScalerSupportedInputColorFormats() { return Supported; }

bool IsCPUYuvToRgbConverterScalerColorFormatSupported(ColorFormat format) {
  for (ColorFormat f : Supported) {
    if (f == format) return true;
  }
  return false;
}

void CPUYuvToBGRA32(AllocatableFrame& out, const Frame& in) {
  const ColorFormat format = in.color_format();
  if (!IsCPUYuvToRgbConverterScalerColorFormatSupported(format)) {
    throw LogicErrorWithStackTrace("CpuYuvToRgbConverter: Unsupported color format: " + ToString(format));
  }
  Frame::ReadOnlyDataView input(in);
  out.Allocate(ColorFormat::BGRA32, in.size());
  Frame::ReadWriteDataView output(out);
  const std::uint8_t* src = input.buffer().data();
  std::uint8_t* dst = output.buffer().data();
  const int line = I(in.bytes_per_line()), dst_line = I(out.bytes_per_line());
  const int w = in.size().width, h = in.size().height;
  // In NV12 and NV21 the interleaved chroma plane directly follows `h` luma rows and shares their
  // stride: at 480 rows of 640 bytes it begins at byte 307200. The widening cast keeps the product
  // out of 32-bit arithmetic.
  const std::uint8_t* chroma = src + static_cast<std::size_t>(in.bytes_per_line()) * h;
  switch (format) {
    // libyuv names ARGB by the little-endian word, so its bytes lie in memory as B, G, R, A, which
    // matches BGRA32.
    case ColorFormat::YUYV: libyuv::YUY2ToARGB(src, line, dst, dst_line, w, h); break;
    case ColorFormat::UYVY: libyuv::UYVYToARGB(src, line, dst, dst_line, w, h); break;
    case ColorFormat::NV12: libyuv::NV12ToARGB(src, line, chroma, line, dst, dst_line, w, h); break;
    case ColorFormat::NV21: libyuv::NV21ToARGB(src, line, chroma, line, dst, dst_line, w, h); break;
    // The check at the top lets only YUV420 and YUV422 get here. Their chroma planes have strides
    // of their own, hence the per-plane views.
    default: {
      auto y = YMatrixViewFromFrameView(input), u = UMatrixViewFromFrameView(input), v = VMatrixViewFromFrameView(input);
      if (format == ColorFormat::YUV420) {
        libyuv::I420ToARGB(y.data, y.stride, u.data, u.stride, v.data, v.stride, dst, dst_line, w, h);
      } else {
        libyuv::I422ToARGB(y.data, y.stride, u.data, u.stride, v.data, v.stride, dst, dst_line, w, h);
      }
      break;
    }
  }
  out.SetCaptureTime(std::chrono::steady_clock::now());
  out.SetTimeCode(in.time_code());
}

}  // namespace hvx::image
