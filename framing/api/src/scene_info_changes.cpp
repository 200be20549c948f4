#include "hvx/keen_frame/scene_info_changes.hpp"

#include "hvx/core/logger.hpp"
#include "scene_info_internal.hpp"

namespace hvx::keen_frame {

namespace {

using grid_tile::SubTile;
using grid_tile::TileInfo;

bool SameRect(const Rect2f& a, const Rect2f& b) { return TolerantlyEqual(a, b); }

// The frame of the three tile questions: position by position, the first difference a change.
template <typename TileSame, typename SubtileSame>
bool TilesChanged(std::span<const TileInfo> previous, std::span<const TileInfo> current, TileSame tile_same,
                  SubtileSame subtile_same) {
  if (previous.size() != current.size()) return true;
  for (std::size_t i = 0; i < previous.size(); ++i) {
    const TileInfo& a = previous[i];
    const TileInfo& b = current[i];
    if (a.id != b.id || a.destination_layout != b.destination_layout || !tile_same(a, b)) return true;
    if (a.subtiles.size() != b.subtiles.size()) return true;
    for (std::size_t k = 0; k < a.subtiles.size(); ++k) {
      if (a.subtiles[k].id != b.subtiles[k].id || !subtile_same(a.subtiles[k], b.subtiles[k])) return true;
    }
  }
  return false;
}

bool AnyTile(const TileInfo&, const TileInfo&) { return true; }

struct Factors {
  float width;
  float height;
};

Factors FactorsFor(const Size& from, const Size& to) {
  return {static_cast<float>(to.width) / static_cast<float>(from.width),
          static_cast<float>(to.height) / static_cast<float>(from.height)};
}

void Scale(Rect2f& rect, Factors f) {
  rect.x *= f.width;
  rect.width *= f.width;
  rect.y *= f.height;
  rect.height *= f.height;
}

void Scale(std::optional<Rect2f>& rect, Factors f) {
  if (rect) Scale(*rect, f);
}

const Size UnitSize{1, 1};

}  // namespace

bool GeometryInformationChanged(std::span<const TileInfo> previous, std::span<const TileInfo> current) {
  return TilesChanged(previous, current, AnyTile, [](const SubTile& a, const SubTile& b) {
    return SameRect(a.source.rect, b.source.rect) && SameRect(a.destination.normalized_rect, b.destination.normalized_rect);
  });
}

bool LayoutInformationChanged(std::span<const TileInfo> previous, std::span<const TileInfo> current) {
  return TilesChanged(previous, current, AnyTile, [](const SubTile& a, const SubTile& b) {
    return SameRect(a.destination.normalized_rect, b.destination.normalized_rect);
  });
}

bool MetaInformationChanged(std::span<const TileInfo> previous, std::span<const TileInfo> current) {
  return TilesChanged(
      previous, current, [](const TileInfo& a, const TileInfo& b) { return RelativelyEqual(a.aspect_ratio, b.aspect_ratio); },
      [](const SubTile& a, const SubTile& b) {
        return a.source.stream == b.source.stream && a.actively_speaking == b.actively_speaking &&
               grid_tile::SameVisiblePersons(a.source.visible_persons, b.source.visible_persons);
      });
}

bool GeometryInformationChanged(const GridViewScene& previous, const GridViewScene& current) {
  return GeometryInformationChanged(previous.tiles, current.tiles);
}
bool LayoutInformationChanged(const GridViewScene& previous, const GridViewScene& current) {
  return LayoutInformationChanged(previous.tiles, current.tiles);
}
bool MetaInformationChanged(const GridViewScene& previous, const GridViewScene& current) {
  return MetaInformationChanged(previous.tiles, current.tiles);
}
bool AnythingChanged(const GridViewScene& previous, const GridViewScene& current) { return !(previous == current); }

void ScaleSceneTo(SceneInfo& scene, Size vf_size, Size mainstream_size) {
  const Factors vf = FactorsFor(scene.vf.resolution, vf_size);
  const Factors mainstream = FactorsFor(scene.mainstream.resolution, mainstream_size);
  for (auto& person : scene.persons) {
    Scale(person.vf_upperbody, vf);
    Scale(person.vf_upperbody_regularized, vf);
    Scale(person.vf_head, vf);
    Scale(person.mainstream_upperbody, mainstream);
    Scale(person.mainstream_head, mainstream);
  }
  scene.vf.resolution = vf_size;
  scene.mainstream.resolution = mainstream_size;
}

void ScaleSceneTo(GridViewScene& view, Size vf_size, Size mainstream_size) {
  const Factors vf = FactorsFor(view.scene.vf.resolution, vf_size);
  const Factors mainstream = FactorsFor(view.scene.mainstream.resolution, mainstream_size);
  for (auto& tile : view.tiles) {
    for (auto& subtile : tile.subtiles) {
      Factors f;
      switch (subtile.source.stream) {
        case grid_tile::StreamSource::Viewfinder: f = vf; break;
        case grid_tile::StreamSource::Mainstream: f = mainstream; break;
        default:
          HVX_LOG_WARNING_FMT("Unknown StreamSource value: {} can't scale subtile", subtile.source.stream);
          continue;
      }
      Scale(subtile.source.rect, f);
      Scale(subtile.destination.normalized_rect, f);
    }
  }
  ScaleSceneTo(view.scene, vf_size, mainstream_size);
}

void NormalizeRectsFor(SceneInfo& scene) { ScaleSceneTo(scene, UnitSize, UnitSize); }
void NormalizeRectsFor(GridViewScene& view) { ScaleSceneTo(view, UnitSize, UnitSize); }

}  // namespace hvx::keen_frame
