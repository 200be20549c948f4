#include "hvx/keen_frame/scene_info_json.hpp"

#include <cstdint>

#include "hvx/core/json_members.hpp"
#include "json_text.hpp"

namespace hvx::keen_frame {
namespace {

using json_members::Add;
using rapidjson::Document;
using rapidjson::Value;

template <typename T>
void AddOptional(Value& object, const char* name, const std::optional<T>& value, Document& document) {
  if (value) Add(object, name, *value, document);
}

Value Array(Document& document, const auto& items, auto&& write) {
  Value array(rapidjson::kArrayType);
  for (const auto& item : items) array.PushBack(write(item), document.GetAllocator());
  return array;
}

Value SubtileJson(const grid_tile::SubTile& subtile, Document& d) {
  Value source(rapidjson::kObjectType);
  Add(source, "stream", static_cast<std::int32_t>(subtile.source.stream), d);
  Add(source, "rect", subtile.source.rect, d);
  source.AddMember("visible_persons",
                   Array(d, subtile.source.visible_persons, [](const grid_tile::Person& p) { return Value(p.id); }),
                   d.GetAllocator());
  Value destination(rapidjson::kObjectType);
  Add(destination, "normalized_rect", subtile.destination.normalized_rect, d);
  Value object(rapidjson::kObjectType);
  Add(object, "id", subtile.id, d);
  object.AddMember("source", source, d.GetAllocator());
  object.AddMember("destination", destination, d.GetAllocator());
  Add(object, "actively_speaking", subtile.actively_speaking, d);
  return object;
}

Value TileJson(const grid_tile::TileInfo& tile, Document& d) {
  Value object(rapidjson::kObjectType);
  Add(object, "id", tile.id, d);
  Add(object, "aspect_ratio", tile.aspect_ratio, d);
  object.AddMember("subtiles", Array(d, tile.subtiles, [&](const grid_tile::SubTile& s) { return SubtileJson(s, d); }),
                   d.GetAllocator());
  Add(object, "destination_layout", static_cast<std::int32_t>(tile.destination_layout), d);
  return object;
}

Value StreamJson(const SceneInfo::RoiInfo& stream, Document& d) {
  Value object(rapidjson::kObjectType);
  Add(object, "resolution", stream.resolution, d);
  Add(object, "ptz", stream.ptz, d);
  return object;
}

Value PersonJson(const DetectedPersonInfo& p, Document& d) {
  Value object(rapidjson::kObjectType);
  Add(object, "id", p.id, d);
  Add(object, "vf_upperbody", p.vf_upperbody, d);
  Add(object, "vf_upperbody_regularized", p.vf_upperbody_regularized, d);
  AddOptional(object, "vf_head", p.vf_head, d);
  AddOptional(object, "mainstream_upperbody", p.mainstream_upperbody, d);
  AddOptional(object, "mainstream_head", p.mainstream_head, d);
  Add(object, "mainstream_angular_upperbody", p.mainstream_angular_upperbody, d);
  AddOptional(object, "mainstream_angular_head", p.mainstream_angular_head, d);
  Add(object, "stability", p.stability, d);
  AddOptional(object, "distance", p.distance, d);
  Add(object, "is_speaker", p.is_speaker, d);
  Add(object, "isolation_scores", p.isolation_scores, d);
  Add(object, "visible_in_current_mainstream_fov", p.visible_in_current_mainstream_fov, d);
  Add(object, "is_in_keenframe_zone", p.is_in_keenframe_zone, d);
  Add(object, "importance_rate", p.importance_rate, d);
  return object;
}

Value SceneJson(const SceneInfo& scene, Document& d) {
  Value object(rapidjson::kObjectType);
  // Signed, truncated toward zero: a count past the int64 range reads as a time before the epoch.
  Add(object, "timecode_ms", static_cast<std::int64_t>(scene.timecode.count) / 1000000, d);
  object.AddMember("vf", StreamJson(scene.vf, d), d.GetAllocator());
  object.AddMember("mainstream", StreamJson(scene.mainstream, d), d.GetAllocator());
  object.AddMember("persons", Array(d, scene.persons, [&](const DetectedPersonInfo& p) { return PersonJson(p, d); }),
                   d.GetAllocator());
  return object;
}

}  // namespace

void ToJSON(std::ostringstream& out, const GridViewScene& view) {
  Document document(rapidjson::kObjectType);
  Add(document, "vf_tiles_in_sync_with_vf", view.vf_tiles_in_sync_with_vf, document);
  Add(document, "mainstream_tiles_in_sync_with_mainstream", view.mainstream_tiles_in_sync_with_mainstream, document);
  document.AddMember("tiles", Array(document, view.tiles, [&](const grid_tile::TileInfo& t) { return TileJson(t, document); }),
                     document.GetAllocator());
  document.AddMember("scene", SceneJson(view.scene, document), document.GetAllocator());
  // The text is complete before anything reaches the caller's stream.
  out << PrettyJsonText(document);
}

}  // namespace hvx::keen_frame
