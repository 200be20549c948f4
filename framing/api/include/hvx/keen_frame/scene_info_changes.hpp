// What changed from one first-model grid view to the next, from the narrowest question (where
// subtiles are drawn) to the widest, and the rescaling of scenes to other stream resolutions or to
// unit coordinates.
#pragma once

#include <span>

#include "hvx/core/export.hpp"
#include "hvx/keen_frame/scene_info.hpp"

namespace hvx::keen_frame {

// Tiles compare by position, never by id: a reordering is a change. None of the three tile
// questions looks at the scene or the in-sync flags.
// Tile ids and layouts, subtile ids, crops and destinations.
HVX_API bool GeometryInformationChanged(std::span<const grid_tile::TileInfo> previous,
                                        std::span<const grid_tile::TileInfo> current);
HVX_API bool GeometryInformationChanged(const GridViewScene& previous, const GridViewScene& current);
// Tile ids and layouts, subtile ids and destinations.
HVX_API bool LayoutInformationChanged(std::span<const grid_tile::TileInfo> previous,
                                      std::span<const grid_tile::TileInfo> current);
HVX_API bool LayoutInformationChanged(const GridViewScene& previous, const GridViewScene& current);
// Tile ids, layouts and aspect ratios, subtile ids, streams, speaking flags and visible persons.
HVX_API bool MetaInformationChanged(std::span<const grid_tile::TileInfo> previous,
                                    std::span<const grid_tile::TileInfo> current);
HVX_API bool MetaInformationChanged(const GridViewScene& previous, const GridViewScene& current);
// Any field at all, the scene included; aspect ratios exactly.
HVX_API bool AnythingChanged(const GridViewScene& previous, const GridViewScene& current);

// Scales every box from the stored resolution of its stream to the size given and stores the new
// resolutions. Subtiles follow the stream of their crop; one of no known stream is left as it is
// with a warning.
HVX_API void ScaleSceneTo(SceneInfo& scene, Size vf_size, Size mainstream_size);
HVX_API void ScaleSceneTo(GridViewScene& view, Size vf_size, Size mainstream_size);
// ScaleSceneTo with 1 by 1 for both streams.
HVX_API void NormalizeRectsFor(SceneInfo& scene);
HVX_API void NormalizeRectsFor(GridViewScene& view);

}  // namespace hvx::keen_frame
