// Defaults, speed and level adjustments and the texts of the controller's settings.
#include "hvx/keen_frame/web_cam/config/settings.hpp"

#include <array>
#include <string_view>

namespace hvx::keen_frame::web_cam {
namespace {

// Looks a value up in a table indexed by the enum's number. A value outside the table, or one
// whose entry is empty, becomes the type name with the number, so FramingSpeed 7 gives
// "FramingSpeed(7)". The signed 64-bit parameter lets a negative value fail the range test before
// it is used as an index.
template <std::size_t N>
std::string TableText(const std::array<std::string_view, N>& texts, std::int64_t value, std::string_view type) {
  if (value >= 0 && static_cast<std::size_t>(value) < N && !texts[static_cast<std::size_t>(value)].empty()) {
    return std::string(texts[static_cast<std::size_t>(value)]);
  }
  return std::string(type) + "(" + std::to_string(value) + ")";
}

}  // namespace

std::string ToString(RacerType type) {
  static constexpr std::array<std::string_view, 8> texts = {
      "FreeSpace_Top", "FreeSpace_Bottom", "FreeSpace_Left", "FreeSpace_Right",
      "Disbalance_Horizontal", "Disbalance_Vertical", "Zoom", "EmptyRoom"};
  return TableText(texts, static_cast<std::uint32_t>(type), "RacerType");
}

namespace {
// Both ends are included and steps are counted from the minimum, not from zero: with a minimum of
// 100 and a step of 2, 102 passes and 101 does not. A step of 0 admits the minimum alone, and that
// early return also keeps the modulo from dividing by zero.
bool InRange(std::int64_t value, const config::PTZRange& range) {
  if (value < range.min || value > range.max) return false;
  if (range.step == 0) return value == range.min;
  return (value - range.min) % range.step == 0;
}
}  // namespace

bool PTZ::isValid(const config::PTZConfig& config) const {
  return InRange(zoom, config.zoom) && InRange(pan, config.pan) && InRange(tilt, config.tilt);
}

std::string ToString(const PTZ& ptz) {
  return "PTZ(" + std::to_string(ptz.pan) + " " + std::to_string(ptz.tilt) + " " + std::to_string(ptz.zoom) + ")";
}

namespace config {

std::string ToString(OperationMode value) {
  static constexpr std::array<std::string_view, 4> texts = {"PassThrought", "Sniff", "Modification", "Transformer"};
  return TableText(texts, static_cast<std::int32_t>(value), "OperationMode");
}

std::string ToString(AutoCropState value) {
  static constexpr std::array<std::string_view, 3> texts = {"Off", "On", "Pause"};
  return TableText(texts, static_cast<std::int32_t>(value), "AutoCropState");
}

std::string ToString(FramingSpeed value) {
  static constexpr std::array<std::string_view, 3> texts = {"Slower", "Normal", "Faster"};
  return TableText(texts, static_cast<std::uint8_t>(value), "FramingSpeed");
}

std::string ToString(FramingLevel value) {
  static constexpr std::array<std::string_view, 3> texts = {"Closer", "Normal", "Further"};
  return TableText(texts, static_cast<std::uint8_t>(value), "FramingLevel");
}

std::string ToString(Priority value) {
  // A sparse table: the named values are ten apart and the entries between them stay empty, which
  // TableText prints as numbers, so 15 gives "Priority(15)". The size is 91 because the highest
  // named value, 90, must be a valid index. A new value above 90 needs a larger array.
  static constexpr std::array<std::string_view, 91> texts = [] {
    std::array<std::string_view, 91> t{};
    t[0] = "Invalid";
    t[10] = "Default_Keenframe";
    t[20] = "Persisted_Keenframe";
    t[30] = "Default_Sylmar";
    t[40] = "Default_Flexor+";
    t[50] = "Default_Cadro";
    t[60] = "Persisted_Sylmar";
    t[70] = "Persisted_Flexor+";
    t[80] = "Persisted_Cadro";
    t[90] = "User_Applied";
    return t;
  }();
  return TableText(texts, static_cast<std::uint8_t>(value), "Priority");
}

std::string ToString(ApplicationId value) {
  static constexpr std::array<std::string_view, 5> texts = {"Invalid", "Cadro", "Flexor+", "Sylmar", "Keenframe"};
  return TableText(texts, static_cast<std::uint8_t>(value), "Application Id");
}

// The values are top, bottom and sides, in that order.
RectExpand GetDefaultIdealCropExpand() { return {0.125f, 0.8f, 1.8f}; }

RacersThresholds CreateDefaultRacersThresholds(const RectExpand& expand) {
  RacersThresholds t;
  // After the expansion come the score ranges for top, bottom and sides, each as minimum and
  // maximum.
  t.free_space = {expand, {0.0f, 0.15f}, {0.12f, 0.35f}, {0.12f, 0.25f}};
  t.zoom = {0.35f, 0.6f};
  t.disbalance = {0.12f, 0.12f};
  return t;
}

// The mode decides only two fields: Sniff gets an animation time of 0 and the grelm protocol, the
// other modes get 2000 ms and no grelm protocol.
Settings CreateDefaultSettings(Size frame_size, Size tracking_roi_size, float crop_aspect_ratio, OperationMode mode) {
  Settings s;
  s.frame_size = frame_size;
  s.tracking_roi_size = tracking_roi_size;
  s.ideal_crop_expand = GetDefaultIdealCropExpand();
  s.crop_change_thresholds = {{-0.2f, 0.2f}, {-0.2f, 0.2f}, {-0.35f, 0.35f}, {-0.15f, 0.15f}, {-0.15f, 0.05f}};
  s.racers_weights.values_ = {0.55f, 0.55f, 0.55f, 0.55f, 0.65f, 0.65f, 0.35f, 0.35f};
  s.racers_scores_time_window = std::chrono::milliseconds(15000);
  s.score_overwrite_threshold = 0.05f;
  // Takes the expansion from the settings, so ideal_crop_expand has to be filled in before this
  // line.
  s.racers_thresholds = CreateDefaultRacersThresholds(s.ideal_crop_expand);
  s.participant_finder = {frame_size, 0.8f, 0.25f, 5.0f};
  s.crop_aspect_ratio = crop_aspect_ratio;
  s.animation_time = std::chrono::milliseconds(mode == OperationMode::Sniff ? 0 : 2000);
  s.inference_timeout = std::chrono::milliseconds(200);
  s.max_zoom = 5.0f;
  s.use_grelm_protocol = mode == OperationMode::Sniff;
  s.neural_network_engine_type = NeuralNetworkEngineType::Default;
  return s;
}

RacersThresholds ApplyFramingSpeedToRacersThresholds(FramingSpeed speed, const RacersThresholds& base) {
  RacersThresholds t = base;
  // Pointers into the copy, so the loops below change the result and leave base alone.
  auto ranges = {&t.free_space.top_score_range, &t.free_space.bottom_score_range, &t.free_space.sides_score_range};
  switch (speed) {
    // Both ends grow by half: the default bottom range of 0.12 to 0.35 becomes 0.18 to 0.525.
    case FramingSpeed::Slower:
      for (MinMax* r : ranges) *r = {r->min * 1.5f, r->max * 1.5f};
      t.zoom = {t.zoom.min * 1.5f, t.zoom.max * 1.5f};
      t.disbalance = {t.disbalance.horizontal * 1.5f, t.disbalance.vertical * 1.5f};
      break;
    // Minimums and disbalance limits drop to zero and maximums are divided by 1.5: the default
    // bottom range becomes 0 to about 0.233.
    case FramingSpeed::Faster:
      for (MinMax* r : ranges) *r = {0.0f, r->max / 1.5f};
      t.zoom = {0.0f, t.zoom.max / 1.5f};
      t.disbalance = {0.0f, 0.0f};
      break;
    default:
      break;
  }
  return t;
}

CropChangeThresholds ApplyFramingSpeedToCropChangeThresholds(FramingSpeed speed, const CropChangeThresholds& base) {
  float factor = 1.0f;
  if (speed == FramingSpeed::Slower) factor = 1.2f;
  // The inverse of the 1.2 above. A width range of -0.2 to 0.2 becomes about -0.167 to 0.167 here
  // and -0.24 to 0.24 for Slower.
  if (speed == FramingSpeed::Faster) factor = 0.8333333f;
  CropChangeThresholds t = base;
  // Both ends are multiplied, so a negative minimum moves away from zero when the factor is above
  // one. With a factor of 1 the values stay exactly the same.
  for (MinMax* r : {&t.width, &t.height, &t.area, &t.horizontal, &t.vertical}) *r = {r->min * factor, r->max * factor};
  return t;
}

RectExpand ApplyFramingLevelToIdealCrop(FramingLevel level, const RectExpand& base) {
  switch (level) {
    // The top margin is kept. With the defaults, bottom goes from 0.8 to 0.52 and sides from 1.8
    // to 1.17.
    case FramingLevel::Closer:
      return {base.top, base.bottom * 0.65f, base.sides * 0.65f};
    case FramingLevel::Further:
      return {base.top * 1.25f, base.bottom * 1.25f, base.sides * 1.25f};
    default:
      return base;
  }
}

}  // namespace config
}  // namespace hvx::keen_frame::web_cam
