// Cutting and scaling YUV frames with libyuv: to I420 with the crop, nearest-sample scaling, and
// back to the source's format.
#include <libyuv.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "hvx/image/plane_views.hpp"
#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/keen_frame/web_cam/mover.hpp"

namespace hvx::keen_frame::web_cam {

// Cuts a crop out of a YUV frame, scales it and writes it in the source's colour format. Both
// CropAndScale overloads check the format and then share CropScaleAndConvert, which turns the crop
// into I420 in cropped_, scales it and converts it back; a YUV420 crop is scaled straight into the
// output. cropped_ and scaled_ are members that later calls reuse, so two calls on one cropper
// must not overlap in time. A conversion that libyuv reports as failed becomes an exception.
YuvFrameCropper::~YuvFrameCropper() = default;

namespace {

using image::ColorFormat;

// A format added here needs a case in FourCC too; without one it would pass Check and reach libyuv
// as 0.
constexpr std::array<ColorFormat, 6> kSupportedFormats = {ColorFormat::YUYV, ColorFormat::UYVY, ColorFormat::YUV422,
                                                          ColorFormat::NV12, ColorFormat::NV21, ColorFormat::YUV420};

std::uint32_t FourCC(ColorFormat format) {
  switch (format) {
    case ColorFormat::YUYV: return libyuv::FOURCC_YUYV;
    case ColorFormat::UYVY: return libyuv::FOURCC_UYVY;
    case ColorFormat::NV12: return libyuv::FOURCC_NV12;
    case ColorFormat::NV21: return libyuv::FOURCC_NV21;
    case ColorFormat::YUV420: return libyuv::FOURCC_I420;
    case ColorFormat::YUV422: return libyuv::FOURCC_I422;
    default: return 0;
  }
}

// The three planes of a mapped I420 frame.
struct Planes {
  std::uint8_t* y;
  int y_stride;
  std::uint8_t* u;
  int u_stride;
  std::uint8_t* v;
  int v_stride;
};

// Copies pointers and strides, no pixels, so the view has to outlive the result.
Planes PlanesOf(const image::Frame::ReadWriteDataView& view) {
  auto y = image::YMatrixViewFromFrameView(view);
  auto u = image::UMatrixViewFromFrameView(view);
  auto v = image::VMatrixViewFromFrameView(view);
  return {y.data, y.row_stride(), u.data, u.row_stride(), v.data, v.row_stride()};
}

}  // namespace

std::span<const ColorFormat> CpuYuvFrameCropper::SupportedColorFormats() const { return kSupportedFormats; }

bool CpuYuvFrameCropper::IsColorFormatSupported(ColorFormat format) const {
  return std::find(kSupportedFormats.begin(), kSupportedFormats.end(), format) != kSupportedFormats.end();
}

void CpuYuvFrameCropper::Check(const image::Frame& in) const {
  if (!IsColorFormatSupported(in.color_format())) {
    throw std::logic_error("CpuYuvFrameCropper: Unsupported color format: " + image::ToString(in.color_format()));
  }
}

void CpuYuvFrameCropper::CropAndScale(image::AllocatableFrame& out, const image::Frame& in, const Size& out_size,
                                      const Rect& crop) {
  // Checked before anything is allocated, so a refused source leaves out untouched.
  Check(in);
  // CropScaleAndConvert reads the target size from out, so the allocation comes first.
  out.Allocate(in.color_format(), out_size);
  CropScaleAndConvert(out, in, crop);
  out.SetCaptureTime(Now());
  out.SetTimeCode(in.time_code());
}

void CpuYuvFrameCropper::CropAndScale(image::Frame& out, const image::Frame& in, const Rect& crop) {
  Check(in);
  CropScaleAndConvert(out, in, crop);
}

void CpuYuvFrameCropper::CropScaleAndConvert(image::Frame& out, const image::Frame& in, const Rect& crop) {
  const std::uint32_t fourcc = FourCC(in.color_format());
  cropped_.Allocate(ColorFormat::YUV420, {crop.width, crop.height});
  {
    // The block ends both views before cropped_ is mapped again below for scaling.
    image::Frame::ReadOnlyDataView source(in);
    image::Frame::ReadWriteDataView target(cropped_);
    const Planes c = PlanesOf(target);
    const auto bytes = source.buffer();
    // One call both cuts and converts: the crop's origin and size go in next to the full source
    // size, and a result other than 0 means failure.
    if (libyuv::ConvertToI420(bytes.data(), bytes.size(), c.y, c.y_stride, c.u, c.u_stride, c.v, c.v_stride, crop.x,
                              crop.y, in.size().width, in.size().height, crop.width, crop.height, libyuv::kRotate0,
                              fourcc) != 0) {
      throw std::runtime_error("CpuYuvFrameCropper: conversion of the crop failed");
    }
  }
  image::Frame::ReadWriteDataView cropped(cropped_);
  const Planes c = PlanesOf(cropped);
  const Size size = out.size();
  // The crop is already in the output's layout, so scaled_ and the conversion back are not needed.
  if (fourcc == libyuv::FOURCC_I420) {
    image::Frame::ReadWriteDataView destination(out);
    const Planes d = PlanesOf(destination);
    libyuv::I420Scale(c.y, c.y_stride, c.u, c.u_stride, c.v, c.v_stride, crop.width, crop.height, d.y, d.y_stride,
                      d.u, d.u_stride, d.v, d.v_stride, size.width, size.height, libyuv::kFilterNone);
    return;
  }
  scaled_.Allocate(ColorFormat::YUV420, size);
  image::Frame::ReadWriteDataView scaled(scaled_);
  const Planes s = PlanesOf(scaled);
  libyuv::I420Scale(c.y, c.y_stride, c.u, c.u_stride, c.v, c.v_stride, crop.width, crop.height, s.y, s.y_stride, s.u,
                    s.u_stride, s.v, s.v_stride, size.width, size.height, libyuv::kFilterNone);
  image::Frame::ReadWriteDataView destination(out);
  // fourcc comes from the source, so out is written in the source's layout, with its own
  // bytes_per_line as the stride; this is why the two formats have to agree.
  if (libyuv::ConvertFromI420(s.y, s.y_stride, s.u, s.u_stride, s.v, s.v_stride, destination.buffer().data(),
                              static_cast<int>(out.bytes_per_line()), size.width, size.height, fourcc) != 0) {
    throw std::runtime_error("CpuYuvFrameCropper: conversion to the output format failed");
  }
}

}  // namespace hvx::keen_frame::web_cam
