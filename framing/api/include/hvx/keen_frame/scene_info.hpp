// The first description of what the auto-framing service sees and how it would lay it out: the
// scene (persons with their boxes in the viewfinder and main streams) and the grid view of tiles
// and subtiles cut from those streams. Plain values; every rectangle is in the pixels of its
// stream, or in unit coordinates once normalised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hvx/camera/camera_types.hpp"
#include "hvx/core/export.hpp"
#include "hvx/core/timecode.hpp"
#include "hvx/cv/geometry.hpp"

namespace hvx::keen_frame {

struct DetectedPersonInfo {
  std::uint64_t id = 0;
  Rect2f vf_upperbody;
  Rect2f vf_upperbody_regularized;
  std::optional<Rect2f> vf_head;
  std::optional<Rect2f> mainstream_upperbody;
  std::optional<Rect2f> mainstream_head;
  AngularQuadrilateral mainstream_angular_upperbody;
  std::optional<AngularQuadrilateral> mainstream_angular_head;
  float stability = 0;
  std::optional<float> distance;
  bool is_speaker = false;
  RectSideCoefs isolation_scores;
  bool visible_in_current_mainstream_fov = false;
  bool is_in_keenframe_zone = false;
  float importance_rate = 0;
};

struct SceneInfo {
  // What is known of one stream: the coordinate space of its rectangles and the camera position.
  struct RoiInfo {
    Size resolution;
    PTZ ptz;
  };

  Timecode timecode;
  std::vector<DetectedPersonInfo> persons;
  RoiInfo vf;
  RoiInfo mainstream;
};

namespace grid_tile {

enum class StreamSource : std::int32_t {
  Mainstream = 0,
  Viewfinder = 1,
};

enum class SubtilesDestinationLayout : std::int32_t {
  Single = 0,
  Half_Half = 1,
  TwoThrird_Third = 2,
  Third_TwoThirds = 3,
  Third_Third_Third = 4,
  Quarter_Quarter_Quarter_Quarter = 5,
  Half_Quarter_Quarter = 6,
  Quarter_Half_Quarter = 7,
  Quarter_Quarter_Half = 8,
  ThreeFourths_Quarter = 9,
  Quarter_ThreeFourths = 10,
};

struct Person {
  std::uint64_t id = 0;
};

struct SourceCrop {
  StreamSource stream = StreamSource::Mainstream;
  Rect2f rect;
  std::vector<Person> visible_persons;
};

struct TileDestination {
  Rect2f normalized_rect;
};

struct SubTile {
  std::uint64_t id = 0;
  SourceCrop source;
  TileDestination destination;
  bool actively_speaking = false;
};

struct TileInfo {
  std::uint64_t id = 0;
  float aspect_ratio = 0;
  std::vector<SubTile> subtiles;
  SubtilesDestinationLayout destination_layout = SubtilesDestinationLayout::Single;
};

// "Mainstream", "Viewfinder", else "StreamSource(<n>)".
HVX_API std::string ToString(StreamSource value);
// The layout's name, else "grid_tile::SubtilesDestinationLayout(<n>)".
HVX_API std::string ToString(SubtilesDestinationLayout value);
// "TileInfo: (ID:7, Subtiles: [...])", each subtile with its visible persons and both rectangles.
HVX_API std::string ToString(const TileInfo& value);

}  // namespace grid_tile

struct GridViewScene {
  SceneInfo scene;
  std::vector<grid_tile::TileInfo> tiles;
  bool vf_tiles_in_sync_with_vf = false;
  bool mainstream_tiles_in_sync_with_mainstream = false;
};

}  // namespace hvx::keen_frame
