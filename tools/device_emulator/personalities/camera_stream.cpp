// The emulated camera's streaming video node.
#include "personalities/camera_stream.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

// Plays a camera that sends pictures at a chosen interval to the handle that streams, and drops
// them while the client holds all its buffers. The constructor loads formats and frame files once,
// and on_open gives each handle its own stream state, which on_op then changes. video_start begins
// a chain: schedule arms a timer for tick, and tick sends or drops one frame and calls schedule
// again. The chain ends when tick finds the handle gone, streaming off or another run number, or
// takes the "video_enodev" fault. Only one handle can stream at a time.
constexpr std::size_t max_frame_file = 512 * 1024;
constexpr int code_access_denied = 13;  // EACCES
constexpr int code_busy = 16;           // EBUSY
constexpr int code_invalid = 22;        // EINVAL
constexpr int code_no_device = 19;      // ENODEV
constexpr int max_buffers = 32;
// The bytes of a picture cut short by "video_short_frame" without a positive "code".
constexpr std::size_t default_short_frame = 16;

// Bytes per line and bytes of one picture of the raw codes this camera knows; 0 for others.
int line_bytes(const std::string& fourcc, int width) {
  // The packed codes take two bytes a pixel, so 640 pixels make 1280 bytes; for NV12 this is a
  // line of the luma plane, 640 bytes.
  if (fourcc == "YUYV" || fourcc == "UYVY") return width * 2;
  if (fourcc == "NV12") return width;
  return 0;
}

long long picture_bytes(const std::string& fourcc, int width, int height) {
  if (fourcc == "YUYV" || fourcc == "UYVY") return 2LL * width * height;
  // A full luma plane is followed by one chroma pair for each 2x2 block, with odd sides rounded
  // up. 640x480 gives 307200 + 153600 = 460800 bytes, and 3x3 gives 9 + 8 = 17.
  if (fourcc == "NV12") return static_cast<long long>(width) * height + 2LL * ((width + 1) / 2) * ((height + 1) / 2);
  return 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read frame file " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() > max_frame_file) throw std::runtime_error("frame file " + path + " is larger than 512 KiB");
  return bytes;
}

std::string hex_of(const std::string& bytes) {
  return platform::to_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Seconds per frame as a rate, for picking the nearest interval.
double rate_of(const std::pair<long long, long long>& interval) {
  // An interval is a numerator and denominator in seconds, so {1, 30} gives 30 frames a second.
  return static_cast<double>(interval.second) / static_cast<double>(interval.first);
}

}  // namespace

camera_stream::camera_stream(const nlohmann::json& entry) {
  // In milliseconds; tick adds it to the timestamp of every frame.
  offset_ms_ = entry.value("timestamp_offset_ms", 0LL);
  const nlohmann::json formats = entry.value("formats", nlohmann::json::array());
  for (const auto& f : formats) {
    format shape;
    shape.fourcc = f["fourcc"].get<std::string>();
    shape.width = f["width"].get<int>();
    shape.height = f["height"].get<int>();
    for (const auto& i : f["intervals"]) shape.intervals.emplace_back(i[0].get<long long>(), i[1].get<long long>());
    shape.bytes_per_line = line_bytes(shape.fourcc, shape.width);
    shape.image_size = picture_bytes(shape.fourcc, shape.width, shape.height);
    // YUYV at 640x480 needs 614400 bytes and is refused against the limit of 524288, while NV12 of
    // that size passes. A code of unknown layout has size 0 here, so its frames are limited only
    // when read_file loads them.
    if (shape.image_size > static_cast<long long>(max_frame_file))
      throw std::runtime_error(shape.fourcc + " frames of " + std::to_string(shape.width) + "x" +
                               std::to_string(shape.height) + " are larger than 512 KiB");
    formats_.push_back(std::move(shape));
  }
  // on_open takes the first format without a test, so the list must not be empty.
  if (formats_.empty()) throw std::runtime_error("a camera stream needs \"formats\"");
  const nlohmann::json frames = entry.value("frames", nlohmann::json::object());
  for (const auto& [fourcc, files] : frames.items()) {
    for (const auto& file : files) {
      std::string bytes = read_file(file.get<std::string>());
      for (const format& f : formats_) {
        // Frames are kept by code and not by picture size, so a file must match every listed size
        // of its raw code. Codes with size 0 have no fixed length to compare.
        if (f.fourcc == fourcc && f.image_size != 0 && static_cast<long long>(bytes.size()) != f.image_size)
          throw std::runtime_error("frame file " + file.get<std::string>() + " does not hold one " + fourcc + " frame of " +
                                   std::to_string(f.width) + "x" + std::to_string(f.height));
      }
      // Converted to hex once here, so that tick only has to copy the text.
      frames_[fourcc].push_back(hex_of(bytes));
    }
  }
}

// Needs s.chosen to be set, which on_open does before its first call. The same shape is given
// twice, nested under "format" and as members of the answer itself.
nlohmann::json camera_stream::describe(const stream& s) const {
  return {{"format",
           {{"fourcc", s.chosen->fourcc},
            {"width", s.chosen->width},
            {"height", s.chosen->height},
            {"bytes_per_line", s.chosen->bytes_per_line},
            {"image_size", s.chosen->image_size}}},
          {"fourcc", s.chosen->fourcc},
          {"width", s.chosen->width},
          {"height", s.chosen->height},
          {"bytes_per_line", s.chosen->bytes_per_line},
          {"image_size", s.chosen->image_size},
          {"interval", {s.interval.first, s.interval.second}}};
}

// The pointer leads into formats_, and streams keep it, so formats_ must not grow or shrink after
// construction.
const camera_stream::format* camera_stream::find(const std::string& fourcc, int width, int height) const {
  for (const format& f : formats_)
    if (f.fourcc == fourcc && f.width == width && f.height == height) return &f;
  return nullptr;
}

bool camera_stream::any_streaming_except(int handle) const {
  return std::any_of(streams_.begin(), streams_.end(),
                     [&](const auto& s) { return s.first != handle && s.second.streaming; });
}

op_reply camera_stream::on_open(device_context& ctx, int handle) {
  if (auto code = ctx.take_fault("video_deny_open")) return op_reply::failure("access denied", code_access_denied);
  stream s;
  // A new handle starts with the first format and its first interval, so video_start works without
  // a video_set_format before it.
  s.chosen = &formats_.front();
  s.interval = s.chosen->intervals.front();
  streams_[handle] = s;
  return op_reply::done(describe(s));
}

op_reply camera_stream::on_op(device_context& ctx, int handle, const std::string& op, const nlohmann::json& request) {
  auto it = streams_.find(handle);
  if (it == streams_.end()) return op_reply::failure("handle is not open", code_invalid);
  stream& s = it->second;
  if (op == "video_set_format") {
    // tick reads the chosen format for each frame, so it must not change under a running stream. A
    // stream on another handle blocks the change too.
    if (s.streaming || any_streaming_except(handle)) return op_reply::failure("device busy", code_busy);
    const format* chosen = find(request.value("fourcc", std::string()), request.value("width", 0), request.value("height", 0));
    if (!chosen) return op_reply::failure("format not offered", code_invalid);
    const auto& asked = request.value("interval", nlohmann::json::array());
    // A missing or malformed interval is no error: the format's first one is used. The test below
    // also keeps a zero numerator out of the division.
    std::pair<long long, long long> interval = chosen->intervals.front();
    if (asked.is_array() && asked.size() == 2 && asked[0].is_number_unsigned() && asked[1].is_number_unsigned() &&
        asked[0].get<long long>() > 0) {
      // The listed interval nearest to the one asked for, as a driver adjusts it.
      const double wanted = static_cast<double>(asked[1].get<long long>()) / static_cast<double>(asked[0].get<long long>());
      // Rates are compared, not durations. With {1, 30} and {1, 15} listed, asking for {1, 24}
      // gives distances 6 and 9, so {1, 30} is taken; on a tie the earlier entry wins.
      interval = *std::min_element(chosen->intervals.begin(), chosen->intervals.end(), [&](const auto& a, const auto& b) {
        return std::abs(rate_of(a) - wanted) < std::abs(rate_of(b) - wanted);
      });
    }
    s.chosen = chosen;
    s.interval = interval;
    return op_reply::done(describe(s));
  }
  if (op == "video_start") {
    int buffers = request.value("buffers", 0);
    if (buffers < 1 || buffers > max_buffers) return op_reply::failure("\"buffers\" must be 1 to 32", code_invalid);
    if (s.streaming || any_streaming_except(handle)) return op_reply::failure("device busy", code_busy);
    // A raw format without files is sent as plain grey, but a code of unknown size has nothing to
    // send.
    if (s.chosen->image_size == 0 && frames_[s.chosen->fourcc].empty())
      return op_reply::failure("no frames for " + s.chosen->fourcc, code_invalid);
    s.streaming = true;
    s.free_buffers = buffers;
    // Buffers still out from an earlier run can no longer be returned. next_seq is not reset, so
    // their numbers do not come back in the new run.
    s.outstanding.clear();
    s.dropped = 0;
    s.sent = 0;
    s.frame = 0;
    s.t0 = std::chrono::steady_clock::now();
    // A timer of an earlier run may still be armed. The new number makes its tick return;
    // otherwise two chains would feed the same stream.
    ++s.run;
    schedule(ctx, handle, s.run);
    return op_reply::done();
  }
  if (op == "video_queue") {
    long long seq = request.value("seq", -1LL);
    // Only a number that is out frees a buffer, and only once. Free and outstanding buffers thus
    // always add up to the count given at the start.
    if (s.outstanding.erase(seq) == 0) return op_reply::failure("no buffer " + std::to_string(seq) + " out", code_invalid);
    ++s.free_buffers;
    return op_reply::done();
  }
  if (op == "video_stop") {
    s.streaming = false;
    ++s.run;
    return op_reply::done();
  }
  return op_reply::failure("unknown op \"" + op + "\"");
}

// A timer may still be armed for this handle; its tick looks the handle up again and returns.
void camera_stream::on_handle_closed(device_context&, int handle) { streams_.erase(handle); }

nlohmann::json camera_stream::on_command(device_context&, const nlohmann::json& command) {
  if (!command.value("streams", false)) throw std::runtime_error("the camera stream takes {\"streams\": true}");
  nlohmann::json streams = nlohmann::json::array();
  for (const auto& [handle, s] : streams_)
    streams.push_back({{"handle", handle}, {"streaming", s.streaming}, {"sent", s.sent}, {"dropped", s.dropped}});
  return {{"streams", streams}};
}

void camera_stream::schedule(device_context& ctx, int handle, std::uint64_t run) {
  const stream& s = streams_.at(handle);
  // t0 + k × interval, computed whole each time so that the schedule does not drift.
  auto offset = std::chrono::nanoseconds(s.frame * s.interval.first * 1000000000LL / s.interval.second);
  // The timer captures the handle and run rather than the stream, which may be erased before it
  // fires; ctx is held by reference and must outlive it. With {1, 30}, frame 3 is due 100000000 ns
  // after t0, where adding a rounded 33333333 three times would give 99999999.
  ctx.at(s.t0 + offset, [this, &ctx, handle, run] { tick(ctx, handle, run); });
}

void camera_stream::tick(device_context& ctx, int handle, std::uint64_t run) {
  auto it = streams_.find(handle);
  if (it == streams_.end() || it->second.run != run || !it->second.streaming) return;
  stream& s = it->second;
  // Returns without calling schedule, so the chain ends here. The handle stays open, and a later
  // video_start can begin a new run.
  if (ctx.take_fault("video_enodev")) {
    s.streaming = false;
    ctx.push_event(handle, {{"event", "video_error"}, {"code", code_no_device}});
    return;
  }
  if (s.free_buffers > 0) {
    const auto& files = frames_[s.chosen->fourcc];
    std::string grey;
    if (files.empty()) {
      // Mid grey in every luma and chroma byte.
      grey.reserve(static_cast<std::size_t>(s.chosen->image_size) * 2);
      // Data travels as hex, two characters a byte, which is why twice the image size was
      // reserved.
      for (long long i = 0; i < s.chosen->image_size; ++i) grey += "80";
    }
    // s.frame also counts dropped frames, so the pictures move on with time: with three files,
    // frame 4 shows the second one.
    std::string data = files.empty() ? grey : files[static_cast<std::size_t>(s.frame) % files.size()];
    // Looked at only when a frame goes out, so dropped frames leave the fault waiting. A code of
    // 100 keeps 200 hex characters; a cut longer than the picture leaves it whole.
    if (auto bytes = ctx.take_fault("video_short_frame")) {
      const std::size_t cut = *bytes > 0 ? static_cast<std::size_t>(*bytes) : default_short_frame;
      data.resize(std::min(data.size(), 2 * cut));
    }
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The stamp is the steady clock at the moment of sending, not the time the frame was due, plus
    // the offset: 5 ms adds 5000000 ns.
    long long stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() + offset_ms_ * 1000000LL;
    // Numbers go only to frames that are sent, so a drop leaves no gap in them; the client learns
    // of it from the "dropped" total in the next frame.
    long long seq = s.next_seq++;
    ++s.sent;
    s.outstanding.insert(seq);
    --s.free_buffers;
    ctx.push_event(handle, {{"event", "video_frame"},
                            {"seq", seq},
                            {"timestamp_ns", stamp},
                            {"fourcc", s.chosen->fourcc},
                            {"width", s.chosen->width},
                            {"height", s.chosen->height},
                            {"bytes_per_line", s.chosen->bytes_per_line},
                            {"dropped", s.dropped},
                            {"data", data}});
  } else {
    ++s.dropped;
  }
  // Counts sent and dropped frames alike, since the next due time is worked out from it; skipping
  // the drops would schedule a time already past.
  ++s.frame;
  schedule(ctx, handle, run);
}

void register_camera_stream(personality_registry& registry) {
  registry.add("video", "camera_stream", [](const nlohmann::json& entry) { return std::make_unique<camera_stream>(entry); });
}

}  // namespace hvx::emulator
