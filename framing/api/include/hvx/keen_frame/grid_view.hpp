// The grid-view scene: the camera streams the service watches, the persons it tracks in each, and
// the grid of tiles whose subtiles show crops of those streams. Plain values; boxes and crops are
// in the coordinates of their stream's resolution (1 by 1 once normalised). Lookups take the
// first match in vector order; nothing rejects repeated keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hvx/camera/camera_types.hpp"
#include "hvx/core/export.hpp"
#include "hvx/core/timecode.hpp"
#include "hvx/cv/geometry.hpp"

namespace hvx::keen_frame::grid_view {

struct StreamSource {
  std::string camera_id;
  std::string stream_id;
};

struct Person {
  std::uint64_t id = 0;
  Rect2f upperbody;
  Rect2f head;
  AngularQuadrilateral angular_upperbody;
  AngularQuadrilateral angular_head;
  float stability = 0;
  bool actively_speaking = false;
};

struct StreamInfo {
  StreamSource source;
  Timecode timecode;
  Size resolution;
  PTZ ptz;
  std::vector<Person> persons;

  // The first person with that id; throws hvx::RuntimeErrorWithStackTrace when there is none.
  HVX_API const Person& person(unsigned long id) const;
  // The same, or null.
  HVX_API const Person* try_person(unsigned long id) const;
};

struct SourceCropPerson {
  std::uint64_t id = 0;
};

struct SourceCrop {
  StreamSource stream;
  Rect2f rect;
  // The order counts for the change questions.
  std::vector<SourceCropPerson> visible_persons;
  bool in_sync_with_stream = true;
};

struct SubtileSource {
  SourceCrop primary;
  // Told apart by their stream.
  std::vector<SourceCrop> alternatives;
};

struct TileDestination {
  Rect2f normalized_rect;
};

struct SubTile {
  std::uint64_t id = 0;
  SubtileSource source;
  TileDestination destination;
  bool actively_speaking = false;
};

struct TileInfo {
  std::uint64_t id = 0;
  float aspect_ratio = 0;
  std::vector<SubTile> subtiles;
  std::string destination_layout = "N/A";
};

struct GridViewScene {
  Timecode timecode;
  std::vector<StreamInfo> streams;
  std::vector<TileInfo> tiles;
};

// "(main at cam1)", or "(main)" without a camera.
HVX_API std::string ToString(const StreamSource& value);

}  // namespace hvx::keen_frame::grid_view
