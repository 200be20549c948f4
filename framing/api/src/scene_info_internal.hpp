// What the library uses of the first scene model but does not export: the tolerant equalities
// behind its change questions, the text forms of the parts of a tile, and StreamSource as an
// argument of fmt.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "hvx/keen_frame/scene_info.hpp"

namespace hvx {
// Every angle within the tolerance; the exact comparison of the type stays as it is.
bool TolerantlyEqual(const AngularQuadrilateral& a, const AngularQuadrilateral& b);
// Every coordinate within the tolerance.
bool TolerantlyEqual(const Rect2f& a, const Rect2f& b);
}  // namespace hvx

namespace hvx::keen_frame {

bool operator==(const SceneInfo::RoiInfo& a, const SceneInfo::RoiInfo& b);
bool operator==(const DetectedPersonInfo& a, const DetectedPersonInfo& b);
bool operator==(const SceneInfo& a, const SceneInfo& b);
bool operator==(const GridViewScene& a, const GridViewScene& b);

namespace grid_tile {
bool operator==(const Person& a, const Person& b);
bool operator==(const SourceCrop& a, const SourceCrop& b);
bool operator==(const TileDestination& a, const TileDestination& b);
bool operator==(const SubTile& a, const SubTile& b);
bool operator==(const TileInfo& a, const TileInfo& b);

// The same count, and every id of the first among the second: order and repetitions aside.
bool SameVisiblePersons(const std::vector<Person>& a, const std::vector<Person>& b);

std::string ToString(const Person& value);
std::string ToString(const SubTile& value);
std::string ToString(const std::vector<Person>& value);
std::string ToString(const std::vector<SubTile>& value);
}  // namespace grid_tile

}  // namespace hvx::keen_frame

template <>
struct fmt::formatter<hvx::keen_frame::grid_tile::StreamSource> : fmt::formatter<fmt::string_view> {
  template <typename Context>
  auto format(hvx::keen_frame::grid_tile::StreamSource value, Context& context) const {
    return fmt::formatter<fmt::string_view>::format(hvx::keen_frame::grid_tile::ToString(value), context);
  }
};
