// Relative crop changes against the speed-dependent limits, and the process-wide trigger statistic.
#include "hvx/keen_frame/web_cam/crop_thresholding.hpp"

#include <cstdint>

#include "hvx/core/logger.hpp"
#include "hvx/core/number_text.hpp"

namespace hvx::keen_frame::web_cam {

// Compares two crops by five signed ratios and reports whether at least one lies outside its
// limits. Each check also feeds counters that all instances share, and every tenth check logs how
// often each limit was the cause. The limits in use are derived from an unchanging base set
// whenever the framing speed is set; until then the base set itself applies.
AdaptiveCropThresholding::~AdaptiveCropThresholding() = default;

namespace {

// Shared by every instance for the life of the process; only the event loop thread touches it.
struct ThresholdingCounter {
  // Counts a check once however many limits it broke, so the counters below can add up to more
  // than this one.
  std::uint32_t triggers = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t area = 0;
  std::uint32_t horizontal = 0;
  std::uint32_t vertical = 0;
  std::uint32_t checks = 0;
};
ThresholdingCounter thresholding_counter;

// Values equal to a limit are still inside. Growth gives a negative ratio and is held against min,
// shrinking a positive one held against max.
bool Outside(float value, const config::MinMax& limits) { return value < limits.min || value > limits.max; }

std::string Percent(std::uint32_t count) {
  // The share is taken of the triggering checks, not of all checks: 3 width hits in 4 triggers
  // give 75 percent, whatever the number of checks.
  return FloatToStringImpl<float>(100.0f * static_cast<float>(count) / static_cast<float>(thresholding_counter.triggers),
                                  2);
}

void PrintStatistic() {
  const auto& c = thresholding_counter;
  auto item = [](std::uint32_t n) { return Percent(n) + " [%](" + std::to_string(n) + ")"; };
  ::hvx::logger::MessageLogger::Get()
          .info.GetStream({__FILE__, "PrintStatistic", static_cast<std::uint32_t>(__LINE__)})
          .SetAutoSpace(false)
      << "Crop estimation threshold trigger stats:" << " width: " << item(c.width) << ", height: " << item(c.height)
      << ", area: " << item(c.area) << ", horizontal:" << item(c.horizontal) << ", vertical: " << item(c.vertical);
}

class AdaptiveCropThresholdingImpl final : public AdaptiveCropThresholding {
 public:
  explicit AdaptiveCropThresholdingImpl(const config::CropChangeThresholds& base) : base_(base), current_(base) {}

  bool CheckCropChangeAboveThreshold(const Rect& c, const Rect& n) override {
    // Identical crops leave before the counters, so they do not count as checks and do not bring
    // the next statistic closer.
    if (c == n) return false;
    bool above = false;
    const float cw = static_cast<float>(c.width);
    const float ch = static_cast<float>(c.height);
    // Relative to the current width: going from 1000 to 1200 gives -0.2. The tests do not stop at
    // the first hit, so each broken limit gets its own count.
    if (Outside((cw - static_cast<float>(n.width)) / cw, current_.width)) {
      HVX_LOG_TRACE() << "Width change above limit. Current:" << c.width << "new:" << n.width;
      ++thresholding_counter.width;
      above = true;
    }
    if (Outside((ch - static_cast<float>(n.height)) / ch, current_.height)) {
      HVX_LOG_TRACE() << "Height change above limit. Current:" << c.height << "new:" << n.height;
      ++thresholding_counter.height;
      above = true;
    }
    // Areas are multiplied in 64 bits so that large crops cannot overflow a 32-bit product.
    const std::int64_t current_area = std::int64_t{c.width} * c.height;
    const std::int64_t new_area = std::int64_t{n.width} * n.height;
    if (Outside(static_cast<float>(current_area - new_area) / static_cast<float>(current_area), current_.area)) {
      HVX_LOG_TRACE() << "Area change above limit. Current:" << current_area << "new:" << new_area;
      ++thresholding_counter.area;
      above = true;
    }
    // A move is measured against the current crop's size, not the frame's: x from 100 to 200 at
    // width 1000 gives -0.1.
    if (Outside(static_cast<float>(c.x - n.x) / cw, current_.horizontal)) {
      HVX_LOG_TRACE() << "Horizontal position change above limit. Current:" << c.x << "new:" << n.x;
      ++thresholding_counter.horizontal;
      above = true;
    }
    if (Outside(static_cast<float>(c.y - n.y) / ch, current_.vertical)) {
      HVX_LOG_TRACE() << "Vertical position change above limit. Current:" << c.y << "new:" << n.y;
      ++thresholding_counter.vertical;
      above = true;
    }
    if (above) ++thresholding_counter.triggers;
    if (++thresholding_counter.checks % 10 == 0) PrintStatistic();
    return above;
  }

  void SetFramingSpeed(config::FramingSpeed speed) override {
    // Always starts from base_, so repeated speed changes do not compound.
    current_ = config::ApplyFramingSpeedToCropChangeThresholds(speed, base_);
  }

 private:
  const config::CropChangeThresholds base_;
  config::CropChangeThresholds current_;
};

}  // namespace

std::unique_ptr<AdaptiveCropThresholding> AdaptiveCropThresholding::Create(
    const config::CropChangeThresholds& thresholds) {
  return std::make_unique<AdaptiveCropThresholdingImpl>(thresholds);
}

}  // namespace hvx::keen_frame::web_cam
