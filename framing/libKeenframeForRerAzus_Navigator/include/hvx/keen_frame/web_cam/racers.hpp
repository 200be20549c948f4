// The racers, which score framing faults of every update, the store of their scores over a time
// window, the manager that runs them, and the arbiter that integrates the scores over time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "hvx/cv/geometry.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"
#include "hvx/keen_frame/web_cam/heads.hpp"

namespace hvx::keen_frame::web_cam {

inline constexpr float RacerMinScore = 0.0f;
inline constexpr float RacerMaxScore = 1.0f;

struct RacersScoresData {
  RacersScores scores;
  std::chrono::steady_clock::time_point time_point;
};

class RacerBase {
 public:
  virtual ~RacerBase();
  virtual void SetRacersThresholds(const config::RacersThresholds& thresholds) = 0;
};

class HeadRacer : public RacerBase {
 public:
  virtual void CalculateScore(RacersScores& scores, std::span<const Rect2f> heads, const Rect& current_crop) = 0;
};

class CropRacer : public RacerBase {
 public:
  virtual void CalculateScore(RacersScores& scores, const Rect& ideal_crop, const Rect& current_crop) = 0;
};

// Heads cut off at a side of the current crop (sides on the frame's edge score nothing).
class FreeSpaceRacer final : public HeadRacer {
 public:
  FreeSpaceRacer(const config::FreeSpaceRacerConfig& config, const Rect& full_frame);
  void SetRacersThresholds(const config::RacersThresholds& thresholds) override;
  void CalculateScore(RacersScores& scores, std::span<const Rect2f> heads, const Rect& current_crop) override;

 private:
  config::FreeSpaceRacerConfig config_;
  Rect full_frame_;
};

// No head at all.
class EmptyRoomRacer final : public HeadRacer {
 public:
  void SetRacersThresholds(const config::RacersThresholds&) override {}
  void CalculateScore(RacersScores& scores, std::span<const Rect2f> heads, const Rect& current_crop) override;
};

// The current crop's centre away from the ideal one's.
class DisbalanceRacer final : public CropRacer {
 public:
  explicit DisbalanceRacer(const config::DisbalanceRacerThresholds& thresholds) : thresholds_(thresholds) {}
  void SetRacersThresholds(const config::RacersThresholds& thresholds) override;
  void CalculateScore(RacersScores& scores, const Rect& ideal_crop, const Rect& current_crop) override;

 private:
  config::DisbalanceRacerThresholds thresholds_;
};

// The current crop's area unlike the ideal one's.
class ZoomRacer final : public CropRacer {
 public:
  explicit ZoomRacer(const config::ZoomRacerThresholds& thresholds) : thresholds_(thresholds) {}
  void SetRacersThresholds(const config::RacersThresholds& thresholds) override;
  void CalculateScore(RacersScores& scores, const Rect& ideal_crop, const Rect& current_crop) override;

 private:
  config::ZoomRacerThresholds thresholds_;
};

class RacersScoresStorage {
 public:
  virtual ~RacersScoresStorage();
  virtual void AddDetectionScores(const RacersScoresData& data) = 0;
  virtual void AddTrackingScores(const RacersScoresData& data) = 0;
  // Oldest first; valid until the next call.
  virtual std::span<const RacersScoresData> GetRacersScoresData() = 0;
  virtual void ClearStoredScores() = 0;

  static std::unique_ptr<RacersScoresStorage> Create(std::chrono::nanoseconds window, float overwrite_threshold);
};

using RacerEntry = std::variant<std::unique_ptr<HeadRacer>, std::unique_ptr<CropRacer>>;
using RacersThresholdsProvider = std::function<config::RacersThresholds(const config::RectExpand&)>;

class RacersManager {
 public:
  virtual ~RacersManager();
  virtual void UpdateRacersWithDetection(const HeadsPosition& position, const Rect& ideal_crop,
                                         const Rect& current_crop) = 0;
  virtual void UpdateRacersWithTracking(const HeadsPosition& position, const Rect& ideal_crop,
                                        const Rect& current_crop) = 0;
  virtual std::span<const RacersScoresData> GetRacersScoresData() = 0;
  virtual void ClearStoredScores() = 0;
  // Throws LogicErrorWithStackTrace before SetIdealCropExpand.
  virtual void SetFramingSpeed(config::FramingSpeed speed) = 0;
  virtual void SetIdealCropExpand(const config::RectExpand& expand) = 0;

  static std::unique_ptr<RacersManager> Create(std::vector<RacerEntry> racers,
                                               std::unique_ptr<RacersScoresStorage> storage,
                                               RacersThresholdsProvider thresholds);
};

class Arbiter {
 public:
  virtual ~Arbiter();
  virtual bool RacersThresholdReached(std::span<const RacersScoresData> entries) = 0;
  virtual RacersScores GetAccumulatedScores() const = 0;
  virtual RacersScores CalculateAccumulatedScores(std::span<const RacersScoresData> entries) = 0;
  virtual void SetFramingSpeed(config::FramingSpeed speed) = 0;

  static std::unique_ptr<Arbiter> Create(const RacersScores& weights);
};

// The racer texts in the order of the weight and score log lines.
std::span<const RacerType> RacerLogOrder();
// Two significant digits ("0.65", "1.4", "0").
std::string TwoSignificantDigits(float value);

}  // namespace hvx::keen_frame::web_cam
