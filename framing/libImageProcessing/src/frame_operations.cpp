// Frame copy, luma extraction, fills, flips and padding.
#include "hvx/image_processing/frame_operations.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "hvx/core/errors.hpp"
#include "hvx/core/number_text.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::image {
namespace {

using CF = ColorFormat;

bool Is420(CF f) { return f == CF::NV12 || f == CF::NV21 || f == CF::YUV420; }
bool Is422(CF f) { return f == CF::YUYV || f == CF::UYVY || f == CF::YUV422; }
bool IsRgbWithoutAlpha(CF f) { return f == CF::RGB24 || f == CF::BGR24 || f == CF::RGB32 || f == CF::BGR32; }
bool IsRgbWithAlpha(CF f) { return f == CF::ARGB32 || f == CF::BGRA32 || f == CF::RGBA32 || f == CF::ABGR32; }
bool IsRgb(CF f) { return IsRgbWithoutAlpha(f) || IsRgbWithAlpha(f); }

std::int32_t Even(std::int32_t v) { return v + (v % 2); }

// Without a rectangle the whole target is meant; with one it must be non-empty and lie inside. The
// sums are made in 64 bits, since x + width near the 32-bit limit would wrap to a negative number
// and pass.
Rect GetFillRect(const std::optional<Rect>& rect, const Size& target, const char* operation) {
  if (!rect) return {0, 0, target.width, target.height};
  const Rect& r = *rect;
  if (r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 && static_cast<std::int64_t>(r.x) + r.width <= target.width &&
      static_cast<std::int64_t>(r.y) + r.height <= target.height) {
    return r;
  }
  throw LogicErrorWithStackTrace(std::string("Unable to ") + operation + ": of size: " + ToString(target) +
                                 " rect: " + ToString(r));
}

// Writes without a bounds check of its own, so r must come from GetFillRect or be derived from
// such a rectangle.
template <typename T>
void Store(const MatrixView<T>& m, T value, const Rect& r) {
  for (std::int32_t y = r.y; y < r.y + r.height; ++y) {
    for (std::int32_t x = r.x; x < r.x + r.width; ++x) m.at(y, x) = value;
  }
}

// Writes plane rows of `bytes` bytes: `rows` rows from input line `from` on, to output line `to`
// on, at byte offset `offset`.
void CopyRows(std::uint8_t* out, std::uint32_t out_line, const std::uint8_t* in, std::uint32_t in_line,
              std::uint64_t rows, std::uint64_t to, std::uint64_t offset, std::uint64_t bytes) {
  if (bytes == 0) return;
  for (std::uint64_t i = 0; i < rows; ++i) std::memmove(out + (to + i) * out_line + offset, in + i * in_line, bytes);
}

// Sends row y to height - 1 - y and column x to width - 1 - x as asked; with width 4, column 0
// lands in 3. The output must be separate memory, as a mirrored write in place would destroy
// samples not yet read.
void MirrorChannel(const MatrixView<std::uint8_t>& out, const ConstMatrixView<std::uint8_t>& in, bool horizontal,
                   bool vertical) {
  for (std::int32_t y = 0; y < in.height; ++y) {
    std::int32_t ty = vertical ? in.height - 1 - y : y;
    for (std::int32_t x = 0; x < in.width; ++x) out.at(ty, horizontal ? in.width - 1 - x : x) = in.at(y, x);
  }
}

void Pad(AllocatableFrame& out, const Frame& in, const Size& target, const Color& color) {
  const CF format = in.color_format();
  const Size size = in.size();
  out.Allocate(format, target);
  Frame::ReadOnlyDataView input(in);
  Frame::ReadWriteDataView output(out);
  // Integer halves put an odd leftover pixel on the right or at the bottom: padding 50 to 101
  // gives 25 before and 26 after.
  std::int32_t left = (target.width - size.width) / 2;
  std::int32_t top = (target.height - size.height) / 2;
  auto refuse = [&](bool bad_input, bool bad_target) {
    if (bad_input) {
      throw RuntimeErrorWithStackTrace("CopyPad: unable to pad frame of size " + ToString(size) + " for color format " +
                                       ToString(format));
    }
    if (bad_target) {
      throw RuntimeErrorWithStackTrace("CopyPad: unable to pad frame to resolution " + ToString(target) +
                                       " for color format " + ToString(format));
    }
  };
  if (Is420(format)) {
    // Chroma rows cover two luma rows, so the picture must start on an even one. With both heights
    // even, the gap is even too, and rounding up cannot push the picture out: a gap of 2 gives top
    // 1, then 2, leaving no strip below. Odd heights are refused next.
    top = Even(top);
    refuse(size.height % 2 != 0, target.height % 2 != 0);
  }
  if (Is420(format) || Is422(format)) {
    left = Even(left);
    refuse(size.width % 2 != 0, target.width % 2 != 0);
  }
  // The strips above and below span the full width, those beside the picture only its height, so
  // nothing is filled twice. Each is skipped when it has no extent, because the fill refuses an
  // empty rectangle.
  if (top > 0) FillFrame(output, color, Rect{0, 0, target.width, top});
  if (left > 0) FillFrame(output, color, Rect{0, top, left, size.height});
  CopyPerLine(output, input, Rect{left, top, size.width, size.height});
  if (left + size.width < target.width) {
    FillFrame(output, color, Rect{left + size.width, top, target.width - left - size.width, size.height});
  }
  if (top + size.height < target.height) {
    FillFrame(output, color, Rect{0, top + size.height, target.width, target.height - top - size.height});
  }
}

}  // namespace

namespace details {

// Relies on what CopyPerLine has checked: equal formats, a rectangle inside the output and of the
// input's size, even positions where chroma is shared. A 4x4 YUV420 picture put at (2, 4) of an
// 8x8 frame with 8-byte lines starts its luma at 4 * 8 + 2 = 34, U at 64 + 2 * 4 + 1 = 73 and V at
// 80 + 9 = 89.
void PerLineCopySameColorFormat(const Frame::ReadWriteDataView& out, const Frame::ReadOnlyDataView& in,
                                const Rect& rect) {
  const Frame& fi = in.frame();
  const Frame& fo = out.frame();
  const CF format = fi.color_format();
  const std::uint64_t n = Frame::MinimumBytesPerLine(format, fi.size().width);
  const std::uint32_t Lo = fo.bytes_per_line(), Li = fi.bytes_per_line();
  const std::uint64_t Ho = static_cast<std::uint64_t>(fo.size().height);
  const std::uint64_t Hi = static_cast<std::uint64_t>(fi.size().height);
  std::uint8_t* o = out.buffer().data();
  const std::uint8_t* i = in.buffer().data();
  const std::uint64_t x = static_cast<std::uint64_t>(rect.x), y = static_cast<std::uint64_t>(rect.y);
  // The layout's own rule turns x into bytes: 2 for YUYV is 4, 3 for RGB24 is 9. Planar formats
  // get their luma offset here.
  CopyRows(o, Lo, i, Li, Hi, y, Frame::MinimumBytesPerLine(format, rect.x), n);
  if (format == CF::NV12 || format == CF::NV21) {
    // The interleaved plane follows all luma lines and has the same line length. A pair covers two
    // columns in two bytes, so x serves as the byte offset unhalved, while y is halved.
    CopyRows(o + Lo * Ho, Lo, i + static_cast<std::uint64_t>(Li) * Hi, Li, (Hi + 1) / 2, y / 2, x, n);
  } else if (format == CF::YUV420 || format == CF::YUV422) {
    const bool half_height = format == CF::YUV420;
    const std::uint64_t in_rows = half_height ? (Hi + 1) / 2 : Hi;
    const std::uint64_t out_rows = half_height ? (Ho + 1) / 2 : Ho;
    // Half the luma row, rounded up: 5 bytes of luma go with 3 of each chroma.
    const std::uint64_t bytes = (n + n % 2) / 2;
    const std::uint32_t lo = Lo / 2, li = Li / 2;
    const std::uint8_t* iu = i + static_cast<std::uint64_t>(Li) * Hi;
    // V begins after the U rows of its own frame, so input and output each use their own row
    // count.
    const std::uint8_t* iv = iu + static_cast<std::uint64_t>(li) * in_rows;
    std::uint8_t* ou = o + static_cast<std::uint64_t>(Lo) * Ho;
    std::uint8_t* ov = ou + static_cast<std::uint64_t>(lo) * out_rows;
    const std::uint64_t to = half_height ? y / 2 : y;
    CopyRows(ou, lo, iu, li, in_rows, to, x / 2, bytes);
    CopyRows(ov, lo, iv, li, in_rows, to, x / 2, bytes);
  }
}

}  // namespace details

void CopyPerLine(const Frame::ReadWriteDataView& out, const Frame::ReadOnlyDataView& in, std::optional<Rect> rect) {
  const Frame& fi = in.frame();
  Frame& fo = out.frame();
  if (fi.color_format() == CF::Invalid) throw RuntimeErrorWithStackTrace("CopyPerLine: got invalid input frame");
  if (fo.color_format() == CF::Invalid) throw RuntimeErrorWithStackTrace("CopyPerLine: got invalid output frame");
  Rect r = rect.value_or(Rect{0, 0, fo.size().width, fo.size().height});
  if (rect && (r.x < 0 || r.y < 0 || static_cast<std::int64_t>(r.x) + r.width > fo.size().width ||
               static_cast<std::int64_t>(r.y) + r.height > fo.size().height)) {
    throw RuntimeErrorWithStackTrace("CopyPerLine: provided output rect " + ToString(r) +
                                     " is not in bound of the output frame of size " + ToString(fo.size()));
  }
  if (fi.size() != Size{r.width, r.height}) {
    throw RuntimeErrorWithStackTrace("CopyPerLine: unable to copy frame of size " + ToString(fi.size()) +
                                     " into output frame rect " + ToString(r));
  }
  const CF format = fi.color_format();
  // A shared chroma sample cannot be split, so positions and sizes must be even where chroma is
  // subsampled. The test holds for whole-frame copies too: a 5x4 NV12 frame is refused.
  bool odd_rows = Is420(format) && (r.height % 2 != 0 || r.y % 2 != 0);
  bool odd_columns = (Is420(format) || Is422(format)) && (r.width % 2 != 0 || r.x % 2 != 0);
  if (odd_rows || odd_columns) {
    throw RuntimeErrorWithStackTrace("CopyPerLine: unable to copy frame rect " + ToString(r) + " for color format " +
                                     ToString(format));
  }
  if (format != fo.color_format()) {
    throw RuntimeErrorWithStackTrace("CopyPerLine: copy of not matching input/output color formats is not implemented yet");
  }
  details::PerLineCopySameColorFormat(out, in, r);
  // Stamped last, so a refused copy leaves the old time and time code in place.
  fo.SetCaptureTime(fi.capture_time());
  fo.SetTimeCode(fi.time_code());
}

namespace {

// Calls sum with the view and the top-left corner of each source block, column before row, while
// at() takes the row first. Each output pixel stands for factor x factor input pixels.
template <typename Sum>
void CopyLuma(AllocatableFrame& out, const Frame::ReadOnlyDataView& in, std::int32_t factor, Sum sum) {
  ConstMatrixView<std::uint8_t> y = YMatrixViewFromFrameView(in);
  // Division drops incomplete blocks at the right and lower edges: 641 columns halve to 320, and
  // the last block reads columns 638 and 639, so sum stays inside the input. The luma view is
  // taken earlier, so a format without one throws before out is allocated.
  out.Allocate(CF::Grey, Size{y.width / factor, y.height / factor});
  Frame::ReadWriteDataView view(out);
  MatrixView<std::uint8_t> grey = MatrixViewFromGreyFrameView(view);
  for (std::int32_t r = 0; r < grey.height; ++r) {
    for (std::int32_t c = 0; c < grey.width; ++c) grey.at(r, c) = sum(y, c * factor, r * factor);
  }
}

}  // namespace

void CopyYChannelCpu(AllocatableFrame& out, const Frame::ReadOnlyDataView& in) {
  CopyLuma(out, in, 1, [](const ConstMatrixView<std::uint8_t>& y, int x, int r) { return y.at(r, x); });
}

void CopyYChannelDownscale2xCpu(AllocatableFrame& out, const Frame::ReadOnlyDataView& in) {
  CopyLuma(out, in, 2, [](const ConstMatrixView<std::uint8_t>& y, int x, int r) {
    return static_cast<std::uint8_t>((y.at(r, x) + y.at(r, x + 1) + y.at(r + 1, x) + y.at(r + 1, x + 1)) >> 2);
  });
}

void CopyYChannelDownscale3xCpu(AllocatableFrame& out, const Frame::ReadOnlyDataView& in) {
  CopyLuma(out, in, 3, [](const ConstMatrixView<std::uint8_t>& y, int x, int r) {
    int total = 0;
    for (int dy = 0; dy < 3; ++dy) {
      for (int dx = 0; dx < 3; ++dx) total += y.at(r + dy, x + dx);
    }
    // At most 9 * 255 = 2295 before the truncating division; a total of 17 gives 1.
    return static_cast<std::uint8_t>(total / 9);
  });
}

void FillMatrix1(const MatrixView<std::uint8_t>& matrix, std::uint8_t value, std::optional<Rect> rect) {
  Store(matrix, value, GetFillRect(rect, matrix.size(), "Fill subrect on uint8_t Data View"));
}

void FillMatrix1(const MatrixView<float>& matrix, float value, std::optional<Rect> rect) {
  Store(matrix, value, GetFillRect(rect, matrix.size(), "Fill subrect on float Data View"));
}

void FillMatrix2(const MatrixView<std::uint8_t>& m1, std::uint8_t v1, const MatrixView<std::uint8_t>& m2,
                 std::uint8_t v2, std::optional<Rect> rect) {
  // The rectangle is checked against m1 alone, so equal sizes are what makes it valid for m2.
  if (m1.size() != m2.size()) {
    throw LogicErrorWithStackTrace("FillMatrix2 requires both matrixes to be of the same size, got: " +
                                   ToString(m1.size()) + " vs " + ToString(m2.size()));
  }
  Rect r = GetFillRect(rect, m1.size(), "Fill subrect on two float Data Views");
  Store(m1, v1, r);
  Store(m2, v2, r);
}

void FillMatrix3(const MatrixView<std::uint8_t>& m1, std::uint8_t v1, const MatrixView<std::uint8_t>& m2,
                 std::uint8_t v2, const MatrixView<std::uint8_t>& m3, std::uint8_t v3, std::optional<Rect> rect) {
  if (m1.size() != m2.size() || m1.size() != m3.size()) {
    throw LogicErrorWithStackTrace("FillMatrix3 requires all three matrixes to be of the same size, got: " +
                                   ToString(m1.size()) + " vs " + ToString(m2.size()) + " vs " + ToString(m3.size()));
  }
  Rect r = GetFillRect(rect, m1.size(), "Fill subrect on three float Data Views");
  Store(m1, v1, r);
  Store(m2, v2, r);
  Store(m3, v3, r);
}

void FillGreyFrame(const Frame::ReadWriteDataView& frame, std::uint8_t value, std::optional<Rect> rect) {
  Rect r = GetFillRect(rect, frame->size(), "Fill subrect on Grey Data View");
  Store(MatrixViewFromGreyFrameView(frame), value, r);
}

void FillRgbFrame(const Frame::ReadWriteDataView& frame, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                  std::optional<Rect> rect) {
  // Checked here against the frame so that the refusal names this operation; FillMatrix3 checks
  // the rectangle again. An alpha or spare fourth byte keeps its value.
  Rect area = GetFillRect(rect, frame->size(), "Fill Rect on (RGB) Frame");
  FillMatrix3(RMatrixViewFromFrameView(frame), r, GMatrixViewFromFrameView(frame), g, BMatrixViewFromFrameView(frame), b,
              area);
}

void FillYuvFrame(const Frame::ReadWriteDataView& frame, std::uint8_t y, std::uint8_t u, std::uint8_t v,
                  std::optional<Rect> rect) {
  Rect r = GetFillRect(rect, frame->size(), "Fill Rect on (YUV) Frame");
  MatrixView<std::uint8_t> Y = YMatrixViewFromFrameView(frame);
  MatrixView<std::uint8_t> U = UMatrixViewFromFrameView(frame);
  MatrixView<std::uint8_t> V = VMatrixViewFromFrameView(frame);
  // Rounding up recovers the true subsampling of odd sizes: 5 columns with 3 chroma columns give 6
  // / 3 = 2, where 5 / 3 would give 1.
  const std::int32_t We = Even(Y.width), He = Even(Y.height);
  const std::int32_t uh = We / U.width, uv = He / U.height, vh = We / V.width, vv = He / V.height;
  const std::int32_t hf = std::max(uh, vh), vf = std::max(uv, vv);
  // Edges must fall on whole chroma samples, or the colour would reach pixels outside the
  // rectangle. A missing rectangle passes through the same check, so a 5-pixel-wide YUV frame is
  // refused as a whole.
  if (r.x % hf != 0 || r.width % hf != 0 || r.y % vf != 0 || r.height % vf != 0) {
    throw LogicErrorWithStackTrace("Unable to fill rect: " + ToString(r) + " in format: " +
                                   ToString(frame->color_format()));
  }
  Store(Y, y, r);
  // The divisions are exact after the check: {2, 4, 6, 8} in 4:2:0 becomes {1, 2, 3, 4}.
  Store(U, u, Rect{r.x / uh, r.y / uv, r.width / uh, r.height / uv});
  Store(V, v, Rect{r.x / vh, r.y / vv, r.width / vh, r.height / vv});
}

void FillFrame(const Frame::ReadWriteDataView& frame, const Color& color, std::optional<Rect> rect) {
  const CF format = frame->color_format();
  // Each family gets the colour in its own model. Float formats and JPEG match no branch and
  // throw.
  if (IsRgb(format)) {
    Rect r = GetFillRect(rect, frame->size(), "Fill Rect on (RGB) Frame");
    ColorRGB rgb = color.rgb();
    FillMatrix3(RMatrixViewFromFrameView(frame), rgb.red, GMatrixViewFromFrameView(frame), rgb.green,
                BMatrixViewFromFrameView(frame), rgb.blue, r);
  } else if (Is420(format) || Is422(format)) {
    ColorYUV yuv = color.yuv();
    FillYuvFrame(frame, yuv.y, yuv.u, yuv.v, rect);
  } else if (format == CF::Grey) {
    Rect r = GetFillRect(rect, frame->size(), "Fill subrect on Grey Data View");
    Store(MatrixViewFromGreyFrameView(frame), color.yuv().y, r);
  } else {
    throw LogicErrorWithStackTrace("FillFrame: not implemented for " + ToString(format) + " format");
  }
}

void BlackoutFrame(const Frame::ReadWriteDataView& frame, std::optional<Rect> rect) {
  // Chroma of 128 is neutral, so luma 0 gives black in YUV and Grey; RGB frames get the converted
  // colour.
  FillFrame(frame, Color(ColorYUV{0, 128, 128}, 255), rect);
}

std::string ToString(FlipMode mode) {
  switch (mode) {
    case FlipMode::FlipHorz: return "FlipHorz";
    case FlipMode::FlipVert: return "FlipVert";
    case FlipMode::FlipHorzAndVert: return "FlipHorzAndVert";
  }
  // Reached by a number cast to the enum: 7 gives FlipMode(7). FlipFrame treats such a mode as
  // neither direction and copies.
  return "FlipMode(" + std::to_string(static_cast<std::int32_t>(mode)) + ")";
}

void FlipFrame(AllocatableFrame& out, const Frame& in, FlipMode mode) {
  out.Allocate(in.color_format(), in.size());
  Frame::ReadWriteDataView output(out);
  Frame::ReadOnlyDataView input(in);
  const bool horizontal = mode == FlipMode::FlipHorz || mode == FlipMode::FlipHorzAndVert;
  const bool vertical = mode == FlipMode::FlipVert || mode == FlipMode::FlipHorzAndVert;
  const CF format = in.color_format();
  const std::string name = ToString(format);
  if (format == CF::Grey) {
    MirrorChannel(MatrixViewFromGreyFrameView(output), MatrixViewFromGreyFrameView(input), horizontal, vertical);
  } else if (IsRgb(format)) {
    if (IsRgbWithAlpha(format)) {
      MirrorChannel(AMatrixViewFromFrameView(output), AMatrixViewFromFrameView(input), horizontal, vertical);
    }
    MirrorChannel(RMatrixViewFromFrameView(output), RMatrixViewFromFrameView(input), horizontal, vertical);
    MirrorChannel(GMatrixViewFromFrameView(output), GMatrixViewFromFrameView(input), horizontal, vertical);
    MirrorChannel(BMatrixViewFromFrameView(output), BMatrixViewFromFrameView(input), horizontal, vertical);
  } else if (Is420(format) || Is422(format)) {
    // With 5 rows the last chroma row belongs to row 4 alone. Mirrored to chroma row 0 it would
    // cover output rows 0 and 1, taken from 4 and 3, and colour row 3 wrongly. 4:2:2 has a chroma
    // row for each luma row and needs no such check.
    if (Is420(format) && vertical && in.size().height % 2 != 0) {
      throw std::logic_error("Cannot flip vertically subsampled " + name + " image with non-even height: " +
                             ToString(in.size()));
    }
    if (horizontal && in.size().width % 2 != 0) {
      throw std::logic_error("Cannot flip horisontally subsampled " + name + " image with non-even width: " +
                             ToString(in.size()));
    }
    // Mirrored channel by channel, so packed layouts keep their byte order; turning the bytes of
    // YUYV around would swap U and V.
    MirrorChannel(YMatrixViewFromFrameView(output), YMatrixViewFromFrameView(input), horizontal, vertical);
    MirrorChannel(UMatrixViewFromFrameView(output), UMatrixViewFromFrameView(input), horizontal, vertical);
    MirrorChannel(VMatrixViewFromFrameView(output), VMatrixViewFromFrameView(input), horizontal, vertical);
  } else {
    throw std::logic_error("FlipFrame not imlemented for " + name + " format");
  }
  out.SetCaptureTime(std::chrono::steady_clock::now());
  out.SetTimeCode(in.time_code());
}

void CopyPadToTargetResolution(AllocatableFrame& out, const Frame& in, const Size& target, const Color& pad) {
  if (in.color_format() == CF::Invalid) throw RuntimeErrorWithStackTrace("CopyPadToTargetResolution: got invalid frame");
  if (target.width < in.size().width || target.height < in.size().height) {
    throw RuntimeErrorWithStackTrace("CopyPadToTargetResolution: frame with size " + ToString(in.size()) +
                                     " cannot be padded to size " + ToString(target));
  }
  Pad(out, in, target, pad);
}

void CopyPadToAspectRatio(AllocatableFrame& out, const Frame& in, float aspect, const Color& pad) {
  if (in.color_format() == CF::Invalid) throw RuntimeErrorWithStackTrace("CopyPadToAspectRatio: got invalid frame");
  // A ratio that is not a number would give a target size of no meaning.
  if (std::isnan(aspect) || aspect < 0 || std::fabs(aspect) <= 0.00001f) {
    throw RuntimeErrorWithStackTrace("CopyPadToAspectRatio: got invalid aspect ratio " + FloatToStringImpl(aspect, 2));
  }
  const Size size = in.size();
  float ratio = size.height == 0 ? 0.0f : static_cast<float>(size.width) / static_cast<float>(size.height);
  // Only one side grows, so the input still fits: 640x480 (ratio 1.33) to 1.78 keeps the height
  // and gets a width of 854.4, rounded to 854; to 1.0 it keeps the width and becomes 640x640.
  Size target = aspect > ratio ? Size{static_cast<std::int32_t>(std::lroundf(size.height * aspect)), size.height}
                               : Size{size.width, static_cast<std::int32_t>(std::lroundf(size.width / aspect))};
  const CF format = in.color_format();
  // Pad refuses odd targets for subsampled formats, so a computed 853 becomes 854 here; an odd
  // input is still refused there.
  if (Is420(format)) target = {Even(target.width), Even(target.height)};
  if (Is422(format)) target.width = Even(target.width);
  Pad(out, in, target, pad);
}

}  // namespace hvx::image
