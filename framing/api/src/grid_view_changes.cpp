/*
 * Tells whether anything, the meta information or the geometry differs between two scenes, and
 * rescales the pixel rectangles of a scene. The first question is the negated scene equality; the
 * other two walk the lists with PartnersChanged, which pairs elements by key and applies a test
 * for that level. Rescaling treats a stream's resolution as the space in which its person boxes
 * and the crops taken from it are expressed, so these are changed together.
 */
#include "hvx/keen_frame/grid_view_changes.hpp"

#include <algorithm>

#include "grid_view_internal.hpp"
#include "hvx/core/logger.hpp"
#include "scene_info_internal.hpp"

namespace hvx::keen_frame::grid_view {
namespace {

bool SameRect(const Rect2f& a, const Rect2f& b) { return TolerantlyEqual(a, b); }

// Changed when the counts differ, or an element of the first has no partner (the first of the
// second with its key), or a pair is judged changed.
template <typename T, typename Key, typename PairChanged>
bool PartnersChanged(std::span<const T> first, std::span<const T> second, Key key, PairChanged pair_changed) {
  // Partners are found by key, so reordering is no change. Going from ids 1, 2 to 1, 3 is one,
  // because 2 has no partner. The size check catches pure additions, which a search from first to
  // second would miss.
  if (first.size() != second.size()) return true;
  return std::any_of(first.begin(), first.end(), [&](const T& element) {
    auto partner = std::find_if(second.begin(), second.end(), [&](const T& other) { return key(other) == key(element); });
    return partner == second.end() || pair_changed(element, *partner);
  });
}

const auto ById = [](const auto& element) { return element.id; };
const auto BySource = [](const StreamInfo& stream) -> const StreamSource& { return stream.source; };
const auto ByStream = [](const SourceCrop& crop) -> const StreamSource& { return crop.stream; };
// For lists where only the keys matter: a paired element counts as unchanged whatever its other
// fields hold.
const auto NeverChanged = [](const auto&, const auto&) { return false; };

bool MetaChanged(const SourceCrop& a, const SourceCrop& b) {
  auto ids = [](const SourceCrop& crop) {
    std::vector<std::uint64_t> out;
    for (const auto& p : crop.visible_persons) out.push_back(p.id);
    return out;
  };
  // Person ids are compared as sequences, so 1, 2 against 2, 1 is a change here. The crop
  // rectangle is left to GeometryChanged.
  return !(a.stream == b.stream) || ids(a) != ids(b) || a.in_sync_with_stream != b.in_sync_with_stream;
}

bool MetaChanged(const SubtileSource& a, const SubtileSource& b) {
  return MetaChanged(a.primary, b.primary) ||
         PartnersChanged<SourceCrop>(a.alternatives, b.alternatives, ByStream, NeverChanged);
}

bool MetaChanged(const SubTile& a, const SubTile& b) {
  return a.id != b.id || a.actively_speaking != b.actively_speaking || MetaChanged(a.source, b.source);
}

bool MetaChanged(std::span<const SubTile> a, std::span<const SubTile> b) {
  return PartnersChanged<SubTile>(a, b, ById, [](const SubTile& x, const SubTile& y) { return MetaChanged(x, y); });
}

// A rectangle has meaning only within its stream, so a different stream is a geometry change even
// if the numbers stay.
bool GeometryChanged(const SourceCrop& a, const SourceCrop& b) { return !(a.stream == b.stream) || !SameRect(a.rect, b.rect); }

bool GeometryChanged(const SubtileSource& a, const SubtileSource& b) {
  return GeometryChanged(a.primary, b.primary) ||
         PartnersChanged<SourceCrop>(a.alternatives, b.alternatives, ByStream,
                                     [](const SourceCrop& x, const SourceCrop& y) { return GeometryChanged(x, y); });
}

bool GeometryChanged(const SubTile& a, const SubTile& b) {
  return a.id != b.id || !SameRect(a.destination.normalized_rect, b.destination.normalized_rect) ||
         GeometryChanged(a.source, b.source);
}

bool GeometryChanged(std::span<const SubTile> a, std::span<const SubTile> b) {
  return PartnersChanged<SubTile>(a, b, ById, [](const SubTile& x, const SubTile& y) { return GeometryChanged(x, y); });
}

void Scale(Rect2f& rect, float sx, float sy) {
  rect.x *= sx;
  rect.width *= sx;
  rect.y *= sy;
  rect.height *= sy;
}

void ScaleStreamTo(StreamInfo& stream, std::span<TileInfo> tiles, Size size) {
  // Both factors come from the old resolution, which must be nonzero and is overwritten only at
  // the end. Going from 1920x1080 to 960x540 gives 0.5 for both, so a box at x 100 moves to 50.
  const float sx = static_cast<float>(size.width) / static_cast<float>(stream.resolution.width);
  const float sy = static_cast<float>(size.height) / static_cast<float>(stream.resolution.height);
  for (auto& person : stream.persons) {
    Scale(person.upperbody, sx, sy);
    Scale(person.head, sx, sy);
  }
  for (auto& tile : tiles) {
    for (auto& subtile : tile.subtiles) {
      // Crops from other streams stay in their own pixel space. Destination rectangles and the
      // angular boxes of persons are not scaled.
      if (subtile.source.primary.stream == stream.source) Scale(subtile.source.primary.rect, sx, sy);
      for (auto& alternative : subtile.source.alternatives) {
        if (alternative.stream == stream.source) Scale(alternative.rect, sx, sy);
      }
    }
  }
  stream.resolution = size;
}

}  // namespace

// A change of destination_layout alone goes unnoticed here, since tile equality skips it, though
// both questions below report it.
bool AnythingChanged(const GridViewScene& previous, const GridViewScene& current) { return !(previous == current); }

bool MetaInformationChanged(std::span<const Person> previous, std::span<const Person> current) {
  // Within a stream, persons count by id only; one who moved or began to speak is no change at
  // this level.
  return PartnersChanged<Person>(previous, current, ById, NeverChanged);
}

bool MetaInformationChanged(std::span<const StreamInfo> previous, std::span<const StreamInfo> current) {
  return PartnersChanged<StreamInfo>(previous, current, BySource, [](const StreamInfo& a, const StreamInfo& b) {
    return MetaInformationChanged(std::span<const Person>(a.persons), std::span<const Person>(b.persons));
  });
}

bool MetaInformationChanged(std::span<const TileInfo> previous, std::span<const TileInfo> current) {
  return PartnersChanged<TileInfo>(previous, current, ById, [](const TileInfo& a, const TileInfo& b) {
    return a.destination_layout != b.destination_layout || !RelativelyEqual(a.aspect_ratio, b.aspect_ratio) ||
           MetaChanged(a.subtiles, b.subtiles);
  });
}

bool MetaInformationChanged(const GridViewScene& previous, const GridViewScene& current) {
  return MetaInformationChanged(std::span<const StreamInfo>(previous.streams), std::span<const StreamInfo>(current.streams)) ||
         MetaInformationChanged(std::span<const TileInfo>(previous.tiles), std::span<const TileInfo>(current.tiles));
}

bool GeometryInformationChanged(std::span<const TileInfo> previous, std::span<const TileInfo> current) {
  return PartnersChanged<TileInfo>(previous, current, ById, [](const TileInfo& a, const TileInfo& b) {
    return a.destination_layout != b.destination_layout || GeometryChanged(a.subtiles, b.subtiles);
  });
}

bool GeometryInformationChanged(const GridViewScene& previous, const GridViewScene& current) {
  // Streams are not consulted, so persons who move while the tiles stay put are no geometry
  // change.
  return GeometryInformationChanged(std::span<const TileInfo>(previous.tiles), std::span<const TileInfo>(current.tiles));
}

void ScaleSceneTo(GridViewScene& scene, const StreamSource& source, Size size) {
  auto stream = std::find_if(scene.streams.begin(), scene.streams.end(), [&](const StreamInfo& s) { return s.source == source; });
  if (stream == scene.streams.end()) {
    HVX_LOG_WARNING_FMT("Can't find stream by source: {}", source);
    return;
  }
  ScaleStreamTo(*stream, scene.tiles, size);
}

void ScaleSceneTo(GridViewScene& scene, Size size) {
  // Each pass scales the crops of one source, so the sources must be distinct or a crop would be
  // scaled twice.
  for (auto& stream : scene.streams) ScaleStreamTo(stream, scene.tiles, size);
}

// A 1x1 target turns pixels into fractions: in a stream 1920 wide, x 960 becomes 0.5. The stream
// resolutions become 1x1 too, so the pixel size is lost and a second call has no further effect.
void NormalizeRectsFor(GridViewScene& scene) { ScaleSceneTo(scene, Size{1, 1}); }

}  // namespace hvx::keen_frame::grid_view
