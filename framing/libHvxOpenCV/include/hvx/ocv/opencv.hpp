// Frames of the auto-framing stack and OpenCV images: a mapped frame's bytes as an image without
// copying, any supported frame as an 8-bit BGR image, a BGR image as a frame of a chosen colour
// format (the YUV layouts packed here from OpenCV's I420), and still image files read into frames.
// Working images are kept per thread and reused.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/color_format.hpp"
#include "hvx/image/frame.hpp"

namespace hvx::ocv {

// The OpenCV element type and image size of a frame of the format (4:2:0 formats stack their
// chroma below the luma rows).
HVX_API int CvMatTypeFor(image::ColorFormat format);
HVX_API cv::Size CvMatSizeFor(image::ColorFormat format, const Size& size);

HVX_API std::span<const image::ColorFormat> SupportedBgr24ToFrameFormats();
HVX_API std::span<const image::ColorFormat> SupportedFrameToBgr24Formats();
HVX_API bool IsBgr24ToFrameConversionSupported(image::ColorFormat format);
HVX_API bool IsFrameToBgr24ConversionSupported(image::ColorFormat format);

// Valid while the frame stays mapped.
HVX_API cv::Mat ThinCvMatFrom(const image::Frame::ReadOnlyDataView& view);
HVX_API void CopyConvertFrameToBgr24(cv::Mat& out, const image::Frame& frame);
HVX_API void CopyConvertBgr24ToFrame(image::AllocatableFrame& frame, image::ColorFormat format, const cv::Mat& bgr);

namespace bgr2yuv {
HVX_API void BGR2YUYV(const cv::Mat& bgr, cv::Mat& out);
HVX_API void BGR2UYVY(const cv::Mat& bgr, cv::Mat& out);
HVX_API void BGR2YUV422(const cv::Mat& bgr, cv::Mat& out);
HVX_API void BGR2NV12(const cv::Mat& bgr, cv::Mat& out);
HVX_API void BGR2NV21(const cv::Mat& bgr, cv::Mat& out);
}  // namespace bgr2yuv

// A read-only data view with OpenCV views of the Y, U and V planes of a frame whose samples of
// a plane lie side by side (planar and Grey frames); the planes keep their row step. A plane whose
// samples are interleaved with others (YUYV, NV12 chroma) is refused.
class HVX_API ReadOnlyYUVFrameView : public image::Frame::ReadOnlyDataView {
 public:
  explicit ReadOnlyYUVFrameView(const image::Frame& frame) : ReadOnlyDataView(frame) {}
  cv::Mat GetYMatView() const;
  cv::Mat GetUMatView() const;
  cv::Mat GetVMatView() const;
};

using ImageTransform = std::function<cv::Mat(const cv::Mat&)>;

HVX_API void ReadFrameFromFile(image::AllocatableFrame& frame, image::ColorFormat format, const std::string& path,
                               const ImageTransform& transform = {});
HVX_API void ReadFrameFromFileScaleTo(image::AllocatableFrame& frame, image::ColorFormat format, const Size& size,
                                      const std::string& path);
HVX_API void ReadFrameFromFileScalePadTo(image::AllocatableFrame& frame, image::ColorFormat format, const Size& size,
                                         const std::string& path);
// YUYV, or UYVY when `uyvy` is set.
HVX_API void ReadYuvFrameFromFile(image::AllocatableFrame& frame, const std::string& path,
                                  const ImageTransform& transform = {}, bool uyvy = false);
// A new 8-bit BGR image of the target size: the source resized into it (keeping its aspect
// ratio, centred) on the fill colour, given in blue, green, red order.
HVX_API cv::Mat PadImageToTargetResolution(const cv::Mat& source, const Size& target, bool keep_aspect,
                                           std::array<std::uint8_t, 3> fill);

}  // namespace hvx::ocv
