/*
 * Defines when two grid-view scenes count as equal, and adds person lookup and the text form of a
 * stream source. Comparison descends from the scene through streams and tiles to crops and
 * persons: each level compares its own fields and gives its lists to one keyed matcher. Lists are
 * therefore compared without regard to order, and rectangles through TolerantlyEqual, so equal
 * scenes need not be identical.
 */
#include <algorithm>

#include "grid_view_internal.hpp"
#include "hvx/core/errors.hpp"
#include "scene_info_internal.hpp"

namespace hvx::keen_frame::grid_view {
namespace {

bool Same(const Rect2f& a, const Rect2f& b) { return TolerantlyEqual(a, b); }

// Equal in size, and every element of the left equal to the first of the right with its key.
template <typename T, typename Key>
bool MatchedByKey(const std::vector<T>& left, const std::vector<T>& right, Key key) {
  // Ids 1, 2 match ids 2, 1. With equal sizes, a partner for each left element rules out extras on
  // the right as long as the keys on the left are distinct.
  if (left.size() != right.size()) return false;
  return std::all_of(left.begin(), left.end(), [&](const T& element) {
    auto match = std::find_if(right.begin(), right.end(), [&](const T& other) { return key(other) == key(element); });
    return match != right.end() && element == *match;
  });
}

const auto ById = [](const auto& element) { return element.id; };
const auto BySource = [](const StreamInfo& stream) -> const StreamSource& { return stream.source; };
const auto ByStream = [](const SourceCrop& crop) -> const StreamSource& { return crop.stream; };

}  // namespace

const Person& StreamInfo::person(unsigned long id) const {
  if (const Person* found = try_person(id)) return *found;
  throw RuntimeErrorWithStackTrace(fmt::format("Person with id {} is not found in stream '{}'", id, source));
}

const Person* StreamInfo::try_person(unsigned long id) const {
  auto found = std::find_if(persons.begin(), persons.end(), [&](const Person& p) { return p.id == id; });
  // The pointer refers into persons, so it is good only until that vector changes or the stream
  // goes away.
  return found == persons.end() ? nullptr : &*found;
}

std::string ToString(const StreamSource& value) {
  // Stream main at camera c1 prints as (main at c1), and without a camera as (main).
  if (value.camera_id.empty()) return "(" + value.stream_id + ")";
  return "(" + value.stream_id + " at " + value.camera_id + ")";
}

bool operator==(const StreamSource& a, const StreamSource& b) {
  return a.camera_id == b.camera_id && a.stream_id == b.stream_id;
}

bool operator==(const Person& a, const Person& b) {
  return a.id == b.id && a.actively_speaking == b.actively_speaking && Same(a.upperbody, b.upperbody) &&
         Same(a.head, b.head) && RelativelyEqual(a.stability, b.stability) &&
         TolerantlyEqual(a.angular_upperbody, b.angular_upperbody) && TolerantlyEqual(a.angular_head, b.angular_head);
}

bool operator==(const StreamInfo& a, const StreamInfo& b) {
  // Timecodes must match exactly, so the same content with a later timecode is already a different
  // stream.
  return a.source == b.source && a.timecode.count == b.timecode.count && a.resolution == b.resolution &&
         RelativelyEqual(a.ptz.pan, b.ptz.pan) && RelativelyEqual(a.ptz.tilt, b.ptz.tilt) &&
         RelativelyEqual(a.ptz.zoom, b.ptz.zoom) && MatchedByKey(a.persons, b.persons, ById);
}

bool operator==(const SourceCropPerson& a, const SourceCropPerson& b) { return a.id == b.id; }

bool operator==(const SourceCrop& a, const SourceCrop& b) {
  return a.stream == b.stream && a.in_sync_with_stream == b.in_sync_with_stream && Same(a.rect, b.rect) &&
         MatchedByKey(a.visible_persons, b.visible_persons, ById);
}

bool operator==(const SubtileSource& a, const SubtileSource& b) {
  // The primary crop is compared in place and only the alternatives by stream, so swapping the
  // primary with an alternative on another stream makes the sources unequal.
  return a.primary == b.primary && MatchedByKey(a.alternatives, b.alternatives, ByStream);
}

bool operator==(const TileDestination& a, const TileDestination& b) { return Same(a.normalized_rect, b.normalized_rect); }

bool operator==(const SubTile& a, const SubTile& b) {
  return a.id == b.id && a.actively_speaking == b.actively_speaking && a.source == b.source &&
         a.destination == b.destination;
}

bool operator==(const TileInfo& a, const TileInfo& b) {
  // The layout's name is not part of the comparison.
  return a.id == b.id && RelativelyEqual(a.aspect_ratio, b.aspect_ratio) && MatchedByKey(a.subtiles, b.subtiles, ById);
}

bool operator==(const GridViewScene& a, const GridViewScene& b) {
  return a.timecode.count == b.timecode.count && MatchedByKey(a.streams, b.streams, BySource) &&
         MatchedByKey(a.tiles, b.tiles, ById);
}

}  // namespace hvx::keen_frame::grid_view
