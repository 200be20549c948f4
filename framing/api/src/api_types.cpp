#include "hvx/keen_frame/api_types.hpp"

#include <fmt/format.h>

namespace hvx::keen_frame {

std::string ToString(ExecutionMode value) {
  switch (value) {
    case ExecutionMode::Disabled: return "Disabled";
    case ExecutionMode::OnCallStart: return "OnCallStart";
    case ExecutionMode::RestrictedAuto: return "RestrictedAuto";
    case ExecutionMode::RoomWatch: return "RoomWatch";
    case ExecutionMode::RadioLocation: return "RadioLocation";
  }
  return fmt::format("VandrelExecutionMode({})", static_cast<std::int32_t>(value));
}

std::string ToString(PersonCounterState value) {
  switch (value) {
    case PersonCounterState::Disabled: return "Disabled";
    case PersonCounterState::InCallOnly: return "InCallOnly";
    case PersonCounterState::AlwaysOn: return "AlwaysOn";
  }
  return fmt::format("PersonCounterState({})", static_cast<std::int32_t>(value));
}

std::string ToString(GridViewGroupingPreset value) {
  switch (value) {
    case GridViewGroupingPreset::SingularTiles: return "SingularTiles";
    case GridViewGroupingPreset::ThreeSubtiles_PreferedSubtiles: return "ThreeSubtiles_PreferedSubtiles";
    case GridViewGroupingPreset::ThreeSubtiles_PreferedSingularTiles: return "ThreeSubtiles_PreferedSingularTiles";
    case GridViewGroupingPreset::ThreeSubtiles_OptimizedFor2x2Grid: return "ThreeSubtiles_OptimizedFor2x2Grid";
    case GridViewGroupingPreset::FourSubtiles_PreferedSubtiles: return "FourSubtiles_PreferedSubtiles";
    case GridViewGroupingPreset::FourSubtiles_4x1ForceMode: return "FourSubtiles_4x1ForceMode";
    case GridViewGroupingPreset::FourSubtiles_OptimizedFor2x2Grid: return "FourSubtiles_OptimizedFor2x2Grid";
    case GridViewGroupingPreset::SmartSwitching_V0: return "SmartSwitching_V0";
  }
  return "Unimplemented";
}

std::string ToString(const Version& value) { return fmt::format("{}.{}.{}", value.major, value.minor, value.patch); }

std::string ToString(const RoomZoneConfig& value) {
  return fmt::format("(left={:.2f}m, right={:.2f}m, depth={:.2f}m)", value.left, value.right, value.depth);
}

Version BuildVersion() { return {1, 2, 272}; }

}  // namespace hvx::keen_frame
