// The participants: the main participant chosen among the heads of a detection, recognised in
// later detections by overlap or nearness, with a new id for every newly chosen one, and where
// head tracking last saw it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <boost/container/static_vector.hpp>

#include "hvx/cv/geometry.hpp"
#include "hvx/keen_frame/web_cam/config/settings.hpp"
#include "hvx/keen_frame/web_cam/head_detector.hpp"
#include "hvx/keen_frame/web_cam/heads.hpp"

namespace hvx::keen_frame::web_cam {

// Keeps a list of participants that outlives single detections, with the choosing and matching put
// behind an interface that the tracker owns through a unique_ptr. Detections and tracking
// histories enter through two separate updates, and the state is read back as participants, as
// heads or as bare rectangles. The lists are bounded by MaxHeads, so none of them allocates on the
// heap.
struct Participant {
  Rect2f rect;
  std::uint64_t id = 0;
  std::optional<Rect2f> tracked_rect;
};

// A matched entry is a whole Participant, so an id can travel with its rectangle, while a new
// detection is a bare rectangle that has no id yet.
struct MatchResult {
  boost::container::static_vector<Participant, MaxHeads> matched;
  boost::container::static_vector<Rect2f, MaxHeads> new_detections;
};

class ParticipantFinder {
 public:
  virtual ~ParticipantFinder();
  virtual boost::container::static_vector<Rect2f, MaxHeads> FindMainParticipants(
      std::span<const Rect2f> detections) = 0;
  virtual MatchResult MatchParticipants(std::span<const Participant> participants,
                                        std::span<const Rect2f> detections) = 0;
};

std::unique_ptr<ParticipantFinder> CreateSingleParticipantFinder(const config::ParticipantFinderConfig& config);

class ParticipantsTracker {
 public:
  explicit ParticipantsTracker(std::unique_ptr<ParticipantFinder> finder);
  void UpdateDetection(const HeadsDetection& detection);
  void UpdateTracking(const HeadsTrackingHistory& history);
  // Returns a view of participants_, not a copy, so it must not outlive the tracker or be held
  // across an update. The two getters below return their own vectors.
  std::span<const Participant> GetParticipants() const { return participants_; }
  boost::container::static_vector<Head, MaxHeads> GetParticipantsHeads() const;
  boost::container::static_vector<Rect2f, MaxHeads> GetParticipantsHeadRois() const;

 private:
  void AddParticipantsWithNewId(std::span<const Rect2f> rects);
  void UpdateCurrentParticipantsWithMatchResult(std::span<const Participant> participants);
  void UpdateCurrentParticipantsWithTracking(std::span<const Head> heads);

  std::uint64_t last_id_ = 0;
  boost::container::static_vector<Participant, MaxHeads> participants_;
  std::unique_ptr<ParticipantFinder> finder_;
};

}  // namespace hvx::keen_frame::web_cam
