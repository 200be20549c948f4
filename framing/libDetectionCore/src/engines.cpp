// The engine interfaces' key functions, the timing texts and the rectangle scaling.
#include "hvx/detect/engines.hpp"

namespace hvx::detect {
namespace {

// Whole milliseconds, cut off rather than rounded: 1999999 ns gives "1", and anything under a
// millisecond gives "0".
std::string Milliseconds(std::int64_t nanoseconds) { return std::to_string(nanoseconds / 1000000); }

}  // namespace

ImageEngine::~ImageEngine() = default;
std::string ImageEngine::GetName() const { return "Unknown"; }
HeatmapEngine::~HeatmapEngine() = default;
RoiEngine::~RoiEngine() = default;
RoiWithIsolationScoresEngine::~RoiWithIsolationScoresEngine() = default;
DualHeatmapEngine::~DualHeatmapEngine() = default;
DualSetRoiEngine::~DualSetRoiEngine() = default;
DualSetRoiWithIsolationScoresEngine::~DualSetRoiWithIsolationScoresEngine() = default;

// A total below one nanosecond counts as not measured and gives an empty text, even if the other
// fields are set.
std::string ToString(const EngineTimings& timings) {
  if (timings.total < 1) return "";
  return "\nProcessing timings" + std::string("\nTotal processing: ") + Milliseconds(timings.total) + " ms" +
         "\nInput:            " + Milliseconds(timings.input) + " ms" + "\nInference:        " +
         Milliseconds(timings.inference) + " ms" + "\nOutput:           " + Milliseconds(timings.output) + " ms\n";
}

// The cast picks the overload for the base type; without it this function would call itself
// without end. The last line is added even when the base text is empty.
std::string ToString(const RoiHeatmapEngineTimings& timings) {
  return ToString(static_cast<const EngineTimings&>(timings)) + "\nHeatmap to ROI:   " +
         Milliseconds(timings.heatmap_to_roi) + " ms";
}

namespace utils {

// Each axis has its own factor: from 100x50 to 200x200, {10, 10, 20, 5} becomes {20, 40, 40, 20}.
// Equal sizes return early and leave the values exactly as they were. Otherwise from needs
// non-zero sides, as they are divisors.
void ScaleRectsToResolution(std::span<Rect2f> rects, const Size& from, const Size& to) {
  if (from == to) return;
  float sx = static_cast<float>(to.width) / static_cast<float>(from.width);
  float sy = static_cast<float>(to.height) / static_cast<float>(from.height);
  for (Rect2f& rect : rects) rect = {rect.x * sx, rect.y * sy, rect.width * sx, rect.height * sy};
}

void ScaleRectToResolution(Rect2f& rect, const Size& from, const Size& to) {
  ScaleRectsToResolution(std::span<Rect2f>(&rect, 1), from, to);
}

}  // namespace utils
}  // namespace hvx::detect
