// What changed from one grid-view scene to the next (anything; which things exist and what they
// show; where crops and destinations lie), and the rescaling of a scene's boxes and crops to other
// stream resolutions or to the unit square. Collections are matched by key (person, tile and
// subtile ids, stream sources), the first match counting.
#pragma once

#include <span>

#include "hvx/core/export.hpp"
#include "hvx/keen_frame/grid_view.hpp"

namespace hvx::keen_frame::grid_view {

HVX_API bool AnythingChanged(const GridViewScene& previous, const GridViewScene& current);

HVX_API bool MetaInformationChanged(std::span<const Person> previous, std::span<const Person> current);
HVX_API bool MetaInformationChanged(std::span<const StreamInfo> previous, std::span<const StreamInfo> current);
HVX_API bool MetaInformationChanged(std::span<const TileInfo> previous, std::span<const TileInfo> current);
HVX_API bool MetaInformationChanged(const GridViewScene& previous, const GridViewScene& current);

HVX_API bool GeometryInformationChanged(std::span<const TileInfo> previous, std::span<const TileInfo> current);
HVX_API bool GeometryInformationChanged(const GridViewScene& previous, const GridViewScene& current);

// The first stream of that source, with the crops of all tiles cut from it; a warning when the
// scene has no such stream.
HVX_API void ScaleSceneTo(GridViewScene& scene, const StreamSource& source, Size size);
// Every stream in order, each with the crops of all tiles cut from it.
HVX_API void ScaleSceneTo(GridViewScene& scene, Size size);
// ScaleSceneTo 1 by 1.
HVX_API void NormalizeRectsFor(GridViewScene& scene);

}  // namespace hvx::keen_frame::grid_view
