// What the library uses of the grid-view model but does not export: the equalities behind its
// change questions, and StreamSource as an argument of fmt.
#pragma once

#include <fmt/format.h>

#include "hvx/keen_frame/grid_view.hpp"

namespace hvx::keen_frame::grid_view {

bool operator==(const StreamSource& a, const StreamSource& b);
bool operator==(const Person& a, const Person& b);
bool operator==(const StreamInfo& a, const StreamInfo& b);
bool operator==(const SourceCropPerson& a, const SourceCropPerson& b);
bool operator==(const SourceCrop& a, const SourceCrop& b);
bool operator==(const SubtileSource& a, const SubtileSource& b);
bool operator==(const TileDestination& a, const TileDestination& b);
bool operator==(const SubTile& a, const SubTile& b);
bool operator==(const TileInfo& a, const TileInfo& b);
bool operator==(const GridViewScene& a, const GridViewScene& b);

}  // namespace hvx::keen_frame::grid_view

template <>
struct fmt::formatter<hvx::keen_frame::grid_view::StreamSource> : fmt::formatter<fmt::string_view> {
  template <typename Context>
  auto format(const hvx::keen_frame::grid_view::StreamSource& value, Context& context) const {
    return fmt::formatter<fmt::string_view>::format(hvx::keen_frame::grid_view::ToString(value), context);
  }
};
