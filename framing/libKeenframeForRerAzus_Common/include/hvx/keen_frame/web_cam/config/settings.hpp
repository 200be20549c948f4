// The settings record the framing pipeline is built from, its defaults, the adjustments of the
// user's framing speed and level, the camera's pan/tilt/zoom ranges and values, and the small
// enumerations shared by the daemon, the controller service and the configuration, with their texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "hvx/core/utility.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/ml/neural_network_engine_type.hpp"

namespace hvx::keen_frame::web_cam {

enum class RacerType : std::uint32_t {
  FreeSpace_Top = 0,
  FreeSpace_Bottom = 1,
  FreeSpace_Left = 2,
  FreeSpace_Right = 3,
  Disbalance_Horizontal = 4,
  Disbalance_Vertical = 5,
  Zoom = 6,
  EmptyRoom = 7,
};
inline constexpr std::size_t RacerTypeCount = 8;
std::string ToString(RacerType type);

// One float per racer.
using RacersScores = EnumIndexedArray<float, RacerType, RacerTypeCount>;

namespace config {
struct PTZConfig;
}

// The camera's integer pan, tilt and zoom (zoom in hundredths, 100 = no zoom).
struct PTZ {
  std::int64_t pan = 0;
  std::int64_t tilt = 0;
  std::int64_t zoom = 0;
  // Each value within its range and a whole number of steps above the range's minimum.
  bool isValid(const config::PTZConfig& config) const;
  friend bool operator==(const PTZ&, const PTZ&) = default;
};
// "PTZ(<pan> <tilt> <zoom>)".
std::string ToString(const PTZ& ptz);

namespace config {

enum class OperationMode : std::int32_t { PassThrought = 0, Sniff = 1, Modification = 2, Transformer = 3 };
enum class AutoCropState : std::int32_t { Off = 0, On = 1, Pause = 2 };
enum class FramingSpeed : std::uint8_t { Slower = 0, Normal = 1, Faster = 2 };
enum class FramingLevel : std::uint8_t { Closer = 0, Normal = 1, Further = 2 };
enum class Priority : std::uint8_t {
  Invalid = 0,
  Default_Keenframe = 10,
  Persisted_Keenframe = 20,
  Default_Sylmar = 30,
  Default_FlexorPlus = 40,
  Default_Cadro = 50,
  Persisted_Sylmar = 60,
  Persisted_FlexorPlus = 70,
  Persisted_Cadro = 80,
  User_Applied = 90,
};
enum class ApplicationId : std::uint8_t { Invalid = 0, Cadro = 1, FlexorPlus = 2, Sylmar = 3, Keenframe = 4 };

std::string ToString(OperationMode value);
std::string ToString(AutoCropState value);
std::string ToString(FramingSpeed value);
std::string ToString(FramingLevel value);
std::string ToString(Priority value);
std::string ToString(ApplicationId value);

struct MinMax {
  float min = 0;
  float max = 0;
  friend bool operator==(const MinMax&, const MinMax&) = default;
};

// Multiples of the head's own size added above, below and on each side.
struct RectExpand {
  float top = 0;
  float bottom = 0;
  float sides = 0;
  friend bool operator==(const RectExpand&, const RectExpand&) = default;
};

struct CropChangeThresholds {
  MinMax width;
  MinMax height;
  MinMax area;
  MinMax horizontal;
  MinMax vertical;
  friend bool operator==(const CropChangeThresholds&, const CropChangeThresholds&) = default;
};

struct FreeSpaceRacerConfig {
  RectExpand expand;
  MinMax top_score_range;
  MinMax bottom_score_range;
  MinMax sides_score_range;
  friend bool operator==(const FreeSpaceRacerConfig&, const FreeSpaceRacerConfig&) = default;
};

struct ZoomRacerThresholds {
  float min = 0;
  float max = 0;
  friend bool operator==(const ZoomRacerThresholds&, const ZoomRacerThresholds&) = default;
};

struct DisbalanceRacerThresholds {
  float horizontal = 0;
  float vertical = 0;
  friend bool operator==(const DisbalanceRacerThresholds&, const DisbalanceRacerThresholds&) = default;
};

struct RacersThresholds {
  FreeSpaceRacerConfig free_space;
  ZoomRacerThresholds zoom;
  DisbalanceRacerThresholds disbalance;
  friend bool operator==(const RacersThresholds&, const RacersThresholds&) = default;
};

struct ParticipantFinderConfig {
  Size frame_size;
  float min_relative_head_area = 0.8f;
  float min_iou = 0.25f;
  float max_distance_factor = 5.0f;
  friend bool operator==(const ParticipantFinderConfig&, const ParticipantFinderConfig&) = default;
};

struct PTZRange {
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t step = 0;
  std::int64_t default_value = 0;
  friend bool operator==(const PTZRange&, const PTZRange&) = default;
};

struct PTZConfig {
  PTZRange pan;
  PTZRange tilt;
  PTZRange zoom;
  friend bool operator==(const PTZConfig&, const PTZConfig&) = default;
};

struct Settings {
  Size frame_size;
  Size tracking_roi_size;
  RectExpand ideal_crop_expand;
  CropChangeThresholds crop_change_thresholds;
  RacersScores racers_weights;
  std::chrono::milliseconds racers_scores_time_window{0};
  float score_overwrite_threshold = 0;
  RacersThresholds racers_thresholds;
  ParticipantFinderConfig participant_finder;
  std::optional<float> crop_aspect_ratio;
  std::chrono::milliseconds animation_time{0};
  std::chrono::milliseconds inference_timeout{0};
  float max_zoom = 0;
  bool use_grelm_protocol = false;
  NeuralNetworkEngineType neural_network_engine_type = NeuralNetworkEngineType::Default;
};

// The frame size the daemon uses for both sizes of its settings and for its crop-to-PTZ converter.
inline constexpr Size DefaultSettingsResolution{1280, 720};

// The defaults; Sniff alone changes them (no animation, the snapshot polling protocol in use).
Settings CreateDefaultSettings(Size frame_size, Size tracking_roi_size, float crop_aspect_ratio,
                               OperationMode mode);
RectExpand GetDefaultIdealCropExpand();
RacersThresholds CreateDefaultRacersThresholds(const RectExpand& expand);

// Each takes the unadjusted base value; values outside the enumerations leave it unchanged.
RacersThresholds ApplyFramingSpeedToRacersThresholds(FramingSpeed speed, const RacersThresholds& base);
CropChangeThresholds ApplyFramingSpeedToCropChangeThresholds(FramingSpeed speed, const CropChangeThresholds& base);
RectExpand ApplyFramingLevelToIdealCrop(FramingLevel level, const RectExpand& base);

}  // namespace config
}  // namespace hvx::keen_frame::web_cam
