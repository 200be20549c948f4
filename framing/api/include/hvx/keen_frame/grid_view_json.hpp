// The JSON form of a grid-view scene: written pretty-printed, read strictly, every member
// required.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

#include "hvx/core/export.hpp"
#include "hvx/keen_frame/grid_view.hpp"

namespace hvx::keen_frame::grid_view {

// Appends the whole document to `out`, or throws hvx::RuntimeErrorWithStackTrace "Can't write
// non-finite float to JSON" for a NaN or infinite float and appends nothing.
HVX_API void ToJSON(std::ostringstream& out, const GridViewScene& scene);
// Throws hvx::RuntimeErrorWithStackTrace with rapidjson's text for a text that is no JSON, and
// "Can't parse as GridViewScene" for JSON that is not a scene. A leading byte-order mark is
// skipped.
HVX_API GridViewScene FromJson(std::string_view text);
// The tile's document alone; throws as ToJSON does.
HVX_API std::string ToString(const TileInfo& tile);

}  // namespace hvx::keen_frame::grid_view
