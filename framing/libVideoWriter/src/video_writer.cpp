// The writers' sessions: the base's checks, the AVI file of JPEG frames and the MJPEG data file
// with its metadata.
#include "hvx/video_writer/video_writer.hpp"

#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <variant>

#include "gwavi.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/jpeg/jpeg.hpp"

namespace hvx {
namespace {

// Compares case as well, so "clip.AVI" does not count as ending in ".avi". The size test comes
// first because the subtraction would wrap around for a text shorter than the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The wide parameter takes both callers' types without changing the value: a large unsigned
// quality stays large and a negative int stays negative, so the message prints what was passed.
void CheckQuality(long long quality) {
  if (quality < 1 || quality > 100) {
    throw std::invalid_argument("M-Jpeg compression has to be a number in range [1..100], got: " + std::to_string(quality));
  }
}

// The JPEG image of a frame: a Jpeg frame's own bytes, else the frame encoded into `out`.
std::span<const std::uint8_t> JpegOf(const image::Frame::ReadOnlyDataView& view, std::optional<jpeg::Compressor>& compressor,
                                     int quality, image::MemoryFrame& out) {
  const image::ColorFormat format = view.frame().color_format();
  // The returned span points into the view, so the view must outlive it. The image is passed on as
  // it is and `quality` has no effect on it.
  if (format == image::ColorFormat::Jpeg) return view.buffer();
  if (!jpeg::Compressor::SupportsInputFormat(format)) {
    throw std::runtime_error("Failed to write frame into M-Jpeg, Color Format " + image::ToString(format) +
                             " is not supported");
  }
  // Built on the first frame that needs encoding. `quality` counts only here; a later call with
  // another value keeps using the existing compressor as it is set.
  if (!compressor) compressor.emplace(quality);
  compressor->CompressYUV(out, view);
  // These bytes live in `out` and last until the next frame is encoded into it.
  return std::span<const std::uint8_t>(out.data(), out.used_size());
}

}  // namespace

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

// If DoStart throws, `started_` stays false and `file_name_` keeps its earlier value, so Start may
// be called again. DoStart returns the name really used, with the extension added where it was
// lacking.
void VideoWriter::Start(const std::string& file_name, std::int64_t duration_ns) {
  std::lock_guard lock(mutex_);
  if (started_) throw std::runtime_error("Cannot start VideoWriter (" + file_name + "), when already started");
  if (file_name.empty()) throw std::runtime_error("No filename provided for VideoWriter");
  duration_ns_ = duration_ns;
  file_name_ = DoStart(file_name);
  started_ = true;
}

// The lock is held through encoding and writing, so frames, metadata, Start and Stop from several
// threads run one at a time.
void VideoWriter::WriteFrame(const image::Frame& frame, std::span<const MetadataEntry> metadata) {
  std::lock_guard lock(mutex_);
  if (!started_) throw std::runtime_error("Cannot write frame, Start() frame VideoWriter first");
  DoWriteFrame(frame, metadata);
}

void VideoWriter::WriteMetadata(std::string_view name, std::span<const MetadataEntry> metadata) {
  std::lock_guard lock(mutex_);
  if (!started_) throw std::runtime_error("Cannot write metadata, Start() frame VideoWriter first");
  DoWriteMetadata(name, metadata);
}

// Without a running session this does nothing, so a repeated Stop is harmless and DoStop may rely
// on DoStart having succeeded.
void VideoWriter::Stop() {
  std::lock_guard lock(mutex_);
  if (started_) DoStop();
  started_ = false;
}

// The AVI writer.

struct AviVideoWriter::Session {
  avi::gwavi_t* file = nullptr;
  std::optional<jpeg::Compressor> compressor;
  // Kept between frames as the target of encoding; unused for frames that arrive as Jpeg.
  image::MemoryFrame encoded;
  // False until the first frame has replaced the size given when the file was opened.
  bool size_written = false;
};

// The members start with valid values and the setters then apply the arguments, so the constructor
// refuses the same values as the setters do.
AviVideoWriter::AviVideoWriter(std::uint32_t fps, std::uint32_t quality)
    : fps_(1), quality_(1), file_size_limit_(avi::gwavi_max_file_size) {
  SetFps(fps);
  SetCompressionQuality(quality);
}

AviVideoWriter::~AviVideoWriter() {
  // A session still running is left as it stands: callers stop first.
  if (session_ && session_->file) avi::gwavi_close(session_->file);
}

// The check precedes the assignment, so a refused value leaves the old rate. A running session
// takes the new rate for its whole file, since the rate is a header field and not kept per frame.
void AviVideoWriter::SetFps(std::uint32_t fps) {
  if (fps == 0) throw std::invalid_argument("AVI fps has to be a number > 0, got: " + std::to_string(fps));
  fps_ = fps;
  if (session_ && session_->file) avi::gwavi_set_framerate(session_->file, fps);
}

// Only stores the value. A session that has already encoded a frame keeps its compressor's
// quality, and the new one applies from the next session.
void AviVideoWriter::SetCompressionQuality(std::uint32_t quality) {
  CheckQuality(quality);
  quality_ = quality;
}

std::string AviVideoWriter::DoStart(const std::string& file_name) {
  std::string name = EndsWith(file_name, ".avi") ? file_name : file_name + ".avi";
  // The size is provisional: the first frame replaces it, and a file closed without frames keeps
  // 1920x1080. The null pointer means no audio stream.
  avi::gwavi_t* file = avi::gwavi_open(name.c_str(), 1920, 1080, "MJPG", fps_, nullptr);
  if (!file) throw std::runtime_error("Failed to start AVI writing session");
  avi::gwavi_set_size_limit(file, file_size_limit_);
  // Made only after the file has opened, so a failed open creates no session.
  session_ = std::make_unique<Session>();
  session_->file = file;
  return name;
}

void AviVideoWriter::DoWriteFrame(const image::Frame& frame, std::span<const MetadataEntry>) {
  Session& s = *session_;
  // Only the first frame sets the size in the headers; later frames of another size do not change
  // it.
  if (!s.size_written) {
    avi::gwavi_set_size(s.file, static_cast<unsigned>(frame.size().width), static_cast<unsigned>(frame.size().height));
    s.size_written = true;
  }
  // Must stay alive until the frame is added, because for a Jpeg frame `bytes` points into it.
  image::Frame::ReadOnlyDataView view(frame);
  std::span<const std::uint8_t> bytes = JpegOf(view, s.compressor, static_cast<int>(quality_), s.encoded);
  // A refused frame ends in an exception but not in the end of the session: the caller can go on
  // or stop, and Stop still completes the file.
  if (avi::gwavi_add_frame(s.file, bytes.data(), bytes.size()) != 0) {
    throw std::runtime_error("IO error: Failed to write frame into AVI file");
  }
}

// An AVI file gets no metadata, neither here nor with a frame. The base still refuses the call
// before Start.
void AviVideoWriter::DoWriteMetadata(std::string_view, std::span<const MetadataEntry>) {}

// Cannot throw, so a failed close is only logged. Dropping the session also drops its compressor,
// which lets the next session start with the current `quality_`.
void AviVideoWriter::DoStop() noexcept {
  if (avi::gwavi_close(session_->file) != 0) HVX_LOG_ERROR() << "Failed to close AVI writing session";
  session_.reset();
}

// The MJPEG writer.

class MJpegVideoWriter::Impl {
 public:
  std::ofstream data;
  std::ofstream metadata;
  // Refers to `metadata`, as `json` refers to this wrapper. The declaration order matters: members
  // are destroyed in reverse, so each goes before the one it refers to.
  std::optional<rapidjson::OStreamWrapper> stream;
  std::optional<rapidjson::Writer<rapidjson::OStreamWrapper>> json;
  std::optional<jpeg::Compressor> compressor;
  image::MemoryFrame encoded;

  // JSON has no value for NaN or an infinity: a record holding one is refused before anything
  // of it is written.
  static void CheckEntries(std::span<const MetadataEntry> entries) {
    for (const MetadataEntry& e : entries) {
      // get_if gives null for the other alternatives, so only doubles are tested.
      if (const double* v = std::get_if<double>(&e.value); v && !std::isfinite(*v)) {
        throw std::invalid_argument("Can't write non-finite float to JSON: " + std::string(e.name));
      }
    }
  }

  // A writer call the JSON writer refuses leaves the metadata file unreadable.
  static void Check(bool accepted) {
    if (!accepted) throw std::runtime_error("IO error: Failed to write metadata into M-Jpeg metadata file");
  }

  // Writes the entries in the caller's order and does not look for duplicate names. Names and
  // texts go out with their lengths, so they need no terminating zero.
  void Entries(std::span<const MetadataEntry> entries) {
    for (const MetadataEntry& e : entries) {
      Check(json->Key(e.name.data(), static_cast<rapidjson::SizeType>(e.name.size())));
      Check(std::visit(
          [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              return json->Null();
            } else if constexpr (std::is_same_v<T, bool>) {
              return json->Bool(v);
            } else if constexpr (std::is_same_v<T, double>) {
              return json->Double(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              return json->Int64(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
              return json->Uint64(v);
            } else {
              return json->String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
            }
          },
          e.value));
    }
  }

  // One element of the array: a line feed, then the object with its first member and the
  // entries; the object is closed even when an entry fails.
  template <typename First>
  void Element(const char* key, First first, std::span<const MetadataEntry> entries) {
    // Written straight to the file, past the JSON writer, which adds the comma itself when the
    // next object starts. Hence a second element reads "\n,{...}", with the comma after the line
    // feed.
    metadata << '\n';
    Check(json->StartObject());
    try {
      Check(json->Key(key));
      Check(first());
      Entries(entries);
    } catch (...) {
      // Brings the writer back to array level, so that the next element does not land inside this
      // one. The result is not checked, as the first error is the one to report.
      json->EndObject();
      throw;
    }
    Check(json->EndObject());
  }
};

// `impl_` has to exist before the setter runs, because the setter looks into it.
MJpegVideoWriter::MJpegVideoWriter(int quality) : quality_(1), impl_(std::make_unique<Impl>()) {
  SetCompressionQuality(quality);
}

// Defined here, where Impl is complete, as unique_ptr needs for deleting it. The JSON array is
// ended only by DoStop, so Stop has to come first.
MJpegVideoWriter::~MJpegVideoWriter() = default;

void MJpegVideoWriter::SetCompressionQuality(int quality) {
  CheckQuality(quality);
  quality_ = quality;
  // Reaches the compressor in use, so the next encoded frame has the new quality, unlike in an AVI
  // session.
  if (impl_->compressor) impl_->compressor->SetCompressionQuality(quality);
}

std::string MJpegVideoWriter::DoStart(const std::string& file_name) {
  Impl& s = *impl_;
  std::string name = EndsWith(file_name, ".mjpeg") ? file_name : file_name + ".mjpeg";
  // Opening a stream that is still open would fail.
  if (s.data.is_open()) s.data.close();
  s.data.clear();
  s.data.open(name, std::ios::binary | std::ios::trunc);
  if (!s.data) throw std::runtime_error("Failed to open file '" + name + "' for write");
  // Six is the length of ".mjpeg": "rec.mjpeg" gives "rec.meta.json".
  std::string meta = name.substr(0, name.size() - 6) + ".meta.json";
  s.metadata.clear();
  s.metadata.open(meta, std::ios::trunc);
  if (!s.metadata) {
    // Nothing of a failed start stays open.
    s.data.close();
    throw std::runtime_error("Failed to open file '" + meta + "' for write");
  }
  s.stream.emplace(s.metadata);
  s.json.emplace(*s.stream);
  // The whole metadata file is one array, opened here and ended in DoStop.
  s.json->StartArray();
  // Applies to doubles only: 0.12345 is written as 0.123.
  s.json->SetMaxDecimalPlaces(3);
  return name;
}

void MJpegVideoWriter::DoWriteFrame(const image::Frame& frame, std::span<const MetadataEntry> metadata) {
  Impl& s = *impl_;
  // Comes before the image is written, so that a refused record does not leave an image without
  // its metadata element.
  Impl::CheckEntries(metadata);
  image::Frame::ReadOnlyDataView view(frame);
  std::span<const std::uint8_t> bytes = JpegOf(view, s.compressor, quality_, s.encoded);
  s.data.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!s.data) throw std::runtime_error("IO error: Failed to write frame into M-Jpeg file");
  // Nanoseconds to whole milliseconds, dropping the rest: 34999999 gives 34.
  const std::int64_t ms = frame.time_code().count / 1000000;
  s.Element("ms", [&] { return s.json->Int64(ms); }, metadata);
}

void MJpegVideoWriter::DoWriteMetadata(std::string_view name, std::span<const MetadataEntry> metadata) {
  Impl& s = *impl_;
  if (metadata.empty()) {
    HVX_LOG_WARNING() << "Skip writing empty metadata into MJpeg metadata file";
    return;
  }
  Impl::CheckEntries(metadata);
  // Ends the name at its first zero byte, or at its full size if it has none, so a zero-padded
  // buffer gives just its text.
  const auto length = static_cast<rapidjson::SizeType>(strnlen(name.data(), name.size()));
  s.Element("noframe", [&] { return s.json->String(name.data(), length); }, metadata);
}

void MJpegVideoWriter::DoStop() noexcept {
  Impl& s = *impl_;
  try {
    s.data.flush();
    s.data.close();
    // With no elements written the file becomes "[\n]".
    s.metadata << '\n';
    s.json->EndArray();
    if (!s.json->IsComplete()) HVX_LOG_WARNING() << "MJpegVideoWriter::Impl: not complete JSON detected";
    s.metadata.flush();
    // The writer goes before the wrapper it writes to, and the wrapper before its file is closed.
    s.json.reset();
    s.stream.reset();
    s.metadata.close();
    s.compressor.reset();
  } catch (...) {
    // Failures while closing are not reported.
  }
}

}  // namespace hvx
