// The head records that pass between the stages of the framing pipeline, in fixed-capacity
// vectors: one more than the capacity throws boost::container::bad_alloc.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/container/static_vector.hpp>

#include "hvx/core/timecode.hpp"
#include "hvx/cv/geometry.hpp"

namespace hvx::keen_frame::web_cam {

inline constexpr std::size_t MaxHeads = 5;
inline constexpr std::size_t MaxHistoryEntries = 10;

// The head positions of one frame as the crop handler and the navigator take them; the time code
// is 0 for positions that come from tracking.
struct HeadsPosition {
  std::chrono::steady_clock::time_point time_point;
  Timecode timecode;
  boost::container::static_vector<Rect2f, MaxHeads> heads;
};

// One tracked head and the participant it belongs to.
struct Head {
  Rect2f rect;
  std::uint64_t id = 0;
  friend bool operator==(const Head&, const Head&) = default;
};

struct HeadsTracking {
  std::chrono::steady_clock::time_point time_point;
  boost::container::static_vector<Head, MaxHeads> heads;
};

// The result of one tracker call: one entry per tracked frame, oldest first, and the time up to
// which the history speaks.
struct HeadsTrackingHistory {
  boost::container::static_vector<HeadsTracking, MaxHistoryEntries> entries;
  std::chrono::steady_clock::time_point time_point;
};

}  // namespace hvx::keen_frame::web_cam
