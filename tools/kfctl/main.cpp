// kfctl: a command line over the auto-framing camera and detection libraries, for trying them by
// hand and for tests that drive them as a program would: list cameras, grab frames, steer
// pan/tilt/zoom, record AVI and MJPEG files of test pictures or of a camera, and the detection
// commands of detection.cpp.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "detection.h"
#include "hvx/image/memory_frame.hpp"
#include "hvx/ocv/opencv.hpp"
#include "hvx/uvc/device.hpp"
#include "hvx/uvc/ptz_controls.hpp"
#include "hvx/video_writer/video_writer.hpp"

namespace {

using hvx::image::ColorFormat;

// Offers camera listing, grabbing, steering and recording as commands and passes the detection
// commands on to their own dispatcher first. The remaining ones get their arguments parsed once
// and work on that parsed form. Both recording commands only set up a writer and then share one
// loop, which pulls frames from a camera or from generated colour bars. Errors travel as
// exceptions to main, which prints them and picks the exit status.
constexpr const char* usage =
    "usage: kfctl cameras\n"
    "       kfctl grab ID [--format F] [--size WxH] [--fps R] [--frames N] --out FILE\n"
    "       kfctl ptz ID PAN TILT ZOOM\n"
    "       kfctl avi [--fps N] [--frames N] [--size WxH] [--format F] [--quality Q] [--limit BYTES] [--camera ID] OUT\n"
    "       kfctl mjpeg [--fps N] [--frames N] [--size WxH] [--format F] [--quality Q] [--start-ns NS] [--value X]\n"
    "                   [--camera ID] OUT\n";

// Marks a wrong command line, which main answers with the usage text and status 2. The detection
// commands have a type of the same name that never gets here, because their dispatcher catches it.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Options after the command: "--name value" pairs and the positional words.
struct arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;

  // Every option here takes a value, so there is no flag list. A single dash starts a word, which
  // lets ptz accept a negative pan such as -10.
  arguments(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
      std::string a = argv[i];
      if (a.rfind("--", 0) == 0 && a.size() > 2) {
        if (i + 1 >= argc) throw usage_error("missing value of " + a);
        options[a.substr(2)] = argv[++i];
      } else {
        words.push_back(a);
      }
    }
  }
  // Returns an optional so that callers can tell a missing option from one given with an empty
  // value.
  std::optional<std::string> text(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  long long integer(const std::string& name, long long fallback) const {
    auto t = text(name);
    if (!t) return fallback;
    long long v = 0;
    auto [end, error] = std::from_chars(t->data(), t->data() + t->size(), v);
    // The whole text must be used up: "12a" stops at the a, "1e3" at the e, and a number too large
    // for long long sets the error. All three are refused.
    if (error != std::errc() || end != t->data() + t->size()) throw usage_error("--" + name + " needs a whole number");
    return v;
  }
  double real(const std::string& name, double fallback) const {
    auto t = text(name);
    return t ? number(*t, "--" + name) : fallback;
  }
  static double number(const std::string& t, const std::string& what) {
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // Empty text is tested by itself, since strtod then leaves end on the terminator, as it does
    // after a good number.
    if (t.empty() || *end != 0) throw usage_error(what + " needs a number");
    return v;
  }
  // Splits at the first x and requires both halves to be used up: "640x360" gives 640 and 360,
  // while "640x360x2" is refused because the second number stops at the next x.
  hvx::Size size(hvx::Size fallback) const {
    auto t = text("size");
    if (!t) return fallback;
    auto x = t->find('x');
    if (x == std::string::npos) throw usage_error("--size needs WxH");
    int w = 0, h = 0;
    auto a = std::from_chars(t->data(), t->data() + x, w);
    auto b = std::from_chars(t->data() + x + 1, t->data() + t->size(), h);
    if (a.ec != std::errc() || b.ec != std::errc() || a.ptr != t->data() + x || b.ptr != t->data() + t->size() || w < 1 ||
        h < 1) {
      throw usage_error("--size needs WxH");
    }
    return {w, h};
  }
  ColorFormat format(ColorFormat fallback) const {
    auto t = text("format");
    if (!t) return fallback;
    ColorFormat f = hvx::image::FromString(*t);
    if (f == ColorFormat::Invalid) throw usage_error("unknown format " + *t);
    return f;
  }
};

// Writes the frame's buffer as it is, with no header, so the reader has to know the format and
// size.
void write_bytes(const std::string& path, const hvx::image::Frame& frame) {
  hvx::image::Frame::ReadOnlyDataView view(frame);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(view.buffer().data()), static_cast<std::streamsize>(view.buffer().size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

int cameras() {
  hvx::uvc::DeviceEnumerator enumerator;
  // The enumerator ends the loop by returning null; with no cameras nothing is printed and the
  // status is still 0.
  while (const hvx::uvc::DeviceInfo* info = enumerator.Next()) {
    std::printf("%s\t%s\t%s\t%s\n", info->unique_id.c_str(), info->name.c_str(), info->serial_number.c_str(),
                hvx::ToString(info->usb_id).c_str());
  }
  return 0;
}

// A getter on the camera, started in the format asked for (the camera's current one otherwise).
std::shared_ptr<hvx::video::OnDemandFrameGetter> start_camera(const std::string& id, const arguments& args) {
  auto getter = hvx::uvc::OnDemandFrameGetter::CreateSharedFromCamera(hvx::uvc::Device(id));
  if (args.text("fps")) getter->SetFPSHint(static_cast<float>(args.real("fps", 30)));
  // The current format fills in what was not asked for: --format alone keeps the camera's size,
  // and --size alone keeps its format.
  hvx::video::CaptureFormat current = getter->capture().config().DoGetCurrentFormat();
  getter->Start(args.format(current.color_format), args.size(current.size));
  // Start is not relied on to report a refused format, so the state is checked before a getter is
  // handed out.
  if (!getter->IsStarted()) throw std::runtime_error("the camera does not deliver that format");
  return getter;
}

// One picture of the camera in its current format, as BGR (compressed frames decoded).
cv::Mat camera_picture(const std::string& id) {
  // An empty argument list makes start_camera fall back to the camera's current format and size
  // throughout.
  char* none[] = {nullptr};
  auto getter = start_camera(id, arguments(0, none, 0));
  hvx::image::MemoryFrame frame;
  if (!getter->GetCurrentFrame(frame)) throw std::runtime_error("no frame from the camera");
  getter->Stop();
  cv::Mat bgr;
  if (frame.color_format() == ColorFormat::Jpeg) {
    hvx::image::Frame::ReadOnlyDataView view(frame);
    // Compressed data has no rows, so it is wrapped as one line of used_size bytes. The view must
    // stay alive while imdecode reads from it.
    cv::Mat bytes(1, static_cast<int>(frame.used_size()), CV_8UC1, const_cast<std::uint8_t*>(view.buffer().data()));
    bgr = cv::imdecode(bytes, cv::IMREAD_COLOR);
    // imdecode answers bad data with an empty matrix, not an exception.
    if (bgr.empty()) throw std::runtime_error("the camera's picture does not decode");
  } else {
    hvx::ocv::CopyConvertFrameToBgr24(bgr, frame);
  }
  return bgr;
}

int grab(const arguments& args) {
  if (args.words.size() != 1 || !args.text("out")) throw usage_error("grab needs ID and --out");
  auto getter = start_camera(args.words[0], args);
  const long long frames = args.integer("frames", 1);
  hvx::image::MemoryFrame frame;
  for (long long k = 0; k < frames; ++k) {
    if (!getter->GetCurrentFrame(frame)) throw std::runtime_error("no frame from the camera");
    // A single frame gets the name as given, several get a number: --frames 3 --out a writes a.0,
    // a.1 and a.2.
    write_bytes(frames == 1 ? *args.text("out") : *args.text("out") + "." + std::to_string(k), frame);
  }
  getter->Stop();
  return 0;
}

int ptz(const arguments& args) {
  if (args.words.size() != 4) throw usage_error("ptz needs ID PAN TILT ZOOM");
  hvx::uvc::Device device(args.words[0]);
  hvx::StandardPTZControl control = hvx::uvc::MakePTZControlFor(device);
  hvx::PTZ sent = control.Set({static_cast<float>(arguments::number(args.words[1], "PAN")),
                               static_cast<float>(arguments::number(args.words[2], "TILT")),
                               static_cast<float>(arguments::number(args.words[3], "ZOOM"))});
  // Prints what Set returned, not the numbers typed in.
  std::printf("%s\n", hvx::ToString(sent).c_str());
  return 0;
}

// The frames to record: a camera's, or moving colour bars of the format asked for, each stamped
// `start` + k / fps.
class frame_source {
 public:
  // Format and size go to the camera when there is one and are kept here only for the colour bars.
  // The start time likewise affects only the bars.
  frame_source(const arguments& args, long long fps) : fps_(fps), start_ns_(args.integer("start-ns", 0)) {
    if (auto camera = args.text("camera")) {
      camera_ = start_camera(*camera, args);
    } else {
      format_ = args.format(ColorFormat::YUYV);
      size_ = args.size({640, 360});
    }
  }
  // Stops the camera also when the recording is left by an exception.
  ~frame_source() {
    if (camera_) camera_->Stop();
  }

  // The result refers to the one frame_ member, which the next call overwrites, so the caller has
  // to finish with a frame before asking for another.
  const hvx::image::Frame& next(long long k) {
    if (camera_) {
      if (!camera_->GetCurrentFrame(frame_)) throw std::runtime_error("no frame from the camera");
      return frame_;
    }
    cv::Mat bgr(size_.height, size_.width, CV_8UC3);
    const int bars = 8;
    for (int i = 0; i < bars; ++i) {
      // OpenCV keeps 8-bit hues in 0 to 179, hence the 180. Bar 3 starts at 3 * 180 / 8 = 67, and
      // frame 10 adds 40, giving 107. The colours repeat after 45 frames.
      const int hue = (i * 180 / bars + static_cast<int>(k) * 4) % 180;
      // A matrix of one pixel lets cvtColor turn a single hue into BGR.
      cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(hue, 200, 220));
      cv::Mat colour;
      cv::cvtColor(hsv, colour, cv::COLOR_HSV2BGR);
      cv::Vec3b c = colour.at<cv::Vec3b>(0, 0);
      // The width is the distance between two rounded edges, so the bars meet without gaps and
      // fill the picture. At width 100 the edges are 0, 12, 25, 37 and so on up to 100.
      bgr(cv::Rect(i * size_.width / bars, 0, (i + 1) * size_.width / bars - i * size_.width / bars, size_.height))
          .setTo(cv::Scalar(c[0], c[1], c[2]));
    }
    hvx::ocv::CopyConvertBgr24ToFrame(frame_, format_, bgr);
    // Multiplying before dividing keeps rounding from adding up: at 30 fps frame 1 is 33333333 ns
    // after the start and frame 3 exactly 100000000.
    frame_.SetTimeCode({start_ns_ + k * 1000000000LL / fps_});
    return frame_;
  }

 private:
  long long fps_;
  long long start_ns_;
  // Null means colour bars; next() and the destructor both decide by it.
  std::shared_ptr<hvx::video::OnDemandFrameGetter> camera_;
  ColorFormat format_ = ColorFormat::YUYV;
  hvx::Size size_;
  hvx::image::MemoryFrame frame_;
};

// Writes the frames; a frame the writer refuses ends the recording, which is still finished.
int record(hvx::VideoWriter& writer, const arguments& args, long long fps,
           std::vector<hvx::VideoWriter::MetadataEntry> entries) {
  if (args.words.size() != 1) throw usage_error("the output file is missing");
  frame_source source(args, fps);
  const long long frames = args.integer("frames", 10);
  writer.Start(args.words[0], 0);
  int status = 0;
  try {
    // A camera that stops delivering ends up in the same handler as a refused frame: status 1,
    // with the frames written so far kept and the writer stopped as usual.
    for (long long k = 0; k < frames; ++k) writer.WriteFrame(source.next(k), entries);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kfctl: %s\n", e.what());
    status = 1;
  }
  // The printed name is the writer's own, read before Stop, and not the word from the command
  // line.
  std::string name = writer.file_name();
  writer.Stop();
  std::printf("%s\n", name.c_str());
  return status;
}

int avi(const arguments& args) {
  const long long fps = args.integer("fps", 30);
  // Keeps the rate within 32 bits, so that the cast on the next line can't change it.
  if (fps < 0 || fps > 0xFFFFFFFFLL) throw usage_error("--fps out of range");
  hvx::AviVideoWriter writer(static_cast<std::uint32_t>(fps), static_cast<std::uint32_t>(args.integer("quality", 90)));
  if (args.text("limit")) writer.SetFileSizeLimit(static_cast<std::uint64_t>(args.integer("limit", 0)));
  return record(writer, args, fps, {});
}

int mjpeg(const arguments& args) {
  const long long fps = args.integer("fps", 30);
  if (fps < 1) throw usage_error("--fps must be above 0");
  hvx::MJpegVideoWriter writer(static_cast<int>(args.integer("quality", 90)));
  std::vector<hvx::VideoWriter::MetadataEntry> entries;
  // record hands this same list to every WriteFrame call, so the value is attached to each frame.
  if (args.text("value")) entries.push_back({"value", args.real("value", 0)});
  return record(writer, args, fps, entries);
}

}  // namespace

int main(int argc, char** argv) {
  // Also protects the reads of argv[1] here and in detection_command.
  if (argc < 2) {
    std::fprintf(stderr, "%s%s", usage, kfctl::detection_usage());
    return 2;
  }
  const std::string command = argv[1];
  // Comes before the parsing below because detection commands have flags without a value, such as
  // --memory, which arguments would pair with the next word. A result of -1 means the command is
  // not one of them and the search goes on.
  if (int status = kfctl::detection_command(argc, argv, camera_picture); status >= 0) return status;
  try {
    // Built inside the try, so that a missing option value is reported with the usage text.
    arguments args(argc, argv, 2);
    if (command == "cameras") return cameras();
    if (command == "grab") return grab(args);
    if (command == "ptz") return ptz(args);
    if (command == "avi") return avi(args);
    if (command == "mjpeg") return mjpeg(args);
    throw usage_error("unknown command " + command);
  } catch (const usage_error& e) {
    std::fprintf(stderr, "kfctl: %s\n%s%s", e.what(), usage, kfctl::detection_usage());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kfctl: %s\n", e.what());
    return 1;
  }
}
