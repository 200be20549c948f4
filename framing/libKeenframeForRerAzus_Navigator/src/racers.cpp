// The racers, their score store, the manager that runs them and the arbiter.
#include "hvx/keen_frame/web_cam/racers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <boost/circular_buffer.hpp>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/math/math_core.hpp"
#include "hvx/stats/stats_collector.hpp"

namespace hvx::keen_frame::web_cam {

// Scores how badly the current crop fits the heads and integrates those scores over time into a
// decision. For each update the manager runs its racers on one zeroed score set, stamps it with
// the position's time and stores it. The store keeps entries in time order within a window and
// lets a detection correct the tracking entries before it. The arbiter replays the stored entries
// on every call and asks for a change once one accumulated score reaches 1. Thresholds and weights
// are derived from base values at each speed change.
RacerBase::~RacerBase() = default;
RacersScoresStorage::~RacersScoresStorage() = default;
RacersManager::~RacersManager() = default;
Arbiter::~Arbiter() = default;

std::span<const RacerType> RacerLogOrder() {
  // Static storage keeps the returned span valid after the function ends.
  static constexpr std::array<RacerType, 8> order = {
      RacerType::Disbalance_Horizontal, RacerType::Disbalance_Vertical, RacerType::Zoom,
      RacerType::EmptyRoom,             RacerType::FreeSpace_Left,      RacerType::FreeSpace_Right,
      RacerType::FreeSpace_Top,         RacerType::FreeSpace_Bottom};
  return order;
}

std::string TwoSignificantDigits(float value) {
  char text[32];
  // From 100 upwards this format switches to an exponent, 250 becoming "2.5e+02".
  std::snprintf(text, sizeof text, "%.2g", static_cast<double>(value));
  return text;
}

namespace {

// Maps min to 0 and max to 1 and cuts off the rest: for a range of 0.2 to 0.6, 0.4 scores 0.5 and
// 0.9 scores 1.
float Score(float value, float min, float max) {
  return math::Clamp(math::InterpolateLinear(value, min, max, 0, 1), RacerMinScore, RacerMaxScore);
}

std::int64_t Nanoseconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

FreeSpaceRacer::FreeSpaceRacer(const config::FreeSpaceRacerConfig& config, const Rect& full_frame)
    : config_(config), full_frame_(full_frame) {}

void FreeSpaceRacer::SetRacersThresholds(const config::RacersThresholds& thresholds) {
  config_ = thresholds.free_space;
}

// Each head is grown by the expansion, and the part sticking out of the crop is measured as a
// share of the grown head. With the crop's top at 100 and a grown head at 80 with height 200, the
// top share is 0.1. Scores of several heads add up, so a side can exceed 1 here.
void FreeSpaceRacer::CalculateScore(RacersScores& scores, std::span<const Rect2f> heads, const Rect& crop) {
  const auto& e = config_.expand;
  const float cx = static_cast<float>(crop.x);
  const float cy = static_cast<float>(crop.y);
  const float cr = static_cast<float>(crop.x + crop.width);
  const float cb = static_cast<float>(crop.y + crop.height);
  for (const Rect2f& h : heads) {
    const float ex = h.x - e.sides * h.width;
    const float ey = h.y - e.top * h.height;
    const float w = h.width * (1 + 2 * e.sides);
    const float hh = h.height * (1 + e.top + e.bottom);
    // Tested before the covering case, so a grown head that matches the crop exactly scores
    // nothing.
    if (ex >= cx && ex + w <= cr && ey >= cy && ey + hh <= cb) continue;
    // A head reaching past the crop on all sides gives every side the full score, and the
    // remaining heads no longer matter.
    if (ex <= cx && ex + w >= cr && ey <= cy && ey + hh >= cb) {
      for (RacerType t : {RacerType::FreeSpace_Top, RacerType::FreeSpace_Bottom, RacerType::FreeSpace_Left,
                          RacerType::FreeSpace_Right}) {
        scores[t] = 1.0f;
      }
      return;
    }
    // A crop already at the top of the frame cannot move further up, so a cut there is not a fault
    // to score.
    if (crop.y > 0 && cy > ey) {
      scores[RacerType::FreeSpace_Top] +=
          Score((cy - ey) / hh, config_.top_score_range.min, config_.top_score_range.max);
    }
    // The crop counts as touching the edge from the last pixel row on: in a 1080 high frame, a
    // bottom of 1079 or 1080 scores nothing.
    if (ey + hh > cb && static_cast<float>(full_frame_.y + full_frame_.height - 1) > cb) {
      scores[RacerType::FreeSpace_Bottom] +=
          Score((ey + hh - cb) / hh, config_.bottom_score_range.min, config_.bottom_score_range.max);
    }
    if (crop.x > 0 && cx > ex) {
      scores[RacerType::FreeSpace_Left] +=
          Score((cx - ex) / w, config_.sides_score_range.min, config_.sides_score_range.max);
    }
    if (ex + w > cr && static_cast<float>(full_frame_.x + full_frame_.width - 1) > cr) {
      scores[RacerType::FreeSpace_Right] +=
          Score((ex + w - cr) / w, config_.sides_score_range.min, config_.sides_score_range.max);
    }
  }
}

void EmptyRoomRacer::CalculateScore(RacersScores& scores, std::span<const Rect2f> heads, const Rect&) {
  // With heads present nothing is written, and the score keeps the zero the manager started it
  // with.
  if (heads.empty()) scores[RacerType::EmptyRoom] = 1.0f;
}

void DisbalanceRacer::SetRacersThresholds(const config::RacersThresholds& thresholds) {
  thresholds_ = thresholds.disbalance;
}

// The distance between the centres is taken relative to half the current size. With current centre
// 500, width 1000 and ideal centre 750 this gives 0.5, which a threshold of 0.2 turns into a score
// of 0.375.
void DisbalanceRacer::CalculateScore(RacersScores& scores, const Rect& ideal, const Rect& current) {
  auto centre = [](std::int32_t pos, std::int32_t size) { return static_cast<float>(pos) + size / 2.0f; };
  const float h = std::fabs(centre(ideal.x, ideal.width) - centre(current.x, current.width)) /
                  (static_cast<float>(current.width) / 2);
  const float v = std::fabs(centre(ideal.y, ideal.height) - centre(current.y, current.height)) /
                  (static_cast<float>(current.height) / 2);
  scores[RacerType::Disbalance_Horizontal] = Score(h, thresholds_.horizontal, 1.0f);
  scores[RacerType::Disbalance_Vertical] = Score(v, thresholds_.vertical, 1.0f);
}

void ZoomRacer::SetRacersThresholds(const config::RacersThresholds& thresholds) { thresholds_ = thresholds.zoom; }

void ZoomRacer::CalculateScore(RacersScores& scores, const Rect& ideal, const Rect& current) {
  // An ideal crop of 960x540 against a current one of 1920x1080 gives a ratio of 0.25 and a
  // deviation of 0.75. The absolute value treats too wide and too tight alike.
  const float ratio = static_cast<float>(std::int64_t{ideal.width} * ideal.height) /
                      static_cast<float>(std::int64_t{current.width} * current.height);
  scores[RacerType::Zoom] = Score(std::fabs(1 - ratio), thresholds_.min, thresholds_.max);
}

namespace {

class RacersScoresStorageImpl final : public RacersScoresStorage {
 public:
  RacersScoresStorageImpl(std::chrono::nanoseconds window, float overwrite_threshold)
      : window_(window),
        overwrite_threshold_(overwrite_threshold),
        entries_(static_cast<std::size_t>(static_cast<float>(window.count()) / 1e9f * 60.0f)) {
    scratch_.reserve(entries_.capacity());
  }

  void AddDetectionScores(const RacersScoresData& d) override {
    HVX_LOG_TRACE() << "Adding new detection scores" << Nanoseconds(d.time_point);
    // The order matters: the correction expects the new detection as the last entry and still
    // needs the time of the previous one in latest_detection_.
    Insert(d);
    CorrectTrackingEntries(d);
    latest_detection_ = d.time_point;
  }

  void AddTrackingScores(const RacersScoresData& t) override {
    // A tracking result no newer than the last detection is dropped, as inserting it would remove
    // that detection's entry.
    if (t.time_point <= latest_detection_) {
      HVX_LOG_TRACE() << "Invalid tracing timestamp, dropping" << Nanoseconds(t.time_point);
      return;
    }
    HVX_LOG_TRACE() << "Adding new tracking scores" << Nanoseconds(t.time_point);
    Insert(t);
  }

  std::span<const RacersScoresData> GetRacersScoresData() override {
    // The circular buffer may wrap around in memory, so the entries are copied into one contiguous
    // block. The next call overwrites it.
    scratch_.assign(entries_.begin(), entries_.end());
    return scratch_;
  }

  void ClearStoredScores() override {
    if (entries_.empty()) return;
    // One zeroed entry with the newest time stays behind, so the next integration still has a
    // starting point in time.
    RacersScoresData newest{RacersScores{}, entries_.back().time_point};
    entries_.clear();
    entries_.push_back(newest);
  }

 private:
  void Insert(const RacersScoresData& data) {
    // Entries at or after the new time are removed, which keeps times strictly ascending: 10, 20,
    // 30 with a new 20 becomes 10, 20.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const RacersScoresData& e) { return e.time_point >= data.time_point; }),
                   entries_.end());
    // With no capacity push_back stores nothing, and back() on an empty buffer would be undefined.
    if (entries_.capacity() == 0) return;
    entries_.push_back(data);
    const auto newest = entries_.back().time_point;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const RacersScoresData& e) { return e.time_point + window_ < newest; }),
                   entries_.end());
  }

  // Compares the last entry before the detection with the detection itself. Scores further apart
  // than the threshold are taken from the detection, and the result is written to all entries
  // between the two detections. With a threshold of 0.3, a tracked zoom of 0.1 and a detected 0.6,
  // those entries all get 0.6.
  void CorrectTrackingEntries(const RacersScoresData& d) {
    if (entries_.size() < 2) return;
    const RacersScoresData& before = entries_[entries_.size() - 2];
    // An entry older than the previous detection means there is no tracking in between to correct.
    if (before.time_point < latest_detection_) return;
    RacersScores corrected = before.scores;
    bool replaced = false;
    for (std::size_t i = 0; i < RacerTypeCount; ++i) {
      const auto t = static_cast<RacerType>(i);
      if (std::fabs(corrected[t] - d.scores[t]) > overwrite_threshold_) {
        corrected[t] = d.scores[t];
        replaced = true;
      }
    }
    if (!replaced) return;
    for (auto& e : entries_) {
      if (e.time_point > latest_detection_ && e.time_point < d.time_point) e.scores = corrected;
    }
  }

  std::chrono::nanoseconds window_;
  float overwrite_threshold_;
  std::chrono::steady_clock::time_point latest_detection_{};
  boost::circular_buffer<RacersScoresData> entries_;
  std::vector<RacersScoresData> scratch_;
};

class RacersManagerImpl final : public RacersManager {
 public:
  RacersManagerImpl(std::vector<RacerEntry> racers, std::unique_ptr<RacersScoresStorage> storage,
                    RacersThresholdsProvider thresholds)
      : racers_(std::move(racers)), storage_(std::move(storage)), thresholds_(std::move(thresholds)) {}

  void UpdateRacersWithDetection(const HeadsPosition& position, const Rect& ideal, const Rect& current) override {
    storage_->AddDetectionScores(Score(position, ideal, current));
  }
  void UpdateRacersWithTracking(const HeadsPosition& position, const Rect& ideal, const Rect& current) override {
    storage_->AddTrackingScores(Score(position, ideal, current));
  }
  std::span<const RacersScoresData> GetRacersScoresData() override { return storage_->GetRacersScoresData(); }
  void ClearStoredScores() override { storage_->ClearStoredScores(); }

  void SetFramingSpeed(config::FramingSpeed speed) override {
    if (!expand_) throw LogicErrorWithStackTrace("IdealCropExpand must be set in order to apply speed framing");
    // The provider builds the thresholds afresh from its base, so speed changes do not compound.
    const config::RacersThresholds t = config::ApplyFramingSpeedToRacersThresholds(speed, thresholds_(*expand_));
    for (auto& racer : racers_) {
      std::visit([&](auto& r) { r->SetRacersThresholds(t); }, racer);
    }
  }
  // Only stored here; the racers get thresholds with this expansion at the next SetFramingSpeed.
  void SetIdealCropExpand(const config::RectExpand& expand) override { expand_ = expand; }

 private:
  RacersScoresData Score(const HeadsPosition& position, const Rect& ideal, const Rect& current) {
    // Starts from zeros because FreeSpaceRacer adds to its scores and EmptyRoomRacer writes only
    // when there are no heads.
    RacersScoresData data{RacersScores{}, position.time_point};
    for (auto& racer : racers_) {
      if (auto* head = std::get_if<std::unique_ptr<HeadRacer>>(&racer)) {
        (*head)->CalculateScore(data.scores, std::span<const Rect2f>(position.heads.data(), position.heads.size()),
                                current);
      } else {
        std::get<std::unique_ptr<CropRacer>>(racer)->CalculateScore(data.scores, ideal, current);
      }
    }
    return data;
  }

  std::vector<RacerEntry> racers_;
  std::unique_ptr<RacersScoresStorage> storage_;
  RacersThresholdsProvider thresholds_;
  std::optional<config::RectExpand> expand_;
};

class ArbiterImpl final : public Arbiter {
 public:
  explicit ArbiterImpl(const RacersScores& weights)
      : base_weights_(weights),
        weights_(weights),
        fps_(stats::FpsEstimator::CreateMovingAverageFpsEstimator(0.1f)) {}

  bool RacersThresholdReached(std::span<const RacersScoresData> entries) override {
    // Cleared first, so that after an empty input GetAccumulatedScores reports zeros and not the
    // previous result.
    accumulated_ = RacersScores{};
    if (entries.empty()) return false;
    accumulated_ = CalculateAccumulatedScores(entries);
    for (float a : accumulated_) {
      // Equality with 1 within a relative tolerance of about 0.00001, since float sums may just
      // miss it: 0.999995 passes, 0.9999 does not. One score is enough.
      if (std::fabs(1 - a) * 100000 <= std::min(1.0f, std::fabs(a))) return true;
    }
    return false;
  }

  RacersScores GetAccumulatedScores() const override { return accumulated_; }

  RacersScores CalculateAccumulatedScores(std::span<const RacersScoresData> entries) override {
    // A lone entry has no interval to integrate over, so its scores are returned as they are,
    // without weights.
    if (entries.size() == 1) return entries.front().scores;
    // The same entries are replayed on each call, so the rate estimate must not carry over from
    // the last one.
    fps_->Reset();
    RacersScores acc{};
    for (const RacersScoresData& e : entries) {
      const std::optional<float> fps = fps_->CalculateFps(Timecode::FromSteadyClock(e.time_point));
      if (!fps) continue;
      for (std::size_t i = 0; i < RacerTypeCount; ++i) {
        const auto t = static_cast<RacerType>(i);
        // A zero score counts as -0.2, so faults fade five times slower than a full score builds
        // up. At weight 1 and 30 fps, a score of 1 adds 1/30 per entry and reaches the limit after
        // about a second. Clamping at each step stops quiet periods from building up a debt.
        const float s = e.scores[t] > 0 ? e.scores[t] : -0.2f;
        acc[t] = math::Clamp(acc[t] + weights_[t] * s / *fps, RacerMinScore, RacerMaxScore);
      }
    }
    return acc;
  }

  // Speeds outside the three leave the weights as they are.
  void SetFramingSpeed(config::FramingSpeed speed) override {
    // Indexed by the enum's numeric value. A base weight of 0.4 becomes 0.2, 0.4 or 1.0, and a
    // larger weight reaches the limit sooner.
    static constexpr std::array<float, 3> scaling_ratios = {0.5f, 1.0f, 2.5f};
    const auto index = static_cast<std::size_t>(speed);
    if (index < scaling_ratios.size()) {
      for (std::size_t i = 0; i < RacerTypeCount; ++i) {
        const auto t = static_cast<RacerType>(i);
        weights_[t] = base_weights_[t] * scaling_ratios[index];
      }
    }
    std::string text = "Weights:";
    for (RacerType t : RacerLogOrder()) {
      std::string name = ToString(t);
      // Pads names to 21 characters to align the columns; the max keeps longer names from being
      // cut.
      name.resize(std::max<std::size_t>(name.size(), 21), ' ');
      text += "\n " + name + " : " + TwoSignificantDigits(weights_[t]);
    }
    HVX_LOG_DEBUG().SetAutoSpace(false) << text;
  }

 private:
  RacersScores base_weights_;
  RacersScores weights_;
  // Holds the result of the last RacersThresholdReached call; CalculateAccumulatedScores on its
  // own does not change it.
  RacersScores accumulated_{};
  std::unique_ptr<stats::FpsEstimator> fps_;
};

}  // namespace

std::unique_ptr<RacersScoresStorage> RacersScoresStorage::Create(std::chrono::nanoseconds window,
                                                                 float overwrite_threshold) {
  return std::make_unique<RacersScoresStorageImpl>(window, overwrite_threshold);
}

std::unique_ptr<RacersManager> RacersManager::Create(std::vector<RacerEntry> racers,
                                                     std::unique_ptr<RacersScoresStorage> storage,
                                                     RacersThresholdsProvider thresholds) {
  return std::make_unique<RacersManagerImpl>(std::move(racers), std::move(storage), std::move(thresholds));
}

std::unique_ptr<Arbiter> Arbiter::Create(const RacersScores& weights) { return std::make_unique<ArbiterImpl>(weights); }

}  // namespace hvx::keen_frame::web_cam
