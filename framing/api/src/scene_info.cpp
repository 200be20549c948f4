#include <algorithm>

#include "scene_info_internal.hpp"

namespace hvx {

bool TolerantlyEqual(const AngularQuadrilateral& a, const AngularQuadrilateral& b) {
  auto same = [](const PanTilt& x, const PanTilt& y) { return RelativelyEqual(x.pan, y.pan) && RelativelyEqual(x.tilt, y.tilt); };
  return same(a.top_left, b.top_left) && same(a.top_right, b.top_right) && same(a.bottom_right, b.bottom_right) &&
         same(a.bottom_left, b.bottom_left);
}

bool TolerantlyEqual(const Rect2f& a, const Rect2f& b) {
  return RelativelyEqual(a.x, b.x) && RelativelyEqual(a.y, b.y) && RelativelyEqual(a.width, b.width) &&
         RelativelyEqual(a.height, b.height);
}

}  // namespace hvx

namespace hvx::keen_frame {
namespace {

bool Same(const Rect2f& a, const Rect2f& b) { return TolerantlyEqual(a, b); }

// Present on both and alike, or absent on both.
template <typename T, typename Equal>
bool SameOptional(const std::optional<T>& a, const std::optional<T>& b, Equal equal) {
  if (a.has_value() != b.has_value()) return false;
  return !a || equal(*a, *b);
}

template <typename T>
bool SamePairwise(const std::vector<T>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const T& x, const T& y) { return x == y; });
}

template <typename T>
std::string ListText(const std::vector<T>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ", ";
    text += grid_tile::ToString(items[i]);
  }
  return text + "]";
}

}  // namespace

bool operator==(const SceneInfo::RoiInfo& a, const SceneInfo::RoiInfo& b) {
  return a.resolution == b.resolution && RelativelyEqual(a.ptz.pan, b.ptz.pan) && RelativelyEqual(a.ptz.tilt, b.ptz.tilt) &&
         RelativelyEqual(a.ptz.zoom, b.ptz.zoom);
}

bool operator==(const DetectedPersonInfo& a, const DetectedPersonInfo& b) {
  const auto& s = a.isolation_scores;
  const auto& t = b.isolation_scores;
  return a.id == b.id && a.is_speaker == b.is_speaker &&
         a.visible_in_current_mainstream_fov == b.visible_in_current_mainstream_fov &&
         a.is_in_keenframe_zone == b.is_in_keenframe_zone && Same(a.vf_upperbody, b.vf_upperbody) &&
         Same(a.vf_upperbody_regularized, b.vf_upperbody_regularized) && SameOptional(a.vf_head, b.vf_head, Same) &&
         SameOptional(a.mainstream_upperbody, b.mainstream_upperbody, Same) &&
         SameOptional(a.mainstream_head, b.mainstream_head, Same) &&
         TolerantlyEqual(a.mainstream_angular_upperbody, b.mainstream_angular_upperbody) &&
         SameOptional(a.mainstream_angular_head, b.mainstream_angular_head,
                      [](const AngularQuadrilateral& x, const AngularQuadrilateral& y) { return TolerantlyEqual(x, y); }) &&
         RelativelyEqual(a.stability, b.stability) && RelativelyEqual(a.importance_rate, b.importance_rate) &&
         RelativelyEqual(s.left, t.left) && RelativelyEqual(s.top, t.top) && RelativelyEqual(s.right, t.right) &&
         RelativelyEqual(s.bottom, t.bottom) && RelativelyEqual(a.distance.value_or(0), b.distance.value_or(0));
}

bool operator==(const SceneInfo& a, const SceneInfo& b) {
  if (a.timecode.count != b.timecode.count || !(a.vf == b.vf) || !(a.mainstream == b.mainstream)) return false;
  if (a.persons.size() != b.persons.size()) return false;
  // Matched by id, whatever the order; the first person of the right with that id counts.
  return std::all_of(a.persons.begin(), a.persons.end(), [&](const DetectedPersonInfo& person) {
    auto match = std::find_if(b.persons.begin(), b.persons.end(),
                              [&](const DetectedPersonInfo& other) { return other.id == person.id; });
    return match != b.persons.end() && person == *match;
  });
}

bool operator==(const GridViewScene& a, const GridViewScene& b) {
  return a.vf_tiles_in_sync_with_vf == b.vf_tiles_in_sync_with_vf &&
         a.mainstream_tiles_in_sync_with_mainstream == b.mainstream_tiles_in_sync_with_mainstream &&
         a.scene == b.scene && SamePairwise(a.tiles, b.tiles);
}

namespace grid_tile {

bool operator==(const Person& a, const Person& b) { return a.id == b.id; }

bool SameVisiblePersons(const std::vector<Person>& a, const std::vector<Person>& b) {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&](const Person& person) { return std::find(b.begin(), b.end(), person) != b.end(); });
}

bool operator==(const SourceCrop& a, const SourceCrop& b) {
  // Who is visible counts, not in which order nor how often.
  return a.stream == b.stream && Same(a.rect, b.rect) && SameVisiblePersons(a.visible_persons, b.visible_persons);
}

bool operator==(const TileDestination& a, const TileDestination& b) { return Same(a.normalized_rect, b.normalized_rect); }

bool operator==(const SubTile& a, const SubTile& b) {
  return a.id == b.id && a.actively_speaking == b.actively_speaking && a.source == b.source &&
         a.destination == b.destination;
}

bool operator==(const TileInfo& a, const TileInfo& b) {
  return a.id == b.id && a.destination_layout == b.destination_layout && a.aspect_ratio == b.aspect_ratio &&
         SamePairwise(a.subtiles, b.subtiles);
}

std::string ToString(StreamSource value) {
  switch (value) {
    case StreamSource::Mainstream: return "Mainstream";
    case StreamSource::Viewfinder: return "Viewfinder";
  }
  return fmt::format("StreamSource({})", static_cast<std::int32_t>(value));
}

std::string ToString(SubtilesDestinationLayout value) {
  switch (value) {
    case SubtilesDestinationLayout::Single: return "Single";
    case SubtilesDestinationLayout::Half_Half: return "Half_Half";
    case SubtilesDestinationLayout::TwoThrird_Third: return "TwoThrird_Third";
    case SubtilesDestinationLayout::Third_TwoThirds: return "Third_TwoThirds";
    case SubtilesDestinationLayout::Third_Third_Third: return "Third_Third_Third";
    case SubtilesDestinationLayout::Quarter_Quarter_Quarter_Quarter: return "Quarter_Quarter_Quarter_Quarter";
    case SubtilesDestinationLayout::Half_Quarter_Quarter: return "Half_Quarter_Quarter";
    case SubtilesDestinationLayout::Quarter_Half_Quarter: return "Quarter_Half_Quarter";
    case SubtilesDestinationLayout::Quarter_Quarter_Half: return "Quarter_Quarter_Half";
    case SubtilesDestinationLayout::ThreeFourths_Quarter: return "ThreeFourths_Quarter";
    case SubtilesDestinationLayout::Quarter_ThreeFourths: return "Quarter_ThreeFourths";
  }
  return fmt::format("grid_tile::SubtilesDestinationLayout({})", static_cast<std::int32_t>(value));
}

std::string ToString(const Person& value) { return std::to_string(value.id); }
std::string ToString(const std::vector<Person>& value) { return ListText(value); }
std::string ToString(const std::vector<SubTile>& value) { return ListText(value); }

std::string ToString(const SubTile& value) {
  return "(Visible Persons:" + ToString(value.source.visible_persons) + ", Source rect: " + hvx::ToString(value.source.rect) +
         ", Destination normalized rect: " + hvx::ToString(value.destination.normalized_rect) + ")";
}

std::string ToString(const TileInfo& value) {
  return "TileInfo: (ID:" + std::to_string(value.id) + ", Subtiles: " + ToString(value.subtiles) + ")";
}

}  // namespace grid_tile
}  // namespace hvx::keen_frame
