// The small value types of the auto-framing service, their text forms and the version stamp of
// this library build.
#pragma once

#include <cstdint>
#include <string>

#include "hvx/core/export.hpp"

namespace hvx::keen_frame {

enum class ExecutionMode : std::int32_t {
  Disabled = 0,
  OnCallStart = 1,
  RestrictedAuto = 2,
  RoomWatch = 3,
  RadioLocation = 4,
};

enum class PersonCounterState : std::int32_t {
  Disabled = 0,
  InCallOnly = 1,
  AlwaysOn = 2,
};

struct Version {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// Distances in metres.
struct RoomZoneConfig {
  float left = 0;
  float right = 0;
  float depth = 0;
};

enum class GridViewGroupingPreset : std::int32_t {
  SingularTiles = 0,
  ThreeSubtiles_PreferedSubtiles = 1,
  ThreeSubtiles_PreferedSingularTiles = 2,
  ThreeSubtiles_OptimizedFor2x2Grid = 3,
  FourSubtiles_PreferedSubtiles = 4,
  FourSubtiles_4x1ForceMode = 5,
  FourSubtiles_OptimizedFor2x2Grid = 6,
  SmartSwitching_V0 = 7,
};

// How the camera is mounted.
enum class VerticalOrientation : std::int32_t {
  Normal = 0,
  UpsideDown = 1,
};

// Values outside the enumerations get "VandrelExecutionMode(<n>)", "PersonCounterState(<n>)" and
// "Unimplemented".
HVX_API std::string ToString(ExecutionMode value);
HVX_API std::string ToString(PersonCounterState value);
HVX_API std::string ToString(GridViewGroupingPreset value);
// "major.minor.patch".
HVX_API std::string ToString(const Version& value);
// "(left=1.50m, right=2.00m, depth=3.25m)".
HVX_API std::string ToString(const RoomZoneConfig& value);

// The version of this library build.
HVX_API Version BuildVersion();

}  // namespace hvx::keen_frame
