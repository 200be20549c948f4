// The channel rules of every format, subframes and the assembly of frames from planes.
#include "hvx/image/plane_views.hpp"

#include <cstring>

#include "hvx/core/errors.hpp"

namespace hvx::image {
namespace {

// The enumerators double as name prefixes: HVX_CHANNEL_FUNCTIONS pastes its letter into both
// Channel:: and the function names, so the spelling must match.
enum class Channel { Y, U, V, R, G, B, A };

constexpr const char* ChannelName(Channel channel) {
  switch (channel) {
    case Channel::Y: return "Y";
    case Channel::U: return "U";
    case Channel::V: return "V";
    case Channel::R: return "R";
    case Channel::G: return "G";
    case Channel::B: return "B";
    case Channel::A: return "A";
  }
  return "?";
}

// Describes one channel as a grid of samples inside the frame's bytes. Sample (x, y) starts at
// offset + y * stride + x * step.
struct Layout {
  std::uint64_t offset;
  // Bytes from one row to the next, padding included.
  std::uint32_t stride;
  // Width and height count samples, not pixels, so for subsampled chroma they are smaller than the
  // frame's.
  std::int32_t width;
  std::int32_t height;
  // Bytes between neighbouring samples of a row: 1 in a plain plane, 4 for packed floats or 32-bit
  // pixels.
  std::int32_t step;
};

// Being noreturn, it lets ChannelLayout end in this call without returning a value.
[[noreturn]] void NoChannel(Channel channel, ColorFormat format) {
  throw RuntimeErrorWithStackTrace("Color Format " + ToString(format) + " doesn't have uint8_t " + ChannelName(channel) +
                                   " channel");
}

// Where one channel of a frame lies in its bytes.
Layout ChannelLayout(Channel channel, ColorFormat f, const Size& size, std::uint32_t L) {
  const std::int32_t w = size.width, h = size.height;
  // Chroma sides round up, so the last odd column or row keeps its color sample: a 5x3 frame has
  // 3x2 chroma samples in 4:2:0.
  const std::int32_t c = (w + 1) / 2, h2 = (h + 1) / 2;
  // Size of the full-resolution plane, and so the offset where separate chroma begins. It is
  // computed in 64 bits because the product can exceed 32.
  const std::uint64_t luma = static_cast<std::uint64_t>(L) * static_cast<std::uint64_t>(h);
  // Covers channels with one sample per pixel, where just the starting byte and the step differ.
  auto packed = [&](std::uint64_t offset, std::int32_t step) { return Layout{offset, L, w, h, step}; };
  using CF = ColorFormat;
  switch (channel) {
    case Channel::Y:
      if (f == CF::Grey || f == CF::NV12 || f == CF::NV21 || f == CF::YUV420 || f == CF::YUV422) return packed(0, 1);
      // YUYV stores two pixels in four bytes as Y U Y V, so luma lies on the even bytes; UYVY has
      // it on the odd ones.
      if (f == CF::YUYV) return packed(0, 2);
      if (f == CF::UYVY) return packed(1, 2);
      break;
    case Channel::U:
    case Channel::V: {
      bool u = channel == Channel::U;
      // One U and one V serve two pixels, hence a step of 4. For pixel 6 the sample index is 3, so
      // its U is at byte 1 + 3 * 4 = 13 of the row.
      if (f == CF::YUYV) return {u ? 1u : 3u, L, c, h, 4};
      if (f == CF::UYVY) return {u ? 0u : 2u, L, c, h, 4};
      // U and V alternate in one plane after the luma. At 640x480 with a line of 640, luma takes
      // 307200 bytes, so NV12 has its first U at 307200 and its first V at 307201; NV21 swaps
      // them.
      if (f == CF::NV12) return {luma + (u ? 0 : 1), L, c, h2, 2};
      if (f == CF::NV21) return {luma + (u ? 1 : 0), L, c, h2, 2};
      if (f == CF::YUV420 || f == CF::YUV422) {
        // The chroma planes have their own row length, derived from the luma line by the shared
        // 4:2:x rule.
        std::uint32_t half = details::UVBytesPerLine42X(f, L);
        std::int32_t rows = f == CF::YUV420 ? h2 : h;
        std::uint64_t plane = static_cast<std::uint64_t>(half) * static_cast<std::uint64_t>(rows);
        // The V plane follows the whole U plane. For YUV420 at 640x480 with rows of 640 and 320
        // bytes, U starts at 307200 and V at 307200 + 320 * 240 = 384000.
        return {luma + (u ? 0 : plane), half, c, rows, 1};
      }
      break;
    }
    case Channel::R:
    case Channel::G:
    case Channel::B:
    case Channel::A: {
      // Byte of each channel in a pixel, -1 where the format has none.
      struct Order {
        CF format;
        int r, g, b, a, step;
      };
      // Positions are in memory order, whatever the machine's byte order. RGB32 and BGR32 have a
      // fourth byte that is not offered as alpha.
      static constexpr Order Orders[] = {
          {CF::RGB24, 0, 1, 2, -1, 3},  {CF::BGR24, 2, 1, 0, -1, 3},  {CF::RGB32, 0, 1, 2, -1, 4},
          {CF::BGR32, 2, 1, 0, -1, 4},  {CF::ARGB32, 1, 2, 3, 0, 4},  {CF::BGRA32, 2, 1, 0, 3, 4},
          {CF::RGBA32, 0, 1, 2, 3, 4},  {CF::ABGR32, 3, 2, 1, 0, 4},
      };
      for (const Order& order : Orders) {
        if (order.format != f) continue;
        int byte = channel == Channel::R ? order.r : channel == Channel::G ? order.g : channel == Channel::B ? order.b : order.a;
        // Leaves the loop and then the switch, so asking for A of RGB24 ends in NoChannel like an
        // unknown format.
        if (byte < 0) break;
        // G of BGRA32 gives offset 1 and step 4, so pixel 3 has its green at byte 13 of the row.
        return packed(static_cast<std::uint64_t>(byte), order.step);
      }
      break;
    }
  }
  // Reached when the format lacks the channel as plain bytes, for example U of Grey or anything of
  // Jpeg.
  NoChannel(channel, f);
}

// Const bytes give a const view and mutable bytes a mutable one, so a caller can't gain write
// access through a view.
template <typename T, typename Byte>
auto ViewAt(Byte* data, const Layout& layout) {
  using Element = std::conditional_t<std::is_const_v<Byte>, const T, T>;
  // The offset is added while the pointer still counts bytes; after the cast it would count
  // elements of T.
  auto* first = reinterpret_cast<Element*>(data + layout.offset);
  auto stride = static_cast<std::int32_t>(layout.stride);
  if constexpr (std::is_const_v<Byte>) {
    return ConstMatrixView<T>(first, stride, layout.width, layout.height, layout.step);
  } else {
    return MatrixView<T>{first, stride, layout.width, layout.height, layout.step};
  }
}

template <typename Byte>
auto ChannelView(Channel channel, Byte* data, ColorFormat format, const Size& size, std::uint32_t bytes_per_line) {
  return ViewAt<std::uint8_t>(data, ChannelLayout(channel, format, size, bytes_per_line));
}

// Takes each pixel as one byte without looking at the color format. The Y channel functions check
// it and throw for formats without luma.
template <typename Byte>
auto GreyView(Byte* data, const Size& size, std::uint32_t bytes_per_line) {
  return ViewAt<std::uint8_t>(data, Layout{0, bytes_per_line, size.width, size.height, 1});
}

// Rows hold one float per pixel, four bytes apart. As with GreyView, the caller vouches for the
// format.
template <typename Byte>
auto Float32View(Byte* data, const Size& size, std::uint32_t bytes_per_line) {
  return ViewAt<float>(data, Layout{0, bytes_per_line, size.width, size.height, 4});
}

// The two overloads pass on the constness of the data view, from which ChannelView deduces its
// result type.
std::uint8_t* Bytes(const Frame::ReadWriteDataView& view) { return view.buffer().data(); }
const std::uint8_t* Bytes(const Frame::ReadOnlyDataView& view) { return view.buffer().data(); }

// The result points into the mapped bytes, so it must not be used after the data view has ended
// the mapping.
template <typename View>
auto OfView(Channel channel, const View& view) {
  const Frame& frame = view.frame();
  return ChannelView(channel, Bytes(view), frame.color_format(), frame.size(), frame.bytes_per_line());
}

// Memory is deduced as MemoryFrame or const MemoryFrame, and the matching data() decides whether
// the view is writable. No data view is involved here.
template <typename Memory>
auto OfMemory(Channel channel, Memory& frame) {
  return ChannelView(channel, frame.data(), frame.color_format(), frame.size(), frame.bytes_per_line());
}

// Makes a thin frame over a rectangle of the parent's bytes without copying. The parent's line
// length is kept, so stepping down a row skips what lies outside the rectangle. Const bytes select
// the read-only ThinMemoryFrame constructor.
template <typename Byte>
ThinMemoryFrame CutSubframe(Byte* data, std::size_t length, ColorFormat format, const Size& size,
                            std::uint32_t bytes_per_line, Frame::TimePoint time, Timecode time_code, const Rect& rect) {
  if (!SupportsSubframe(format)) {
    throw LogicErrorWithStackTrace("Cannot take a subframe of a " + ToString(format) + " Frame");
  }
  // Widened to 64 bits so that position plus length can't overflow. In a 640 pixel wide frame, x =
  // 600 with width 40 ends at column 639 and fits; width 41 doesn't. Empty rectangles are refused
  // later by ThinMemoryFrame.
  if (rect.x < 0 || static_cast<std::int64_t>(rect.x) + rect.width - 1 > size.width - 1 || rect.y < 0 ||
      static_cast<std::int64_t>(rect.y) + rect.height - 1 > size.height - 1) {
    throw LogicErrorWithStackTrace("Cannot take a " + ToString(rect) + " subframe of a Frame with size: " + ToString(size));
  }
  // Two neighbouring pixels share their U and V, so an odd x would begin in the middle of a
  // four-byte group. An odd y is refused as well.
  if ((format == ColorFormat::YUYV || format == ColorFormat::UYVY) && (rect.x % 2 != 0 || rect.y % 2 != 0)) {
    throw LogicErrorWithStackTrace("Cannot take a " + ToString(rect) + " subframe of a " + ToString(format) + " Frame");
  }
  // With 3-byte pixels and a line of 1920, the corner x = 10, y = 2 lies at 2 * 1920 + 10 * 3 =
  // 3870.
  std::uint64_t offset = static_cast<std::uint64_t>(rect.y) * bytes_per_line +
                         static_cast<std::uint64_t>(rect.x) * PixelSize(format);
  // Keeps the pointer inside the data and the remaining length from wrapping; ThinMemoryFrame then
  // reports the data as too short.
  if (offset > length) offset = length;
  return ThinMemoryFrame(data + offset, length - offset, format, bytes_per_line, Size{rect.width, rect.height}, time,
                         time_code);
}

// Copies one plane into the frame: pw × ph samples, every (skip + 1)-th byte of a source row.
void CopyPlane(std::uint8_t* destination, std::uint32_t destination_line, std::uint32_t minimum, const Size& plane_size,
               const PlaneData& plane) {
  const std::uint64_t pw = static_cast<std::uint64_t>(plane_size.width);
  const std::uint64_t ph = static_cast<std::uint64_t>(plane_size.height);
  // A skip of 0 means adjacent samples; a skip of 1 takes every second byte, as when reading U out
  // of interleaved UV pairs.
  const std::uint64_t sample = static_cast<std::uint64_t>(plane.sample_skip) + 1;
  // In 64 bits: rows times a long line overflow 32 bits long before a frame's planes do.
  std::uint64_t required = (ph - 1) * plane.bytes_per_line + (pw - 1) * sample + 1;
  // The last row needs to reach just its last sample. For 4x2 samples, skip 1 and a line of 8 that
  // is 8 + 3 * 2 + 1 = 15 bytes, so a V plane starting one byte into UV data still passes.
  if (plane.size < required) {
    throw RuntimeErrorWithStackTrace("Plane data size is " + std::to_string(plane.size) + " bytes, but expected " +
                                     std::to_string(required) + " for resolution " + ToString(plane_size) +
                                     ", bytes_per_line " + std::to_string(plane.bytes_per_line) + " and stride " +
                                     std::to_string(sample));
  }
  if (plane.sample_skip != 0) {
    for (std::uint64_t row = 0; row < ph; ++row) {
      const std::uint8_t* source = plane.data + row * plane.bytes_per_line;
      std::uint8_t* target = destination + row * destination_line;
      for (std::uint64_t i = 0; i < pw; ++i) target[i] = source[i * sample];
    }
  } else if (destination_line != minimum || destination_line != plane.bytes_per_line) {
    // Rows are copied one by one when either side has padding or the line lengths differ; padding
    // in the frame is not written.
    for (std::uint64_t row = 0; row < ph; ++row) {
      std::memcpy(destination + row * destination_line, plane.data + row * plane.bytes_per_line, pw);
    }
  } else {
    // Both sides have the same unpadded rows, so one copy covers the plane.
    std::memcpy(destination, plane.data, required);
  }
}

// Called before the planes are indexed, since indexing a span past its end is undefined.
void ExpectPlanes(std::size_t expected, std::size_t count, ColorFormat format) {
  if (count != expected) {
    throw RuntimeErrorWithStackTrace("Expected exactly " + std::to_string(expected) + " plane(s) for color format " +
                                     ToString(format) + ", got " + std::to_string(count));
  }
}

}  // namespace

MatrixView<std::uint8_t> MatrixViewFromGreyFrameView(const Frame::ReadWriteDataView& view) {
  return GreyView(Bytes(view), view->size(), view->bytes_per_line());
}
ConstMatrixView<std::uint8_t> MatrixViewFromGreyFrameView(const Frame::ReadOnlyDataView& view) {
  return GreyView(Bytes(view), view->size(), view->bytes_per_line());
}
MatrixView<float> YFloat32MatrixViewFromFrameView(const Frame::ReadWriteDataView& view) {
  return Float32View(Bytes(view), view->size(), view->bytes_per_line());
}
ConstMatrixView<float> YFloat32MatrixViewFromFrameView(const Frame::ReadOnlyDataView& view) {
  return Float32View(Bytes(view), view->size(), view->bytes_per_line());
}

MatrixView<std::uint8_t> MatrixViewFromGreyMemoryFrame(MemoryFrame& frame) {
  return GreyView(frame.data(), frame.size(), frame.bytes_per_line());
}
ConstMatrixView<std::uint8_t> MatrixViewFromGreyMemoryFrame(const MemoryFrame& frame) {
  return GreyView(frame.data(), frame.size(), frame.bytes_per_line());
}
MatrixView<float> YFloat32ViewFromMemoryFrame(MemoryFrame& frame) {
  return Float32View(frame.data(), frame.size(), frame.bytes_per_line());
}
ConstMatrixView<float> YFloat32ViewFromMemoryFrame(const MemoryFrame& frame) {
  return Float32View(frame.data(), frame.size(), frame.bytes_per_line());
}

// Each letter yields six functions: a mutable and a const version for data views, for memory
// frames and for raw bytes. The raw versions ignore the length they are given, so the caller must
// make sure the data covers the layout.
#define HVX_CHANNEL_FUNCTIONS(Letter)                                                                             \
  MatrixView<std::uint8_t> Letter##MatrixViewFromFrameView(const Frame::ReadWriteDataView& view) {               \
    return OfView(Channel::Letter, view);                                                                         \
  }                                                                                                               \
  ConstMatrixView<std::uint8_t> Letter##MatrixViewFromFrameView(const Frame::ReadOnlyDataView& view) {           \
    return OfView(Channel::Letter, view);                                                                         \
  }                                                                                                               \
  MatrixView<std::uint8_t> Letter##ViewFromMemoryFrame(MemoryFrame& frame) { return OfMemory(Channel::Letter, frame); } \
  ConstMatrixView<std::uint8_t> Letter##ViewFromMemoryFrame(const MemoryFrame& frame) {                          \
    return OfMemory(Channel::Letter, frame);                                                                      \
  }                                                                                                               \
  namespace details {                                                                                             \
  MatrixView<std::uint8_t> Letter##ViewFromFrameData(std::uint8_t* data, std::size_t, ColorFormat format,        \
                                                     const Size& size, std::uint32_t bytes_per_line) {           \
    return ChannelView(Channel::Letter, data, format, size, bytes_per_line);                                      \
  }                                                                                                               \
  ConstMatrixView<std::uint8_t> Letter##ViewFromFrameData(const std::uint8_t* data, std::size_t, ColorFormat format, \
                                                          const Size& size, std::uint32_t bytes_per_line) {      \
    return ChannelView(Channel::Letter, data, format, size, bytes_per_line);                                      \
  }                                                                                                               \
  }
// Functions for a channel exist for all formats; whether a format has that channel is decided at
// run time, by an exception from ChannelLayout.
HVX_CHANNEL_FUNCTIONS(Y)
HVX_CHANNEL_FUNCTIONS(U)
HVX_CHANNEL_FUNCTIONS(V)
HVX_CHANNEL_FUNCTIONS(R)
HVX_CHANNEL_FUNCTIONS(G)
HVX_CHANNEL_FUNCTIONS(B)
HVX_CHANNEL_FUNCTIONS(A)
#undef HVX_CHANNEL_FUNCTIONS

namespace details {

// Mutable bytes give a subframe that can be mapped for writing, and writes through it change the
// parent's picture.
ThinMemoryFrame Subframe(std::uint8_t* data, std::size_t length, ColorFormat format, const Size& size,
                         std::uint32_t bytes_per_line, Frame::TimePoint time, Timecode time_code, const Rect& rect) {
  return CutSubframe(data, length, format, size, bytes_per_line, time, time_code, rect);
}

ThinMemoryFrame Subframe(const std::uint8_t* data, std::size_t length, ColorFormat format, const Size& size,
                         std::uint32_t bytes_per_line, Frame::TimePoint time, Timecode time_code, const Rect& rect) {
  return CutSubframe(data, length, format, size, bytes_per_line, time, time_code, rect);
}

}  // namespace details

// The subframe inherits the capture time and time code and borrows the mapped bytes, so the data
// view has to stay alive as long as it is used.
ThinMemoryFrame Subframe(const Frame::ReadWriteDataView& view, const Rect& rect) {
  auto bytes = view.buffer();
  const Frame& f = view.frame();
  return details::Subframe(bytes.data(), bytes.size(), f.color_format(), f.size(), f.bytes_per_line(),
                           f.capture_time(), f.time_code(), rect);
}

ThinMemoryFrame Subframe(const Frame::ReadOnlyDataView& view, const Rect& rect) {
  auto bytes = view.buffer();
  const Frame& f = view.frame();
  return details::Subframe(bytes.data(), bytes.size(), f.color_format(), f.size(), f.bytes_per_line(),
                           f.capture_time(), f.time_code(), rect);
}

// Bounded by the used size, not the capacity, so stale bytes beyond the picture stay out of reach.
// Resizing the parent may free the storage under the subframe.
ThinMemoryFrame Subframe(MemoryFrame& frame, const Rect& rect) {
  return details::Subframe(frame.data(), frame.used_size(), frame.color_format(), frame.size(), frame.bytes_per_line(),
                           frame.capture_time(), frame.time_code(), rect);
}

ThinMemoryFrame Subframe(const MemoryFrame& frame, const Rect& rect) {
  return details::Subframe(frame.data(), frame.used_size(), frame.color_format(), frame.size(), frame.bytes_per_line(),
                           frame.capture_time(), frame.time_code(), rect);
}

void MultiplaneDataToFrame(AllocatableFrame& frame, std::span<const PlaneData> planes, ColorFormat format,
                           const Size& size, Frame::TimePoint time, Timecode time_code) {
  // CopyPlane subtracts one from unsigned rows and columns, so empty sizes must be stopped here.
  if (size.width <= 0 || size.height <= 0) throw RuntimeErrorWithStackTrace("Invalid multiplane data resolution");
  frame.Allocate(format, size);
  {
    Frame::ReadWriteDataView view(frame);
    // The line length is read back after Allocate and may be longer than the minimum; the plane
    // offsets follow from it.
    const std::uint32_t L = frame.bytes_per_line();
    const std::uint32_t m = Frame::MinimumBytesPerLine(format, size.width);
    std::uint8_t* D = view.buffer().data();
    const std::uint64_t luma = static_cast<std::uint64_t>(L) * static_cast<std::uint64_t>(size.height);
    // Chroma planes lie as the frame lays them out: ⌈w/2⌉ samples, ⌈h/2⌉ rows for 4:2:0.
    const std::int32_t c = (size.width + 1) / 2;
    switch (format) {
      case ColorFormat::Grey:
        ExpectPlanes(1, planes.size(), format);
        CopyPlane(D, L, m, size, planes[0]);
        break;
      case ColorFormat::YUV420:
      case ColorFormat::YUV422: {
        ExpectPlanes(3, planes.size(), format);
        // 4:2:0 halves the rows, rounding up, so 5 rows give 3; 4:2:2 keeps them all.
        const std::int32_t rows = format == ColorFormat::YUV420 ? (size.height + 1) / 2 : size.height;
        const std::uint32_t half = L / 2;
        CopyPlane(D, L, m, size, planes[0]);
        // Planes are expected in the order Y, U, V, the order in which the frame stores them.
        CopyPlane(D + luma, half, m / 2, Size{c, rows}, planes[1]);
        CopyPlane(D + luma + static_cast<std::uint64_t>(half) * rows, half, m / 2, Size{c, rows}, planes[2]);
        break;
      }
      case ColorFormat::Jpeg: {
        ExpectPlanes(1, planes.size(), format);
        // This time merely fills the arguments; the setters after the switch replace it with the
        // caller's.
        auto now = std::chrono::steady_clock::now();
        frame.AssignFromBytes(ColorFormat::Jpeg, size, L, planes[0].data, planes[0].size, now,
                              Timecode::FromSteadyClock(now));
        break;
      }
      // Interleaved chroma and packed RGB formats also end here, whatever planes were passed.
      default:
        throw RuntimeErrorWithStackTrace("Conversion from multiplane data to Frame for color format " +
                                         ToString(format) + " is not supported yet");
    }
  }
  // Set last, after the data view has gone out of scope, so the caller's times hold for each
  // supported format.
  frame.SetCaptureTime(time);
  frame.SetTimeCode(time_code);
}

// The time code is derived from the given capture time, so both describe the same moment.
void MultiplaneDataToFrame(AllocatableFrame& frame, std::span<const PlaneData> planes, ColorFormat format,
                           const Size& size, Frame::TimePoint time) {
  MultiplaneDataToFrame(frame, planes, format, size, time, Timecode::FromSteadyClock(time));
}

}  // namespace hvx::image
