// The "cascade" backend: OpenCV's cascade face detector on the model's input picture, each face
// grown to a head and painted into the output as a likelihood heatmap. The input is an NHWC array
// [1, H, W, 3] of blue, green, red values (v - 127.5) / 255; the output an array [1, H, W, 1] of
// values in 0..1: 1 in the inner half of each head's ellipse, falling linearly to 0 at its edge,
// the largest value where heads overlap.
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "backends.hpp"

namespace hvx::platform::coreml::backends {
namespace {

// The input's scale: the single-precision number nearest to 1/255.
constexpr float kInputScale = 0.003921569f;

// A head around a frontal face: wider and higher than the face, its centre a little above the
// face's centre.
constexpr double kHeadWidth = 1.4;
constexpr double kHeadHeight = 1.6;
constexpr double kHeadRaise = 0.1;

struct CascadeParams {
  double scale_factor = 1.1;
  int min_neighbors = 3;
  int min_size = 12;
  int upscale = 2;
};

// What a model may ask of the detector. Its memory grows with the pixels it searches over all
// scales, about 11 bytes each: the picture enlarged by "upscale", then shrunk by "scale_factor"
// step after step, so rows x columns x upscale^2 / (1 - 1 / scale_factor^2) at most. A scale
// factor of 1.001 once took 976 MB for the packaged model's 273 x 161, 1.0001 9.1 GB, and an
// input of 3840 x 2160 1.9 GB. The input is at most a frame of the camera (its largest is
// 4096 x 2160, either way round), the steps at least 1 %, and the search at most 2^24 pixels
// (about 180 MB): the packaged model searches a million, or 8.9 million at a factor of 1.01.
constexpr int kMaxUpscale = 8;
constexpr double kMinScaleFactor = 1.01;
constexpr std::int64_t kCameraFrameLong = 4096, kCameraFrameShort = 2160;
constexpr std::int64_t kMaxSearchPixels = std::int64_t{1} << 24;
// The detector lists its scales by multiplying the window's side by the factor, step after step,
// rounded to an int, until the window no longer fits the picture: past 2^31 the product turns
// negative, always "fits", and the list grows until memory ends (a factor of 8.95e7 with a 24
// pixel window took kfctl infer to 16.8 GB). A factor as large as the longest side the detector
// can search (a frame of the camera enlarged eight times, 32768) already takes any window past
// the picture within a step or two, so nothing larger changes the search; and with it the last
// product is at most that side times the factor, 2^30. The search costs no more than at any
// smaller factor.
constexpr double kMaxScaleFactor = static_cast<double>(kCameraFrameLong * kMaxUpscale);

std::string Quoted(const char* key) { return std::string("cascade parameter \"") + key + "\""; }

// An integer parameter: absent keeps the default; a fraction, a text or any other type, and an
// integer outside [low, high], are problems, never converted.
bool ReadInteger(const nlohmann::json& params, const char* key, int low, int high, int& out, std::string& problem) {
  auto found = params.find(key);
  if (found == params.end()) return true;
  if (!found->is_number_integer()) {
    problem = Quoted(key) + " is not an integer";
    return false;
  }
  // A number of 2^63 or more is only held unsigned.
  std::int64_t value = 0;
  bool in_range = true;
  if (found->is_number_unsigned()) {
    const std::uint64_t number = found->get<std::uint64_t>();
    in_range = number <= static_cast<std::uint64_t>(high);
    if (in_range) value = static_cast<std::int64_t>(number);
  } else {
    value = found->get<std::int64_t>();
  }
  if (!in_range || value < low || value > high) {
    problem = Quoted(key) + " is out of range: " + found->dump() + " (" + std::to_string(low) + " to " +
              std::to_string(high) + ")";
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

bool ReadScaleFactor(const nlohmann::json& params, double& out, std::string& problem) {
  auto found = params.find("scale_factor");
  if (found == params.end()) return true;
  if (!found->is_number()) {
    problem = Quoted("scale_factor") + " is not a number";
    return false;
  }
  const double value = found->get<double>();
  if (!(value >= kMinScaleFactor && value <= kMaxScaleFactor)) {
    problem = Quoted("scale_factor") + " is out of range: " + found->dump() + " (" +
              nlohmann::json(kMinScaleFactor).dump() + " to " +
              std::to_string(static_cast<std::int64_t>(kMaxScaleFactor)) + ")";
    return false;
  }
  out = value;
  return true;
}

// The input's picture within the camera's frames, and the search over it within its budget.
bool WithinSearchBounds(const std::vector<std::int64_t>& shape, const CascadeParams& p, std::string& problem) {
  const std::int64_t rows = shape[1], columns = shape[2];
  if (std::max(rows, columns) > kCameraFrameLong || std::min(rows, columns) > kCameraFrameShort) {
    problem = "a cascade model's input of " + std::to_string(columns) + " x " + std::to_string(rows) +
              " is larger than the camera's frames (" + std::to_string(kCameraFrameLong) + " x " +
              std::to_string(kCameraFrameShort) + ")";
    return false;
  }
  const double searched = static_cast<double>(rows * columns) * p.upscale * p.upscale /
                          (1.0 - 1.0 / (p.scale_factor * p.scale_factor));
  if (searched > static_cast<double>(kMaxSearchPixels)) {
    problem = "the cascade would search " + std::to_string(static_cast<std::int64_t>(searched)) +
              " pixels over its scales, more than " + std::to_string(kMaxSearchPixels) +
              ": a smaller input or \"upscale\", or a larger \"scale_factor\"";
    return false;
  }
  return true;
}

class CascadeBackend : public Backend {
 public:
  CascadeBackend(cv::CascadeClassifier classifier, CascadeParams params)
      : classifier_(std::move(classifier)), params_(params) {}

  std::string name() const override { return "cascade"; }

  std::vector<std::shared_ptr<MultiArray>> predict(const ModelDescription& description,
                                                   const std::vector<std::shared_ptr<MultiArray>>& inputs) override {
    const MultiArray& input = *inputs.at(0);
    const auto& shape = input.shape();
    const int height = static_cast<int>(shape[1]), width = static_cast<int>(shape[2]);
    const auto& strides = input.strides();

    // The picture back as bytes, blue, green, red.
    cv::Mat bgr(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
      cv::Vec3b* row = bgr.ptr<cv::Vec3b>(y);
      for (int x = 0; x < width; ++x) {
        std::int64_t base = y * strides[1] + x * strides[2];
        for (int c = 0; c < 3; ++c) {
          double v = input.valueAt(base + c * strides[3]) / kInputScale + 127.5;
          row[x][c] = cv::saturate_cast<std::uint8_t>(std::lround(v));
        }
      }
    }
    cv::Mat grey, larger;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, larger, cv::Size(width * params_.upscale, height * params_.upscale), 0, 0, cv::INTER_LINEAR);
    cv::equalizeHist(larger, larger);
    std::vector<cv::Rect> faces;
    classifier_.detectMultiScale(larger, faces, params_.scale_factor, params_.min_neighbors, 0,
                                 cv::Size(params_.min_size, params_.min_size));

    const FeatureDescription& out = description.outputDescriptionsByName.at(0);
    std::vector<std::int64_t> out_shape = out.multiArrayConstraint.shape;
    if (out_shape.empty()) out_shape = {1, height, width, 1};
    Error error;
    std::shared_ptr<MultiArray> heatmap = MultiArray::Create(out_shape, out.multiArrayConstraint.dataType, &error);
    if (!heatmap) throw Exception("NSMallocException", error.description);
    const auto& out_strides = heatmap->strides();
    for (const cv::Rect& face : faces) {
      double scale = 1.0 / params_.upscale;
      double fw = face.width * scale, fh = face.height * scale;
      double cx = (face.x + face.width / 2.0) * scale;
      double cy = (face.y + face.height / 2.0) * scale - kHeadRaise * fh;
      double rx = fw * kHeadWidth / 2, ry = fh * kHeadHeight / 2;
      int x0 = std::max(0, static_cast<int>(std::floor(cx - rx))), x1 = std::min(width, static_cast<int>(std::ceil(cx + rx)));
      int y0 = std::max(0, static_cast<int>(std::floor(cy - ry))), y1 = std::min(height, static_cast<int>(std::ceil(cy + ry)));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          double nx = (x + 0.5 - cx) / rx, ny = (y + 0.5 - cy) / ry;
          double r = std::sqrt(nx * nx + ny * ny);
          double v = r <= 0.5 ? 1.0 : (r < 1.0 ? 2.0 * (1.0 - r) : 0.0);
          std::int64_t index = y * out_strides[1] + x * out_strides[2];
          if (v > heatmap->valueAt(index)) heatmap->setValueAt(index, v);
        }
      }
    }
    return {heatmap};
  }

 private:
  cv::CascadeClassifier classifier_;
  CascadeParams params_;
};

}  // namespace

std::unique_ptr<Backend> MakeCascade(const ModelDescription& description, const std::string& weights,
                                     const nlohmann::json& params, Error* error) {
  auto fail = [&](const std::string& text) -> std::unique_ptr<Backend> {
    if (error) error->description = text;
    return nullptr;
  };
  // One picture in, one heatmap of its rows and columns out.
  const auto& inputs = description.inputDescriptionsByName;
  const auto& outputs = description.outputDescriptionsByName;
  if (outputs.size() != 1) return fail("a cascade model has one output");
  for (const FeatureDescription& input : inputs) {
    if (input.type == FeatureType::MultiArray &&
        (input.multiArrayConstraint.shape.size() != 4 || input.multiArrayConstraint.shape[0] != 1 ||
         input.multiArrayConstraint.shape[3] != 3)) {
      return fail("a cascade model's input is [1, rows, columns, 3]");
    }
  }
  const auto& out_shape = outputs[0].multiArrayConstraint.shape;
  if (!inputs.empty() && !out_shape.empty() && inputs[0].type == FeatureType::MultiArray &&
      (out_shape.size() != 4 || out_shape[0] != 1 || out_shape[1] != inputs[0].multiArrayConstraint.shape[1] ||
       out_shape[2] != inputs[0].multiArrayConstraint.shape[2] || out_shape[3] != 1)) {
    return fail("a cascade model's output is [1, rows, columns, 1] of its input");
  }
  CascadeParams p;
  std::string problem;
  if (!ReadInteger(params, "min_neighbors", 0, std::numeric_limits<int>::max(), p.min_neighbors, problem) ||
      !ReadInteger(params, "min_size", 1, std::numeric_limits<int>::max(), p.min_size, problem) ||
      !ReadInteger(params, "upscale", 1, kMaxUpscale, p.upscale, problem) || !ReadScaleFactor(params, p.scale_factor, problem)) {
    return fail(problem);
  }
  for (const FeatureDescription& input : inputs) {
    if (input.type == FeatureType::MultiArray && !WithinSearchBounds(input.multiArrayConstraint.shape, p, problem)) {
      return fail(problem);
    }
  }
  // What FileStorage will read of the file, bounded before it reads it.
  if (auto weights_problem = StorageFileProblem(weights, kCascadeWeightsBounds)) {
    return fail("the cascade " + *weights_problem);
  }
  cv::CascadeClassifier classifier;
  try {
    if (!classifier.load(weights)) return fail("cannot load the cascade " + weights);
  } catch (const std::exception& e) {
    // cv::Exception, and the standard library's own from within OpenCV.
    return fail("cannot load the cascade " + weights + ": " + e.what());
  }
  return std::make_unique<CascadeBackend>(std::move(classifier), p);
}

}  // namespace hvx::platform::coreml::backends
