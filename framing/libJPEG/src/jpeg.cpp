// The JPEG compressor and decompressor over TurboJPEG.
#include "hvx/jpeg/jpeg.hpp"

#include <turbojpeg.h>

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::jpeg {

using image::AllocatableFrame;
using image::ColorFormat;
using image::Frame;

namespace jpeg_private {

// Logs the time from its making to its end at Trace.
class Profiler {
 public:
  // Keeps the label's pointer, not a copy, so the text must outlive the object; the callers here
  // pass string literals.
  explicit Profiler(const char* label) : start_(std::chrono::steady_clock::now()), label_(label) {}
  // Runs on every way out of the scope, so an operation that throws is timed and logged too.
  ~Profiler() {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    // Counting nanoseconds and dividing as a float keeps the fraction: 1,500,000 ns is logged as
    // 1.5 ms.
    float ms = static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6f;
    logger::MessageLogger::Get().trace.GetStream(HVX_LOG_CONTEXT) << label_ << ms << "ms";
  }
  // A copy would log the same span of time a second time.
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

 private:
  std::chrono::steady_clock::time_point start_;
  const char* label_;
};

}  // namespace jpeg_private

namespace {

// Both SupportedInputFormats and SupportsInputFormat answer from this table, while
// Compressor::Impl::CompressYUV has its own switch. A format added to one must be added to the
// other, or the answer and the behaviour part ways.
constexpr std::array<ColorFormat, 8> InputFormats = {ColorFormat::Grey, ColorFormat::YUYV,   ColorFormat::UYVY,
                                                     ColorFormat::NV12, ColorFormat::NV21,   ColorFormat::YUV420,
                                                     ColorFormat::YUV422, ColorFormat::Jpeg};

// Both ends are allowed: 1 and 100 pass, 0 and 101 throw.
void CheckQuality(int quality) {
  if (quality < 1 || quality > 100) {
    throw std::invalid_argument("Jpeg compression has to be a number in range [1..100], got: " + std::to_string(quality));
  }
}

// Rounds an odd value up to the next even one: 5 becomes 6, 4 stays 4.
std::uint32_t RoundUpEven(std::uint32_t value) { return value + (value % 2); }

// Keeps TurboJPEG's raw subsampling and colour space codes beside the format derived from them, so
// that Decompress can name them when the format is Invalid.
struct HeaderInfo {
  ColorFormat format = ColorFormat::Invalid;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
};

// The colour space decides first: a grey image is Grey whatever its subsampling. YCbCr images with
// other subsampling, such as 4:4:4, and other colour spaces give Invalid. That is not an error
// here; Decompress is what refuses it.
ColorFormat FormatOf(int colorspace, int subsampling) {
  if (colorspace == TJCS_GRAY) return ColorFormat::Grey;
  if (colorspace != TJCS_YCbCr) return ColorFormat::Invalid;
  switch (subsampling) {
    case TJSAMP_422: return ColorFormat::YUV422;
    case TJSAMP_420: return ColorFormat::YUV420;
    case TJSAMP_GRAY: return ColorFormat::Grey;
    default: return ColorFormat::Invalid;
  }
}

// One TurboJPEG handle: a failed start throws, a failed end is only logged.
class Handle {
 public:
  // The error text is asked for without a handle, since a failed start leaves none. Throwing from
  // the constructor also means the destructor does not run, so tjDestroy is not called with null.
  Handle(tjhandle handle, const char* what) : handle_(handle), what_(what) {
    if (!handle_) {
      throw RuntimeErrorWithStackTrace(std::string("Failed to initialize Jpeg ") + what_ + ": " + tjGetErrorStr());
    }
  }
  ~Handle() {
    if (tjDestroy(handle_) != 0) {
      logger::MessageLogger::Get().debug.GetStream(HVX_LOG_CONTEXT)
          << std::string("Failed to destroy Jpeg ") + what_ + ":" << tjGetErrorStr2(handle_);
    }
  }
  // Two copies would destroy the same handle twice. This also keeps both Impl classes from being
  // copied or moved; the public classes move their pointer to the Impl instead.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator tjhandle() const { return handle_; }

 private:
  tjhandle handle_;
  const char* what_;
};

}  // namespace

// Holds one TurboJPEG handle, the quality and a scratch buffer, all reused from call to call.
// CompressYUV picks a path by format, and each path but the Jpeg copy ends in CompressYUVPlanes,
// which does the coding.
class Compressor::Impl {
 public:
  Impl() : handle(tjInitCompress(), "Compressor") {}

  void CompressYUV(AllocatableFrame& out, const Frame::ReadOnlyDataView& in) {
    const Frame& frame = in.frame();
    const std::uint8_t* bytes = in.buffer().data();
    const std::uint32_t line = frame.bytes_per_line();
    const int w = frame.size().width, h = frame.size().height;
    // The byte offset of the chroma plane in the semi-planar formats, multiplied in 64 bits so
    // that a large frame does not overflow. With a line of 1280 and 720 rows it is 921600; NV12
    // then has U at 921600 and V at 921601, and NV21 the reverse.
    const std::uint64_t luma = static_cast<std::uint64_t>(line) * static_cast<std::uint64_t>(h);
    switch (frame.color_format()) {
      case ColorFormat::Grey: {
        // With TJSAMP_GRAY there are no chroma planes to read, so their pointers stay null.
        const std::uint8_t* planes[3] = {bytes, nullptr, nullptr};
        int strides[3] = {static_cast<int>(line), 0, 0};
        CompressYUVPlanes(planes, strides, w, h, TJSAMP_GRAY, out);
        break;
      }
      // The three numbers are the places of the first luma, U and V byte in a 4-byte group: Y U Y
      // V gives 0, 1, 3 and U Y V Y gives 1, 0, 2.
      case ColorFormat::YUYV: CompressYUYV(bytes, line, w, h, 0, 1, 3, out); break;
      case ColorFormat::UYVY: CompressYUYV(bytes, line, w, h, 1, 0, 2, out); break;
      case ColorFormat::NV12: CompressNV(bytes, line, w, h, luma, luma + 1, out); break;
      case ColorFormat::NV21: CompressNV(bytes, line, w, h, luma + 1, luma, out); break;
      case ColorFormat::YUV420:
      case ColorFormat::YUV422: {
        // The planes where the frame lays them out: chroma lines of half the luma's, V after
        // the U plane's rows.
        auto u = image::UMatrixViewFromFrameView(in);
        auto v = image::VMatrixViewFromFrameView(in);
        const std::uint8_t* planes[3] = {bytes, u.data, v.data};
        int strides[3] = {static_cast<int>(line), u.stride, v.stride};
        CompressYUVPlanes(planes, strides, w, h, frame.color_format() == ColorFormat::YUV420 ? TJSAMP_420 : TJSAMP_422,
                          out);
        break;
      }
      // The quality plays no part here, and the input's capture time is kept, whereas a newly
      // coded frame gets the current time.
      case ColorFormat::Jpeg: {
        logger::MessageLogger::Get().trace.GetStream(HVX_LOG_CONTEXT)
            << "Trying to compress a frame that's already a Jpeg, copy as is";
        auto stream = in.buffer();
        out.AssignFromBytesNoCheck(frame.color_format(), frame.size(), frame.bytes_per_line(), stream.data(),
                                   stream.size(), frame.capture_time(), frame.time_code());
        break;
      }
      default:
        throw std::invalid_argument("Jpeg compression of " + image::ToString(frame.color_format()) +
                                    " frames is not supported");
    }
  }

  // A starting value only: Compressor's constructor sets the caller's quality or throws.
  int quality = 75;

 private:
  // Packed 4:2:2 to planes: every 4-byte group of two pixels gives two luma samples and one U
  // and V. An odd width still has a whole group for its last pixel, whose copied luma fills the
  // padding column, so every chroma sample TurboJPEG reads (⌈w/2⌉ a row) is written.
  void CompressYUYV(const std::uint8_t* in, std::uint32_t line, int w, int h, int y_offset, int u_offset, int v_offset,
                    AllocatableFrame& out) {
    // For a width of 5 the luma stride is 6, there are 3 groups and the chroma stride is 4. With 2
    // rows that makes 12 + 8 + 8 = 28 bytes of buffer.
    const std::uint32_t luma_stride = RoundUpEven(static_cast<std::uint32_t>(w));
    const std::uint32_t groups = luma_stride / 2;
    const std::uint32_t chroma_stride = RoundUpEven(groups);
    const std::size_t luma_size = static_cast<std::size_t>(luma_stride) * h;
    const std::size_t chroma_size = static_cast<std::size_t>(chroma_stride) * h;
    buffer.resize(luma_size + 2 * chroma_size);
    // The plane pointers are taken after the resize, which may move the buffer.
    std::uint8_t* Y = buffer.data();
    std::uint8_t* U = Y + luma_size;
    std::uint8_t* V = U + chroma_size;
    for (int r = 0; r < h; ++r) {
      const std::uint8_t* row = in + static_cast<std::size_t>(r) * line;
      std::uint8_t* y = Y + static_cast<std::size_t>(r) * luma_stride;
      std::uint8_t* u = U + static_cast<std::size_t>(r) * chroma_stride;
      std::uint8_t* v = V + static_cast<std::size_t>(r) * chroma_stride;
      for (std::uint32_t j = 0; j < groups; ++j) {
        // Reads 4 * groups bytes of each row, 12 for a width of 5, so the input line must be at
        // least that long.
        const std::uint8_t* s = row + 4 * j;
        y[2 * j] = s[y_offset];
        // In both packed orders the second luma byte lies two bytes after the first.
        y[2 * j + 1] = s[y_offset + 2];
        u[j] = s[u_offset];
        v[j] = s[v_offset];
      }
    }
    const std::uint8_t* planes[3] = {Y, U, V};
    int strides[3] = {static_cast<int>(luma_stride), static_cast<int>(chroma_stride), static_cast<int>(chroma_stride)};
    // Passes the true width, not the rounded stride, so the padding column does not become part of
    // the image.
    CompressYUVPlanes(planes, strides, w, h, TJSAMP_422, out);
  }

  // Semi-planar 4:2:0: the luma plane in place, the interleaved chroma split into two planes of
  // ⌈w/2⌉ × ⌈h/2⌉ samples, the ones TurboJPEG reads, all inside the frame's chroma plane.
  void CompressNV(const std::uint8_t* in, std::uint32_t line, int w, int h, std::uint64_t u_start,
                  std::uint64_t v_start, AllocatableFrame& out) {
    // Halves rounded up: a 5x3 frame has 3 chroma columns and 2 chroma rows. The stride is then 4
    // and each plane takes 8 bytes.
    const std::uint32_t columns = static_cast<std::uint32_t>(w + 1) / 2;
    const std::uint32_t rows = static_cast<std::uint32_t>(h + 1) / 2;
    const std::uint32_t chroma_stride = RoundUpEven(columns);
    const std::size_t chroma_size = static_cast<std::size_t>(chroma_stride) * rows;
    buffer.resize(2 * chroma_size);
    std::uint8_t* U = buffer.data();
    std::uint8_t* V = U + chroma_size;
    for (std::uint32_t r = 0; r < rows; ++r) {
      // The interleaved chroma rows are as far apart as the luma rows, so both use line. The two
      // pointers start one byte apart, and the step of 2 below picks out one component each.
      const std::uint8_t* us = in + u_start + static_cast<std::size_t>(r) * line;
      const std::uint8_t* vs = in + v_start + static_cast<std::size_t>(r) * line;
      std::uint8_t* u = U + static_cast<std::size_t>(r) * chroma_stride;
      std::uint8_t* v = V + static_cast<std::size_t>(r) * chroma_stride;
      for (std::uint32_t j = 0; j < columns; ++j) {
        u[j] = us[2 * j];
        v[j] = vs[2 * j];
      }
    }
    const std::uint8_t* planes[3] = {in, U, V};
    int strides[3] = {static_cast<int>(line), static_cast<int>(chroma_stride), static_cast<int>(chroma_stride)};
    CompressYUVPlanes(planes, strides, w, h, TJSAMP_420, out);
  }

  // Sizes out for the worst case, lets TurboJPEG write straight into it, then cuts it to the bytes
  // used. Each stride must cover its plane's width for the given subsampling. A fatal error throws
  // after out has been reassigned, so its former contents are lost.
  void CompressYUVPlanes(const std::uint8_t* planes[3], const int strides[3], int w, int h, int subsampling,
                         AllocatableFrame& out) {
    unsigned long capacity = tjBufSize(w, h, subsampling);
    // tjBufSize reports failure as -1 in an unsigned type, so it has to be caught before it is
    // taken for a huge size.
    if (capacity == static_cast<unsigned long>(-1)) {
      throw RuntimeErrorWithStackTrace(std::string("Failed to calculate Jpeg buffer size: ") + tjGetErrorStr());
    }
    auto now = std::chrono::steady_clock::now();
    // The line is 0 because coded data has no rows. The time code set here is temporary, as
    // Compressor::CompressYUV replaces it with the input's; the capture time stays that of the
    // compression.
    out.AssignFromBytes(ColorFormat::Jpeg, Size{w, h}, 0, nullptr, capacity, now, Timecode::FromSteadyClock(now));
    // Goes in as the room available and comes back as the length of the coded image.
    unsigned long size = capacity;
    {
      // The view has a block of its own, so it has ended before ResizeJpegBuffer changes the
      // buffer it refers to.
      Frame::ReadWriteDataView view(out);
      unsigned char* destination = view.buffer().data();
      // The destination belongs to the frame, so TJFLAG_NOREALLOC forbids TurboJPEG to replace it.
      // This relies on the capacity from tjBufSize, which covers the worst case for this size and
      // subsampling.
      int result = tjCompressFromYUVPlanes(handle, const_cast<const unsigned char**>(planes), w, strides, h, subsampling,
                                           &destination, &size, quality, TJFLAG_NOREALLOC);
      if (result != 0) {
        // A nonzero result can also be a mere warning. The image is then kept and the message
        // logged.
        if (tjGetErrorCode(handle) == TJERR_FATAL) {
          throw RuntimeErrorWithStackTrace(std::string("Failed to compress image to Jpeg: ") + tjGetErrorStr2(handle));
        }
        logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT) << "Image compressed to Jpeg with warning:"
                                                                        << tjGetErrorStr2(handle);
      }
    }
    out.ResizeJpegBuffer(size);
  }

  Handle handle;
  std::vector<std::uint8_t> buffer;
};

// The Impl exists before the quality is checked; if the check throws, the unique_ptr frees it and
// the handle with it.
Compressor::Compressor(int quality) : impl_(std::make_unique<Impl>()) { SetCompressionQuality(quality); }
// Defined here because the header knows Impl by name alone. A moved-from compressor has no Impl,
// and its methods reach through that pointer without a check, so it may just be assigned to or
// destroyed.
Compressor::Compressor(Compressor&& other) noexcept = default;
Compressor& Compressor::operator=(Compressor&& other) noexcept = default;
Compressor::~Compressor() = default;

// The check comes first, so a refused value leaves the previous quality in force.
void Compressor::SetCompressionQuality(int quality) {
  CheckQuality(quality);
  impl_->quality = quality;
}

int Compressor::compression_quality() const { return impl_->quality; }

void Compressor::CompressYUV(AllocatableFrame& out, const Frame::ReadOnlyDataView& in) {
  jpeg_private::Profiler profiler("YUY to Jpeg compression took:");
  impl_->CompressYUV(out, in);
  // Must follow the compression, which stamps out with a time code of its own.
  out.SetTimeCode(in->time_code());
}

std::span<const ColorFormat> Compressor::SupportedInputFormats() { return InputFormats; }

bool Compressor::SupportsInputFormat(ColorFormat format) {
  for (ColorFormat f : InputFormats) {
    if (f == format) return true;
  }
  return false;
}

// Holds the handle and the two settings. The callers read the header first and hand it to
// Decompress, so one parse serves the checks, the allocation and the decoding.
class Decompressor::Impl {
 public:
  Impl() : handle(tjInitDecompress(), "Decompressor") {}

  // Throws when TurboJPEG cannot read the header. A readable header of an unsupported kind is
  // returned with format Invalid, which lets ReadJpegHeader report it without an exception.
  HeaderInfo ReadHeader(std::span<const std::uint8_t> bytes) {
    HeaderInfo header;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &header.width, &header.height, &header.subsampling,
                            &header.colorspace) < 0) {
      throw RuntimeErrorWithStackTrace(std::string("Failed to read Jpeg header: ") + tjGetErrorStr2(handle));
    }
    header.format = FormatOf(header.colorspace, header.subsampling);
    return header;
  }

  // An Invalid requested format means that any supported one will do. Both refusals come before
  // the allocation and so leave out untouched, while a fatal decoding error comes after it, when
  // the old contents are already gone.
  void Decompress(AllocatableFrame& out, std::span<const std::uint8_t> bytes, const HeaderInfo& header,
                  ColorFormat requested) {
    if (header.format == ColorFormat::Invalid) {
      throw RuntimeErrorWithStackTrace("Trying to decompress Jpeg image of unsupported format: " +
                                       std::to_string(header.colorspace) + " " + std::to_string(header.subsampling));
    }
    if (requested != ColorFormat::Invalid && requested != header.format) {
      throw RuntimeErrorWithStackTrace("Jpeg decompressor is explicitly requested a " + image::ToString(requested) +
                                       " image but only have " + image::ToString(header.format) + " Jpeg data");
    }
    bool planar = header.format != ColorFormat::Grey;
    // Twice the alignment for planar frames, so that their half-width chroma rows keep it too.
    out.AllocateAligned(header.format, Size{header.width, header.height}, planar ? 2 * align_by : align_by);
    Frame::ReadWriteDataView view(out);
    // The chroma entries stay null for a grey image, which has a single plane.
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    auto y = image::YMatrixViewFromFrameView(view);
    planes[0] = y.data;
    strides[0] = y.stride;
    if (planar) {
      auto u = image::UMatrixViewFromFrameView(view);
      auto v = image::VMatrixViewFromFrameView(view);
      planes[1] = u.data;
      planes[2] = v.data;
      strides[1] = u.stride;
      strides[2] = v.stride;
    }
    // TurboJPEG writes directly into the frame's planes, using the frame's strides. The header's
    // own width and height are passed, so nothing is scaled. TJFLAG_ACCURATEDCT prefers precision
    // to speed.
    if (tjDecompressToYUVPlanes(handle, bytes.data(), bytes.size(), planes, header.width, strides, header.height,
                                TJFLAG_ACCURATEDCT) != 0) {
      // As in compression, a warning keeps the frame, though damaged data may have left parts of
      // it wrong.
      if (tjGetErrorCode(handle) == TJERR_FATAL) {
        throw RuntimeErrorWithStackTrace(std::string("Failed to decompress Jpeg image: ") + tjGetErrorStr2(handle));
      }
      logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT) << "Jpeg decompressed with warning:"
                                                                      << tjGetErrorStr2(handle);
    }
  }

  Handle handle;
  // 1 asks for no alignment beyond whole bytes. The setter keeps 0 out.
  unsigned align_by = 1;
  bool print_time = false;
};

namespace {

// Profiler can be neither copied nor moved, so it is built in place inside the optional. The
// caller must hold the result in a named local: a discarded one would end, and log, at once.
std::optional<jpeg_private::Profiler> MaybeProfile(bool on, const char* label) {
  if (!on) return std::nullopt;
  return std::optional<jpeg_private::Profiler>(std::in_place, label);
}

}  // namespace

Decompressor::Decompressor() : impl_(std::make_unique<Impl>()) {}
Decompressor::Decompressor(Decompressor&& other) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&& other) noexcept = default;
Decompressor::~Decompressor() = default;

JpegHeader Decompressor::ReadJpegHeader(std::span<const std::uint8_t> bytes) {
  HeaderInfo header = impl_->ReadHeader(bytes);
  return {header.format, {header.width, header.height}};
}

void Decompressor::DecompressTo(AllocatableFrame& out, std::span<const std::uint8_t> bytes) {
  // Made before the header is read, so the logged time includes the parsing.
  auto profiler = MaybeProfile(impl_->print_time, "Jpeg decompression took:");
  impl_->Decompress(out, bytes, impl_->ReadHeader(bytes), ColorFormat::Invalid);
}

void Decompressor::DecompressToYUV422(AllocatableFrame& out, std::span<const std::uint8_t> bytes) {
  auto profiler = MaybeProfile(impl_->print_time, "Jpeg YUV422 decompression took:");
  impl_->Decompress(out, bytes, impl_->ReadHeader(bytes), ColorFormat::YUV422);
}

namespace {

// Reads the header once, compares its size with the frame's and decodes by the header. For a frame
// marked 640x480 whose header says 320x240, strict throws before out is touched; otherwise a
// warning is logged and out becomes 320x240.
void DecompressFrame(Decompressor::Impl& impl, AllocatableFrame& out, const Frame::ReadOnlyDataView& in, bool strict) {
  auto profiler = MaybeProfile(impl.print_time, "Jpeg decompression took:");
  std::span<const std::uint8_t> bytes = in.buffer();
  HeaderInfo header = impl.ReadHeader(bytes);
  Size found{header.width, header.height};
  if (found != in->size()) {
    if (strict) {
      throw RuntimeErrorWithStackTrace("Inconsistent Jpeg metadata (broken file?): expecting: " + ToString(in->size()) +
                                       " but got: " + ToString(found));
    }
    logger::MessageLogger::Get().warning.GetStream(HVX_LOG_CONTEXT)
        << "Inconsistent Jpeg metadata (broken file?): expecting:" << in->size() << "but got:" << found;
  }
  impl.Decompress(out, bytes, header, ColorFormat::Invalid);
  // Set after the decoding, which allocates out anew. The overloads that take plain bytes have no
  // time code to pass on.
  out.SetTimeCode(in->time_code());
}

}  // namespace

void Decompressor::DecompressTo(AllocatableFrame& out, const Frame::ReadOnlyDataView& in) {
  DecompressFrame(*impl_, out, in, false);
}

// The tag carries no data; its type alone selects this overload.
void Decompressor::DecompressTo(AllocatableFrame& out, const Frame::ReadOnlyDataView& in, RequireConsistentMetadata_t) {
  DecompressFrame(*impl_, out, in, true);
}

unsigned Decompressor::allocate_align_by() const { return impl_->align_by; }

// Zero is refused before the stored value changes. A new value applies from the next
// decompression; frames already made keep their layout.
void Decompressor::SetAllocateAlignBy(unsigned align_by) {
  if (align_by == 0) throw RuntimeErrorWithStackTrace("jpeg::Decompressor: data cannot be aligned by 0");
  impl_->align_by = align_by;
}

bool Decompressor::print_decompression_time() const { return impl_->print_time; }

// Read at the start of each decompression, so a change takes effect with the next one.
void Decompressor::SetPrintDecompressionTime(bool print) { impl_->print_time = print; }

}  // namespace hvx::jpeg
