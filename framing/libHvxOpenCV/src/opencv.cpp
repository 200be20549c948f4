// Frame and OpenCV image conversions, the YUV packers and image files read into frames.
#include "hvx/ocv/opencv.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hvx/core/errors.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::ocv {
namespace {

using image::ColorFormat;

// YUV422 appears here but not in the reverse list, because CvMatTypeFor has no Mat type for it.
// The conversion functions never consult either list, so a case added to or removed from their
// switches needs the same change here.
constexpr ColorFormat bgr_to_frame[] = {ColorFormat::BGR24,  ColorFormat::RGB24, ColorFormat::RGB32, ColorFormat::BGR32,
                                        ColorFormat::RGBA32, ColorFormat::BGRA32, ColorFormat::Grey, ColorFormat::YUV420,
                                        ColorFormat::YUV422, ColorFormat::NV12,  ColorFormat::NV21,  ColorFormat::YUYV,
                                        ColorFormat::UYVY};
// The three float formats can only be read: CopyConvertBgr24ToFrame has no case for them.
constexpr ColorFormat frame_to_bgr[] = {ColorFormat::BGR24,      ColorFormat::RGB24,   ColorFormat::RGB32,
                                        ColorFormat::BGR32,      ColorFormat::RGBA32,  ColorFormat::BGRA32,
                                        ColorFormat::Grey,       ColorFormat::YUV420,  ColorFormat::NV12,
                                        ColorFormat::NV21,       ColorFormat::YUYV,    ColorFormat::UYVY,
                                        ColorFormat::BGRFloat32, ColorFormat::YFloat32, ColorFormat::RGBFloat32};

template <std::size_t N>
bool Contains(const ColorFormat (&list)[N], ColorFormat format) {
  return std::find(std::begin(list), std::end(list), format) != std::end(list);
}

// Working images of this thread, one per purpose.
enum class Purpose { I420, Converted, Float, Decoded, Transformed, Resized };

// Each purpose gets its own Mat per thread, and every call returns that same object, so a buffer
// is reused while size and type stay the same. The purposes must stay distinct along a call chain:
// a packer reads I420 while it writes Converted. A reference is good only until the same purpose
// is used again on this thread.
template <Purpose P>
cv::Mat& Scratch() {
  thread_local cv::Mat image;
  return image;
}

bool IsYuv(ColorFormat f) {
  return f == ColorFormat::YUYV || f == ColorFormat::UYVY || f == ColorFormat::NV12 || f == ColorFormat::NV21 ||
         f == ColorFormat::YUV420 || f == ColorFormat::YUV422;
}

// The formats of IsYuv without the packed YUYV and UYVY; CopyConvertBgr24ToFrame asks for an even
// height only for these.
bool IsPlanarYuv(ColorFormat f) {
  return f == ColorFormat::NV12 || f == ColorFormat::NV21 || f == ColorFormat::YUV420 || f == ColorFormat::YUV422;
}

// The I420 planes of a BGR image in this thread's scratch image.
const cv::Mat& ToI420(const cv::Mat& bgr) {
  // The result has bgr.rows * 3 / 2 rows of bgr.cols bytes without padding: luma first, then the
  // whole U plane, then the whole V plane. The packers depend on this to find the planes by plain
  // offsets.
  cv::cvtColor(bgr, Scratch<Purpose::I420>(), cv::COLOR_BGR2YUV_I420);
  return Scratch<Purpose::I420>();
}

// Turns 4:2:0 planes into packed 4:2:2 by using each chroma row for two picture rows. Width and
// height must be even, since the inner loop takes two pixels at a time and the plane offsets halve
// both. The out image must not be the I420 scratch image, which is read throughout.
void PackYuv422(const cv::Mat& bgr, cv::Mat& out, bool y_first) {
  const cv::Mat& i420 = ToI420(bgr);
  const int w = bgr.cols;
  const int h = bgr.rows;
  const std::uint8_t* y = i420.data;
  // For a 4x2 image luma takes bytes 0 to 7, U starts at 8 and V at 8 + 2 * 1 = 10.
  const std::uint8_t* u = y + static_cast<std::size_t>(w) * h;
  const std::uint8_t* v = u + static_cast<std::size_t>(w / 2) * (h / 2);
  out.create(h, w, CV_8UC2);
  for (int i = 0; i < h; ++i) {
    const std::uint8_t* yr = y + static_cast<std::size_t>(i) * w;
    // Rows 0 and 1 both give i / 2 = 0 and so share a chroma row; rows 2 and 3 use the next one.
    const std::uint8_t* ur = u + static_cast<std::size_t>(i / 2) * (w / 2);
    const std::uint8_t* vr = v + static_cast<std::size_t>(i / 2) * (w / 2);
    std::uint8_t* o = out.ptr<std::uint8_t>(i);
    // Four output bytes cover two pixels, which keep their own luma and share one U and one V.
    for (int j = 0; j < w; j += 2) {
      if (y_first) {
        o[0] = yr[j], o[1] = ur[j / 2], o[2] = yr[j + 1], o[3] = vr[j / 2];
      } else {
        o[0] = ur[j / 2], o[1] = yr[j], o[2] = vr[j / 2], o[3] = yr[j + 1];
      }
      o += 4;
    }
  }
}

// Copies luma unchanged and interleaves the two quarter-size chroma planes behind it, U first for
// NV12 and V first for NV21. Both dimensions must be even for the quarters to be exact: 4x2 has 8
// luma bytes and 2 of each chroma, 12 in all, which fill the 3 rows of 4.
void PackSemiPlanar(const cv::Mat& bgr, cv::Mat& out, bool u_first) {
  const cv::Mat& i420 = ToI420(bgr);
  const std::size_t luma = static_cast<std::size_t>(bgr.cols) * bgr.rows;
  const std::size_t quarter = luma / 4;
  out.create(bgr.rows * 3 / 2, bgr.cols, CV_8UC1);
  std::memcpy(out.data, i420.data, luma);
  const std::uint8_t* u = i420.data + luma;
  const std::uint8_t* v = u + quarter;
  std::uint8_t* o = out.data + luma;
  for (std::size_t k = 0; k < quarter; ++k) {
    *o++ = u_first ? u[k] : v[k];
    *o++ = u_first ? v[k] : u[k];
  }
}

cv::Mat PlaneView(const ConstMatrixView<std::uint8_t>& plane, ColorFormat format) {
  // Neighbouring elements of a one-channel Mat are adjacent bytes, so a plane whose samples lie
  // further apart, such as the chroma of NV12, cannot be described without copying.
  if (plane.step != 1) {
    throw RuntimeErrorWithStackTrace("ReadOnlyYUVFrameView does not support interleaved planes, got " +
                                     image::ToString(format));
  }
  // The Mat borrows the plane's memory and must not outlive it. The cast is there because cv::Mat
  // takes only a non-const pointer; callers must treat the pixels as read-only.
  return cv::Mat(plane.height, plane.width, CV_8UC1, const_cast<std::uint8_t*>(plane.data),
                 static_cast<std::size_t>(plane.row_stride()));
}

}  // namespace

int CvMatTypeFor(ColorFormat format) {
  switch (format) {
    case ColorFormat::Grey: return CV_8UC1;
    case ColorFormat::RGB24:
    case ColorFormat::BGR24: return CV_8UC3;
    case ColorFormat::RGB32:
    case ColorFormat::BGR32:
    case ColorFormat::BGRA32:
    case ColorFormat::RGBA32: return CV_8UC4;
    case ColorFormat::RGBFloat32:
    case ColorFormat::BGRFloat32: return CV_32FC3;
    case ColorFormat::YUYV:
    case ColorFormat::UYVY: return CV_8UC2;
    // The 4:2:0 formats are one tall single-channel image with the chroma rows below the luma,
    // which is how cvtColor expects them. CvMatSizeFor supplies the matching extra rows.
    case ColorFormat::NV12:
    case ColorFormat::NV21:
    case ColorFormat::YUV420: return CV_8UC1;
    case ColorFormat::YFloat32: return CV_32FC1;
    default: break;
  }
  throw RuntimeErrorWithStackTrace("Constructing cv::Mat is not supported for " + image::ToString(format));
}

cv::Size CvMatSizeFor(ColorFormat format, const Size& size) {
  if (format == ColorFormat::NV12 || format == ColorFormat::NV21 || format == ColorFormat::YUV420) {
    // An odd height is rounded up before halving, so the last luma row still has chroma: 480 gives
    // 480 + 240 = 720 rows and 481 gives 481 + 241 = 722.
    return {size.width, size.height + (size.height + size.height % 2) / 2};
  }
  return {size.width, size.height};
}

std::span<const ColorFormat> SupportedBgr24ToFrameFormats() { return bgr_to_frame; }
std::span<const ColorFormat> SupportedFrameToBgr24Formats() { return frame_to_bgr; }
bool IsBgr24ToFrameConversionSupported(ColorFormat format) { return Contains(bgr_to_frame, format); }
bool IsFrameToBgr24ConversionSupported(ColorFormat format) { return Contains(frame_to_bgr, format); }

// Wraps the mapped bytes of the view without copying, so the Mat may be used only while the view
// is alive, and only for reading. Formats unknown to CvMatTypeFor throw before any buffer is
// touched.
cv::Mat ThinCvMatFrom(const image::Frame::ReadOnlyDataView& view) {
  const image::Frame& frame = view.frame();
  const ColorFormat format = frame.color_format();
  const int type = CvMatTypeFor(format);
  // In I420 two half-width chroma rows share one row of the Mat. With padded lines the gap would
  // fall in the middle of such a row, where the Mat's single step cannot skip it.
  if (format == ColorFormat::YUV420 && frame.bytes_per_line() != static_cast<std::uint32_t>(frame.size().width)) {
    throw RuntimeErrorWithStackTrace("ThinCvMatFrom does not support YUV420 frames with padding, got " +
                                     std::to_string(frame.bytes_per_line()) + " BPL for " + ToString(frame.size()));
  }
  const cv::Size size = CvMatSizeFor(format, frame.size());
  std::span<const std::uint8_t> bytes = view.buffer();
  return cv::Mat(size.height, size.width, type, const_cast<std::uint8_t*>(bytes.data()), frame.bytes_per_line());
}

void CopyConvertFrameToBgr24(cv::Mat& out, const image::Frame& frame) {
  // The view is declared before the Mat that borrows from it, so it is destroyed after it, also
  // when a conversion throws.
  image::Frame::ReadOnlyDataView view(frame);
  cv::Mat in = ThinCvMatFrom(view);
  switch (frame.color_format()) {
    case ColorFormat::Grey: cv::cvtColor(in, out, cv::COLOR_GRAY2BGR); return;
    case ColorFormat::RGB24: cv::cvtColor(in, out, cv::COLOR_RGB2BGR); return;
    // A real copy is needed here: assigning the header would leave out pointing into the frame's
    // mapped memory after the view is gone.
    case ColorFormat::BGR24: in.copyTo(out); return;
    case ColorFormat::RGB32:
    case ColorFormat::RGBA32: cv::cvtColor(in, out, cv::COLOR_RGBA2BGR); return;
    case ColorFormat::BGR32:
    case ColorFormat::BGRA32: cv::cvtColor(in, out, cv::COLOR_BGRA2BGR); return;
    case ColorFormat::RGBFloat32:
      // convertTo scales and saturates but does not reorder channels, so RGB needs a second step
      // through the scratch image. Samples are taken as 0 to 1: 0.5 becomes 127.5 and is rounded
      // to 128, and anything above 1 ends at 255.
      in.convertTo(Scratch<Purpose::Float>(), CV_8UC3, 255, 0);
      cv::cvtColor(Scratch<Purpose::Float>(), out, cv::COLOR_RGB2BGR);
      return;
    case ColorFormat::BGRFloat32: in.convertTo(out, CV_8UC3, 255, 0); return;
    case ColorFormat::YFloat32:
      in.convertTo(Scratch<Purpose::Float>(), CV_8U, 255, 0);
      cv::cvtColor(Scratch<Purpose::Float>(), out, cv::COLOR_GRAY2BGR);
      return;
    case ColorFormat::YUYV: cv::cvtColor(in, out, cv::COLOR_YUV2BGR_YUY2); return;
    case ColorFormat::UYVY: cv::cvtColor(in, out, cv::COLOR_YUV2BGR_UYVY); return;
    case ColorFormat::NV12: cv::cvtColor(in, out, cv::COLOR_YUV2BGR_NV12); return;
    case ColorFormat::NV21: cv::cvtColor(in, out, cv::COLOR_YUV2BGR_NV21); return;
    case ColorFormat::YUV420: cv::cvtColor(in, out, cv::COLOR_YUV2BGR_I420); return;
    default: break;
  }
  // ThinCvMatFrom refused every other format already.
  throw RuntimeErrorWithStackTrace("Constructing cv::Mat is not supported for " + image::ToString(frame.color_format()));
}

// The frame is assigned only after the whole conversion has succeeded, so a refused format, a bad
// size or an OpenCV exception leaves it as it was.
void CopyConvertBgr24ToFrame(image::AllocatableFrame& frame, ColorFormat format, const cv::Mat& bgr) {
  if (bgr.cols % 2 != 0 && IsYuv(format)) {
    throw RuntimeErrorWithStackTrace("Converting to YUV color spaces requires dividable by 2 width");
  }
  // An odd height with YUYV or UYVY passes this check and is refused later by OpenCV's own I420
  // conversion.
  if (bgr.rows % 2 != 0 && IsPlanarYuv(format)) {
    throw RuntimeErrorWithStackTrace("Converting to planar YUV color spaces requires dividable by 2 height");
  }
  cv::Mat& converted = Scratch<Purpose::Converted>();
  const cv::Mat* result = &converted;
  switch (format) {
    case ColorFormat::Grey: cv::cvtColor(bgr, converted, cv::COLOR_BGR2GRAY); break;
    case ColorFormat::RGB24: cv::cvtColor(bgr, converted, cv::COLOR_BGR2RGB); break;
    // BGR24 needs no conversion, so the input's pixels go straight to the frame without a detour
    // through the scratch image.
    case ColorFormat::BGR24: result = &bgr; break;
    case ColorFormat::RGB32:
    // OpenCV sets the added fourth channel to 255, fully opaque.
    case ColorFormat::RGBA32: cv::cvtColor(bgr, converted, cv::COLOR_BGR2RGBA); break;
    case ColorFormat::BGR32:
    case ColorFormat::BGRA32: cv::cvtColor(bgr, converted, cv::COLOR_BGR2BGRA); break;
    case ColorFormat::YUYV: bgr2yuv::BGR2YUYV(bgr, converted); break;
    case ColorFormat::UYVY: bgr2yuv::BGR2UYVY(bgr, converted); break;
    case ColorFormat::NV12: bgr2yuv::BGR2NV12(bgr, converted); break;
    case ColorFormat::NV21: bgr2yuv::BGR2NV21(bgr, converted); break;
    case ColorFormat::YUV420: cv::cvtColor(bgr, converted, cv::COLOR_BGR2YUV_I420); break;
    case ColorFormat::YUV422: bgr2yuv::BGR2YUV422(bgr, converted); break;
    default:
      throw RuntimeErrorWithStackTrace("Conversion from BGR24 to " + image::ToString(format) +
                                       " is not yet supported by CopyConvertBgr24ToFrame");
  }
  const auto now = std::chrono::steady_clock::now();
  // The size comes from the input, not from the result, because 4:2:0 and YUV422 results have more
  // rows than the picture. A 640x480 NV12 result has 720 rows, but the frame is still 640x480 with
  // 640 bytes per line.
  frame.AssignFromBytes(format, {bgr.cols, bgr.rows}, static_cast<std::uint32_t>(result->step[0]), result->data,
                        result->total() * result->elemSize(), now, Timecode::FromSteadyClock(now));
}

namespace bgr2yuv {

void BGR2YUYV(const cv::Mat& bgr, cv::Mat& out) { PackYuv422(bgr, out, true); }
void BGR2UYVY(const cv::Mat& bgr, cv::Mat& out) { PackYuv422(bgr, out, false); }
void BGR2NV12(const cv::Mat& bgr, cv::Mat& out) { PackSemiPlanar(bgr, out, true); }
void BGR2NV21(const cv::Mat& bgr, cv::Mat& out) { PackSemiPlanar(bgr, out, false); }

// Widens 4:2:0 to planar 4:2:2 by repeating chroma rows; no new chroma is computed. Luma takes h
// rows of the output and the two half-width planes together take another h, hence 2 * h rows.
void BGR2YUV422(const cv::Mat& bgr, cv::Mat& out) {
  const cv::Mat& i420 = ToI420(bgr);
  const int w = bgr.cols;
  const int h = bgr.rows;
  const std::size_t luma = static_cast<std::size_t>(w) * h;
  const std::size_t half = static_cast<std::size_t>(w / 2);
  out.create(2 * h, w, CV_8UC1);
  std::memcpy(out.data, i420.data, luma);
  // Each chroma row of the 4:2:0 planes serves two rows of the 4:2:2 ones.
  for (int plane = 0; plane < 2; ++plane) {
    // For a 4x2 image the input planes start at 8 and 10, while the output planes, twice as tall,
    // start at 8 and 12.
    const std::uint8_t* in = i420.data + luma + plane * half * (h / 2);
    std::uint8_t* o = out.data + luma + plane * half * h;
    for (int r = 0; r < h; ++r) std::memcpy(o + r * half, in + (r / 2) * half, half);
  }
}

}  // namespace bgr2yuv

cv::Mat ReadOnlyYUVFrameView::GetYMatView() const {
  return PlaneView(image::YMatrixViewFromFrameView(*this), frame().color_format());
}
cv::Mat ReadOnlyYUVFrameView::GetUMatView() const {
  return PlaneView(image::UMatrixViewFromFrameView(*this), frame().color_format());
}
cv::Mat ReadOnlyYUVFrameView::GetVMatView() const {
  return PlaneView(image::VMatrixViewFromFrameView(*this), frame().color_format());
}

void ReadFrameFromFile(image::AllocatableFrame& frame, ColorFormat format, const std::string& path,
                       const ImageTransform& transform) {
  cv::Mat& decoded = Scratch<Purpose::Decoded>();
  // IMREAD_COLOR yields 8-bit BGR for grey files too, which the conversions rely on. A missing or
  // undecodable file gives an empty Mat instead of an exception, hence the check that follows.
  decoded = cv::imread(path, cv::IMREAD_COLOR);
  if (decoded.empty()) throw RuntimeErrorWithStackTrace("Failed to read image from file: " + path);
  if (!transform) {
    CopyConvertBgr24ToFrame(frame, format, decoded);
    return;
  }
  cv::Mat& transformed = Scratch<Purpose::Transformed>();
  // A transform may return a new image or a header on shared pixels; either way its own scratch
  // slot keeps it apart from the decoded input.
  transformed = transform(decoded);
  CopyConvertBgr24ToFrame(frame, format, transformed);
}

void ReadFrameFromFileScaleTo(image::AllocatableFrame& frame, ColorFormat format, const Size& size,
                              const std::string& path) {
  ReadFrameFromFile(frame, format, path, [size](const cv::Mat& in) {
    // Stretches to exactly the requested size without regard to the aspect ratio. The lambda
    // returns a Mat header that shares the scratch pixels, so nothing is copied.
    cv::resize(in, Scratch<Purpose::Resized>(), cv::Size(size.width, size.height), 0, 0, cv::INTER_LINEAR);
    return Scratch<Purpose::Resized>();
  });
}

void ReadFrameFromFileScalePadTo(image::AllocatableFrame& frame, ColorFormat format, const Size& size,
                                 const std::string& path) {
  ReadFrameFromFile(frame, format, path,
                    [size](const cv::Mat& in) { return PadImageToTargetResolution(in, size, true, {128, 128, 128}); });
}

void ReadYuvFrameFromFile(image::AllocatableFrame& frame, const std::string& path, const ImageTransform& transform,
                          bool uyvy) {
  ReadFrameFromFile(frame, uyvy ? ColorFormat::UYVY : ColorFormat::YUYV, path, transform);
}

// Centres the picture on a canvas of the target size, with fill in the channel order of the Mat,
// blue first. Without keep_aspect the picture keeps its source size, and OpenCV throws if that
// does not fit into the target.
cv::Mat PadImageToTargetResolution(const cv::Mat& source, const Size& target, bool keep_aspect,
                                   std::array<std::uint8_t, 3> fill) {
  cv::Mat result(target.height, target.width, CV_8UC3, cv::Scalar(fill[0], fill[1], fill[2]));
  int w = source.cols;
  int h = source.rows;
  if (keep_aspect) {
    const double rw = static_cast<double>(target.width) / source.cols;
    const double rh = static_cast<double>(target.height) / source.rows;
    // The smaller ratio decides, so the picture fits both ways. 1920x1080 into 640x640 gives rw =
    // 0.333 and rh = 0.593, so w = 640 and h = 360. Equal ratios take the other branch and fill
    // the canvas.
    if (rh > rw) {
      w = target.width;
      h = static_cast<int>(rw * source.rows);
    } else {
      h = target.height;
      w = static_cast<int>(rh * source.cols);
    }
  }
  // Integer division puts an odd leftover pixel on the right or at the bottom. In the 640x640
  // example y is (640 - 360) / 2 = 140.
  const int x = (target.width - w) / 2;
  const int y = (target.height - h) / 2;
  // The region is a header onto result, and resize writes through it only because its size and
  // type already match what resize produces. The source must therefore be CV_8UC3; another type
  // would make OpenCV allocate a separate buffer and leave the canvas plain.
  cv::Mat region = result(cv::Rect(x, y, w, h));
  cv::resize(source, region, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
  return result;
}

}  // namespace hvx::ocv
