// kfctl's detection commands: tar archives unpacked and written, the packaged head engine on a
// picture (heads in the picture's pixels, the heatmap as a PNG), any packaged model's heatmap,
// and the lens-distortion calibration of one pixel.
#include "detection.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "hvx/calibration/opencv_camera_calibration.hpp"
#include "hvx/detect/coreml_heatmap_engine.hpp"
#include "hvx/detect/image_heatmap_engine.hpp"
#include "hvx/detect/roi_heatmap_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/web_cam/head_engine.hpp"
#include "hvx/tar/untar.hpp"
#include "hvx/utils/temporary_directory.hpp"
#include "microtar.h"

namespace kfctl {
namespace {

using hvx::image::ColorFormat;

// Runs the detection commands: a name is matched, its arguments are split into words and options,
// and the command works through to an exit status. The two picture commands bring an image to the
// size the engine asks for, run it and write the result in the picture's scale or as grey bytes.
// Commands report trouble by throwing, and the dispatcher alone turns that into messages: this
// type means a wrong command line and gives status 2 with the usage text, other exceptions give 1.
// The lock wait has to be set before an engine is built, because the engine takes the locks.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Words and "--name value" options; the flags named take no value.
struct words_and_options {
  std::vector<std::string> words;
  std::map<std::string, std::string> options;

  // Starts at 2, after the program and command names. An option that is not in flags takes the
  // next argument whatever it looks like, and a repeated option keeps its last value.
  words_and_options(int argc, char** argv, std::initializer_list<const char*> flags) {
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      // A bare "--" counts as a word, and so does anything with a single dash. Negative numbers
      // such as -0.12 therefore stay words, which calib needs for its coefficients.
      if (a.rfind("--", 0) != 0 || a.size() == 2) {
        words.push_back(a);
        continue;
      }
      std::string name = a.substr(2);
      bool flag = false;
      for (const char* f : flags) flag = flag || name == f;
      if (flag) {
        // The empty value only marks presence, so flags are to be asked for with has().
        options[name] = "";
      } else {
        if (i + 1 >= argc) throw usage_error("missing value of " + a);
        options[name] = argv[++i];
      }
    }
  }
  bool has(const std::string& name) const { return options.count(name) != 0; }
  // The fallback stands in only for an option that was not given; one given with an empty value
  // returns that empty text.
  std::string text(const std::string& name, const std::string& fallback = "") const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
  double number(const std::string& name, double fallback) const {
    return has(name) ? parse(text(name), "--" + name) : fallback;
  }
  static double parse(const std::string& t, const std::string& what) {
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // strtod stops at the first character it can't use, so "1.5x" leaves end at the x and is
    // refused. Empty text needs its own test, because there end already points at the terminator.
    if (t.empty() || *end != 0) throw usage_error(what + " needs a number");
    return v;
  }
};

// Loads the whole file into memory; an empty file gives an empty vector and is no error.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Adds the slash only where it is missing: "out" becomes "out/", and "out/" stays as it is.
std::string as_prefix(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// kfctl untar [--memory] ARCHIVE DEST
int untar(int argc, char** argv) {
  // Naming memory as a flag matters: otherwise "--memory a.tar out" would take a.tar as the
  // option's value and leave one word.
  words_and_options args(argc, argv, {"memory"});
  if (args.words.size() != 2) throw usage_error("untar needs ARCHIVE and DEST");
  hvx::tar::Untar untar;
  if (args.has("memory")) {
    std::vector<std::uint8_t> bytes = read_bytes(args.words[0]);
    untar.Extract(bytes, as_prefix(args.words[1]));
  } else {
    untar.Extract(args.words[0], as_prefix(args.words[1]));
  }
  return 0;
}

// kfctl tar-write OUT ENTRY...: "NAME/" is a folder, "NAME=PATH" a file with PATH's bytes.
int tar_write(int argc, char** argv) {
  words_and_options args(argc, argv, {});
  if (args.words.size() < 2) throw usage_error("tar-write needs OUT and entries");
  mtar_t tar;
  int status = mtar_open(&tar, args.words[0].c_str(), "w");
  if (status != MTAR_ESUCCESS) throw std::runtime_error("cannot write " + args.words[0] + ": " + mtar_strerror(status));
  // The status is tested before every entry, so the first failed write ends the loop, also after
  // the continue of a folder entry.
  for (std::size_t i = 1; i < args.words.size() && status == MTAR_ESUCCESS; ++i) {
    const std::string& entry = args.words[i];
    // The first equals sign divides the entry: "a=b=c" stores the file b=c under the name a.
    auto equals = entry.find('=');
    if (equals == std::string::npos) {
      if (entry.empty() || entry.back() != '/') throw usage_error("a folder entry ends in /: " + entry);
      status = mtar_write_dir_header(&tar, entry.c_str());
      continue;
    }
    std::vector<std::uint8_t> bytes = read_bytes(entry.substr(equals + 1));
    status = mtar_write_file_header(&tar, entry.substr(0, equals).c_str(), static_cast<std::uint32_t>(bytes.size()));
    // An empty file is a header alone, with no data call.
    if (status == MTAR_ESUCCESS && !bytes.empty()) {
      status = mtar_write_data(&tar, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
  }
  // The end of the archive is written only after all entries succeeded. Closing comes before the
  // status check, so a failed write still releases the file before the throw.
  if (status == MTAR_ESUCCESS) status = mtar_finalize(&tar);
  mtar_close(&tar);
  if (status != MTAR_ESUCCESS) throw std::runtime_error("cannot write " + args.words[0] + ": " + mtar_strerror(status));
  return 0;
}

// A picture file scaled to the size as a packed RGB frame.
hvx::image::MemoryFrame picture(const std::string& path, hvx::Size size) {
  // imread reports failure through an empty matrix and not an exception, hence the test that
  // follows.
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) throw std::runtime_error("cannot read the picture " + path);
  cv::Mat scaled, rgb;
  if (bgr.cols == size.width && bgr.rows == size.height) {
    scaled = bgr;
  } else {
    // Width and height are scaled separately, so the picture's proportions are not kept.
    // INTER_AREA averages source pixels, which suits shrinking.
    cv::resize(bgr, scaled, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
  }
  cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
  hvx::image::MemoryFrame frame;
  frame.AssignFromBytes(ColorFormat::RGB24, size, static_cast<std::uint32_t>(rgb.step[0]), rgb.data,
                        rgb.step[0] * static_cast<std::size_t>(rgb.rows), std::chrono::steady_clock::now(), {});
  return frame;
}

void write_grey_png(const std::string& path, const hvx::image::Frame& heatmap) {
  hvx::image::Frame::ReadOnlyDataView view(heatmap);
  // The matrix wraps the frame's own memory with its line stride and copies nothing, so the view
  // must live until imwrite is done. The const_cast is there because the constructor takes a plain
  // pointer; imwrite only reads.
  cv::Mat grey(heatmap.size().height, heatmap.size().width, CV_8UC1, const_cast<std::uint8_t*>(view.buffer().data()),
               heatmap.bytes_per_line());
  if (!cv::imwrite(path, grey)) throw std::runtime_error("cannot write " + path);
}

void set_lock_wait(const words_and_options& args) {
  if (args.has("lock-wait")) {
    // Seconds become nanoseconds: 2.5 gives 2500000000. Without the option the library's limit
    // stays untouched.
    hvx::utils::UniqueFileLock::SetWaitLimit(
        std::chrono::nanoseconds(static_cast<std::int64_t>(args.number("lock-wait", 10) * 1e9)));
  }
}

// kfctl detect IMAGE [--heatmap PNG] [--hold S] [--lock-wait S]
int detect(int argc, char** argv, const camera_source& camera) {
  words_and_options args(argc, argv, {});
  set_lock_wait(args);
  const bool from_camera = args.has("camera");
  // Equal truth values mean either both sources or neither: one word together with --camera is
  // refused, and so is no word without it.
  if (from_camera == (args.words.size() == 1)) throw usage_error("detect needs IMAGE or --camera ID");
  hvx::detect::RoiHeatmapEngine engine(
      hvx::keen_frame::web_cam::CreateHeadEngine(hvx::keen_frame::web_cam::config::NeuralNetworkEngineType::Default));
  const hvx::Size processing = engine.GetProcessingSize();
  hvx::Size full;
  hvx::image::MemoryFrame frame;
  if (from_camera) {
    // An empty std::function would throw bad_function_call, so a program without cameras is
    // answered here with a usage message.
    if (!camera) throw usage_error("this kfctl reads no cameras");
    cv::Mat bgr = camera(args.text("camera"));
    full = {bgr.cols, bgr.rows};
    cv::Mat scaled, rgb;
    cv::resize(bgr, scaled, cv::Size(processing.width, processing.height), 0, 0, cv::INTER_AREA);
    cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
    frame.AssignFromBytes(ColorFormat::RGB24, processing, static_cast<std::uint32_t>(rgb.step[0]), rgb.data,
                          rgb.step[0] * static_cast<std::size_t>(rgb.rows), std::chrono::steady_clock::now(), {});
  } else {
    // This read serves to learn the original size, which the heads are scaled back to; picture()
    // then loads the file again and returns only the scaled frame.
    cv::Mat size_only = cv::imread(args.words[0], cv::IMREAD_COLOR);
    if (size_only.empty()) throw std::runtime_error("cannot read the picture " + args.words[0]);
    full = {size_only.cols, size_only.rows};
    frame = picture(args.words[0], processing);
  }
  std::vector<hvx::Rect2f> heads;
  engine.ProcessFrame(heads, frame);
  // Heads are found in the engine's processing size. They must be scaled before printing, or the
  // numbers would not fit the picture the user gave.
  hvx::detect::utils::ScaleRectsToResolution(heads, processing, full);
  std::printf("heads: %zu\n", heads.size());
  for (const hvx::Rect2f& h : heads) std::printf("head: %.1f %.1f %.1f %.1f\n", h.x, h.y, h.width, h.height);
  // Output to a pipe is buffered in full, so without the flush a reader would get the heads only
  // after the hold has ended.
  std::fflush(stdout);
  if (args.has("heatmap")) write_grey_png(args.text("heatmap"), engine.GetLastHeatmap());
  // Holding the engine keeps its model folder and locks, so that others can see them.
  if (args.has("hold")) std::this_thread::sleep_for(std::chrono::duration<double>(args.number("hold", 0)));
  return 0;
}

// kfctl infer ARCHIVE NAME IMAGE --out RAW [--output NAME]: the model's first output as grey bytes
// (value × 255 + 0.5), row after row, of the picture scaled to the model's input size.
int infer(int argc, char** argv) {
  words_and_options args(argc, argv, {});
  set_lock_wait(args);
  if (args.words.size() != 3 || !args.has("out")) throw usage_error("infer needs ARCHIVE NAME IMAGE --out RAW");
  std::vector<std::uint8_t> archive = read_bytes(args.words[0]);
  using Engine = hvx::detect::CoreMlInferenceEngine;
  auto converter = [](hvx::image::AllocatableFrame& frame, std::span<const float> values, const hvx::Size& size) {
    hvx::detect::ConstructHeatmapDataFromNnOutput<ColorFormat::Grey, std::uint8_t,
                                                  hvx::detect::NnToDataConvertors::ChToByte>(frame, values, size);
  };
  // The model's output is looked up by name, Identity unless --output says otherwise.
  hvx::detect::CoreMlHeatmapEngine engine(archive, args.words[1], converter, Engine::TensorLayout::NHWC,
                                          {{args.text("output", "Identity"), Engine::TensorLayout::NHWC}});
  hvx::image::MemoryFrame frame = picture(args.words[2], engine.GetProcessingSize()), heatmap;
  engine.ProcessFrame(heatmap, frame);
  hvx::image::Frame::ReadOnlyDataView view(heatmap);
  std::ofstream out(args.text("out"), std::ios::binary);
  // Lines in the frame may be longer than the picture is wide. Writing width bytes per line keeps
  // padding out, so a 64x36 heatmap gives a file of 2304 bytes.
  for (int y = 0; y < heatmap.size().height; ++y) {
    out.write(reinterpret_cast<const char*>(view.buffer().data()) + static_cast<std::size_t>(y) * heatmap.bytes_per_line(),
              heatmap.size().width);
  }
  // One test covers the open and the writes, since writing to a stream that failed to open does
  // nothing and leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + args.text("out"));
  std::printf("heatmap: %dx%d\n", heatmap.size().width, heatmap.size().height);
  return 0;
}

// kfctl calib FX FY CX CY K1 K2 P1 P2 K3 WxH X Y [--digital Z]: the undistorted pixel and the
// pan/tilt of one pixel.
int calib(int argc, char** argv) {
  words_and_options args(argc, argv, {});
  // Nine coefficients, the size and the pixel's two coordinates make twelve words.
  if (args.words.size() != 12) throw usage_error("calib needs FX FY CX CY K1 K2 P1 P2 K3 WxH X Y");
  auto n = [&](std::size_t i) { return static_cast<float>(words_and_options::parse(args.words[i], args.words[i])); };
  hvx::rad_tan_transform::OpticalParams p;
  p.fx = n(0), p.fy = n(1), p.cx = n(2), p.cy = n(3), p.k1 = n(4), p.k2 = n(5), p.p1 = n(6), p.p2 = n(7), p.k3 = n(8);
  const std::string& size = args.words[9];
  auto x = size.find('x');
  if (x == std::string::npos) throw usage_error("the size is WxH");
  // atoi gives 0 for text that is no number, so "x480" or "640x" fails the range check on the next
  // line.
  hvx::Size resolution{std::atoi(size.substr(0, x).c_str()), std::atoi(size.substr(x + 1).c_str())};
  if (resolution.width < 1 || resolution.height < 1) throw usage_error("the size is WxH");
  hvx::Point2f pixel{n(10), n(11)};
  hvx::calibration::OpenCVCameraCalibration calibration({p, resolution}, static_cast<float>(args.number("digital", 1)));
  // The undistorted point depends on the coefficients alone, while the pan and tilt also use the
  // resolution and the digital factor held by the calibration.
  hvx::Point2f u = hvx::rad_tan_transform::UndistortNormalized(p, pixel);
  hvx::PanTilt t = calibration.PixelToPanTilt(pixel);
  std::printf("undistorted: %.4f %.4f\npantilt: %.4f %.4f\n", u.x, u.y, t.pan, t.tilt);
  return 0;
}

}  // namespace

const char* detection_usage() {
  // The first line opens with seven spaces to line up under main's usage text. The error message
  // in detection_command skips exactly those seven, so the two must change together.
  return "       kfctl untar [--memory] ARCHIVE DEST\n"
         "       kfctl tar-write OUT NAME/|NAME=FILE...\n"
         "       kfctl detect IMAGE|--camera ID [--heatmap PNG] [--hold S] [--lock-wait S]\n"
         "       kfctl infer ARCHIVE NAME IMAGE --out RAW [--output NAME] [--lock-wait S]\n"
         "       kfctl calib FX FY CX CY K1 K2 P1 P2 K3 WxH X Y [--digital Z]\n";
}

// Reads argv[1] without a check, so the caller must have made sure that argc is at least 2.
int detection_command(int argc, char** argv, const camera_source& camera) {
  const std::string command = argv[1];
  try {
    if (command == "untar") return untar(argc, argv);
    if (command == "tar-write") return tar_write(argc, argv);
    if (command == "detect") return detect(argc, argv, camera);
    if (command == "infer") return infer(argc, argv);
    if (command == "calib") return calib(argc, argv);
  } catch (const usage_error& e) {
    std::fprintf(stderr, "kfctl: %s\nusage: %s", e.what(), detection_usage() + 7);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kfctl: %s\n", e.what());
    return 1;
  }
  // Reached only when no name matched. The commands return 0 and the handlers 1 or 2, so a
  // negative value can't be mistaken for a result.
  return -1;
}

}  // namespace kfctl
