/*
 * Converts a grid-view scene to indented JSON text and back. Writing builds a rapidjson tree with
 * the ToValue overloads, whose memory belongs to the one Document passed down through the calls,
 * and prints it with PrettyJsonText. Reading parses the text into a Document and runs TryFromJson
 * from the scene down to its parts, with Members collecting the fields of each record until the
 * first failure. The two directions spell the member names separately, so a rename has to be made
 * in both.
 */
#include "hvx/keen_frame/grid_view_json.hpp"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include <boost/type_index.hpp>
#include <optional>

#include "hvx/core/errors.hpp"
#include "hvx/core/json.hpp"
#include "json_text.hpp"

namespace hvx::keen_frame::grid_view {
namespace {

using rapidjson::Document;
using rapidjson::Value;

Value Text(const std::string& text, Document& d) {
  // This constructor copies the characters into the document's allocator, so the tree does not
  // need the source string to stay alive.
  return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), d.GetAllocator());
}

Value ToValue(const StreamSource& s, Document& d) {
  Value o(rapidjson::kObjectType);
  o.AddMember("camera_id", Text(s.camera_id, d), d.GetAllocator());
  o.AddMember("stream_id", Text(s.stream_id, d), d.GetAllocator());
  return o;
}

// StringRef keeps only the pointer, so name must outlive the document; the callers here pass
// literals. AddMember moves value into the object. Members are printed in the order they are
// added.
void Add(Value& o, const char* name, Value value, Document& d) { o.AddMember(rapidjson::StringRef(name), value, d.GetAllocator()); }
// Widening to double is exact, so the text shows the value the float really holds: 0.1f is printed
// as 0.10000000149011612.
void Add(Value& o, const char* name, float value, Document& d) { Add(o, name, Value(static_cast<double>(value)), d); }
void Add(Value& o, const char* name, bool value, Document& d) { Add(o, name, Value(value), d); }
void Add(Value& o, const char* name, std::uint64_t value, Document& d) { Add(o, name, Value(value), d); }

// The vector template below must find these overloads where it is defined. Argument-dependent
// lookup at instantiation does not search an unnamed namespace, so an element type missing from
// this list would not compile.
Value ToValue(const Person& p, Document& d);
Value ToValue(const StreamInfo& s, Document& d);
Value ToValue(const SourceCropPerson& p, Document& d);
Value ToValue(const SourceCrop& c, Document& d);
Value ToValue(const SubTile& s, Document& d);
Value ToValue(const TileInfo& t, Document& d);

template <typename T>
Value ToValue(const std::vector<T>& items, Document& d) {
  Value array(rapidjson::kArrayType);
  // An empty list becomes an empty array rather than a missing member, and ReadVector turns it
  // back into an empty vector.
  for (const auto& item : items) array.PushBack(ToValue(item, d), d.GetAllocator());
  return array;
}

Value ToValue(const Person& p, Document& d) {
  Value o(rapidjson::kObjectType);
  Add(o, "id", p.id, d);
  Add(o, "upperbody", hvx::ToJson(p.upperbody, d), d);
  Add(o, "head", hvx::ToJson(p.head, d), d);
  Add(o, "angular_upperbody", hvx::ToJson(p.angular_upperbody, d), d);
  Add(o, "angular_head", hvx::ToJson(p.angular_head, d), d);
  Add(o, "stability", p.stability, d);
  Add(o, "actively_speaking", p.actively_speaking, d);
  return o;
}

Value ToValue(const StreamInfo& s, Document& d) {
  Value o(rapidjson::kObjectType);
  Add(o, "source", ToValue(s.source, d), d);
  Add(o, "timecode", hvx::ToJson(s.timecode, d), d);
  Add(o, "resolution", hvx::ToJson(s.resolution, d), d);
  Add(o, "ptz", hvx::ToJson(s.ptz, d), d);
  Add(o, "persons", ToValue(s.persons, d), d);
  return o;
}

Value ToValue(const SourceCropPerson& p, Document& d) {
  Value o(rapidjson::kObjectType);
  Add(o, "id", p.id, d);
  return o;
}

Value ToValue(const SourceCrop& c, Document& d) {
  Value o(rapidjson::kObjectType);
  Add(o, "stream", ToValue(c.stream, d), d);
  Add(o, "rect", hvx::ToJson(c.rect, d), d);
  Add(o, "visible_persons", ToValue(c.visible_persons, d), d);
  Add(o, "in_sync_with_stream", c.in_sync_with_stream, d);
  return o;
}

Value ToValue(const SubTile& s, Document& d) {
  // The source and destination objects are built in place, as there is no ToValue for them. Their
  // member names must match those the SubtileSource and TileDestination readers ask for.
  Value source(rapidjson::kObjectType);
  Add(source, "primary", ToValue(s.source.primary, d), d);
  Add(source, "alternatives", ToValue(s.source.alternatives, d), d);
  Value destination(rapidjson::kObjectType);
  Add(destination, "normalized_rect", hvx::ToJson(s.destination.normalized_rect, d), d);
  Value o(rapidjson::kObjectType);
  Add(o, "id", s.id, d);
  Add(o, "source", std::move(source), d);
  Add(o, "destination", std::move(destination), d);
  Add(o, "actively_speaking", s.actively_speaking, d);
  return o;
}

Value ToValue(const TileInfo& t, Document& d) {
  Value o(rapidjson::kObjectType);
  Add(o, "id", t.id, d);
  Add(o, "aspect_ratio", t.aspect_ratio, d);
  Add(o, "subtiles", ToValue(t.subtiles, d), d);
  Add(o, "destination_layout", Text(t.destination_layout, d), d);
  return o;
}

}  // namespace
}  // namespace hvx::keen_frame::grid_view

namespace hvx {
namespace {

using namespace keen_frame::grid_view;

template <typename T>
std::string TypeName() {
  return boost::typeindex::type_id<T>().pretty_name();
}

JsonResult<bool> ReadBool(const rapidjson::Value& value) {
  // No conversion is attempted: the number 1 or the string true is an error.
  if (!value.IsBool()) return tl::unexpected(json_details::CannotInterpretAs<bool>());
  return value.GetBool();
}

// Reads the members of one record in order; the first failure is the record's error.
class Members {
 public:
  // Only a reference is kept, so the JSON value must outlive this object. The readers below use it
  // as a temporary within one expression.
  explicit Members(const rapidjson::Value& object) : object_(object) {}

  template <typename T>
  Members& operator()(const char* name, T& field) {
    // After a failure the remaining members are not looked up, so their fields keep the values
    // they had and error_ still tells of the first problem.
    if (error_) return *this;
    auto result = Read<T>(name);
    if (result) {
      field = std::move(*result);
    } else {
      error_ = result.error();
    }
    return *this;
  }

  // Ids are ints widened with their sign, so -1 reads as the largest id.
  Members& Id(const char* name, std::uint64_t& field) {
    int id = 0;
    (*this)(name, id);
    // After an earlier failure the read above did nothing and id is still 0, so field must be left
    // alone.
    if (!error_) field = static_cast<std::uint64_t>(static_cast<std::int64_t>(id));
    return *this;
  }

  template <typename T>
  JsonResult<T> Done(T record) const {
    // The record is a copy made for this call. In a chain, the reads before Done are sequenced
    // ahead of its argument, so the copy holds the filled fields.
    if (error_) return tl::unexpected(*error_);
    return record;
  }

 private:
  template <typename T>
  JsonResult<T> Read(const char* name) const;

  const rapidjson::Value& object_;
  std::optional<std::string> error_;
};

template <typename T>
JsonResult<T> Members::Read(const char* name) const {
  if constexpr (std::is_same_v<T, bool>) {
    // FindMember may be called only on an object, so the kind is checked first. A missing member
    // then gets an error of its own, distinct from that of a wrong type.
    if (!object_.IsObject()) return tl::unexpected(std::string(json_details::NotAnObject));
    auto member = object_.FindMember(name);
    if (member == object_.MemberEnd()) return tl::unexpected(json_details::MissingMember(name));
    return ReadBool(member->value);
  } else {
    return TryFromJson<T>(name, object_);
  }
}

template <typename T>
JsonResult<std::vector<T>> ReadVector(const rapidjson::Value& value) {
  if (!value.IsArray()) return tl::unexpected("Value can't be interpreted as " + TypeName<std::vector<T>>());
  std::vector<T> items;
  items.reserve(value.Size());
  for (const auto& element : value.GetArray()) {
    auto item = TryFromJson<T>(element);
    // One bad element rejects the whole list, and its own message is replaced by one that names
    // the element type.
    if (!item) return tl::unexpected("Can't interpret array item as " + TypeName<T>());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

// An explicit specialization must be declared ahead of the first use that would instantiate the
// general template. Here element types come before their vectors, and parts before the records
// that hold them; keep that order when adding a type.
template <>
JsonResult<StreamSource> TryFromJson<StreamSource>(const rapidjson::Value& value) {
  StreamSource s;
  return Members(value)("camera_id", s.camera_id)("stream_id", s.stream_id).Done(s);
}

template <>
JsonResult<keen_frame::grid_view::Person> TryFromJson<keen_frame::grid_view::Person>(const rapidjson::Value& value) {
  keen_frame::grid_view::Person p;
  // Members of the JSON object that are not named in such a chain are ignored, because nothing
  // looks them up.
  return Members(value)
      .Id("id", p.id)("upperbody", p.upperbody)("head", p.head)("angular_upperbody", p.angular_upperbody)(
          "angular_head", p.angular_head)("stability", p.stability)("actively_speaking", p.actively_speaking)
      .Done(p);
}

template <>
JsonResult<std::vector<keen_frame::grid_view::Person>> TryFromJson<std::vector<keen_frame::grid_view::Person>>(
    const rapidjson::Value& value) {
  // The vector forms let a list be read as a field of a record, as persons is in StreamInfo.
  return ReadVector<keen_frame::grid_view::Person>(value);
}

template <>
JsonResult<StreamInfo> TryFromJson<StreamInfo>(const rapidjson::Value& value) {
  StreamInfo s;
  return Members(value)("source", s.source)("timecode", s.timecode)("resolution", s.resolution)("ptz", s.ptz)(
             "persons", s.persons)
      .Done(s);
}

template <>
JsonResult<std::vector<StreamInfo>> TryFromJson<std::vector<StreamInfo>>(const rapidjson::Value& value) {
  return ReadVector<StreamInfo>(value);
}

template <>
JsonResult<SourceCropPerson> TryFromJson<SourceCropPerson>(const rapidjson::Value& value) {
  SourceCropPerson p;
  return Members(value).Id("id", p.id).Done(p);
}

template <>
JsonResult<std::vector<SourceCropPerson>> TryFromJson<std::vector<SourceCropPerson>>(const rapidjson::Value& value) {
  return ReadVector<SourceCropPerson>(value);
}

template <>
JsonResult<SourceCrop> TryFromJson<SourceCrop>(const rapidjson::Value& value) {
  SourceCrop c;
  return Members(value)("stream", c.stream)("rect", c.rect)("visible_persons", c.visible_persons)(
             "in_sync_with_stream", c.in_sync_with_stream)
      .Done(c);
}

template <>
JsonResult<std::vector<SourceCrop>> TryFromJson<std::vector<SourceCrop>>(const rapidjson::Value& value) {
  return ReadVector<SourceCrop>(value);
}

template <>
JsonResult<SubtileSource> TryFromJson<SubtileSource>(const rapidjson::Value& value) {
  SubtileSource s;
  return Members(value)("primary", s.primary)("alternatives", s.alternatives).Done(s);
}

template <>
JsonResult<keen_frame::grid_view::TileDestination> TryFromJson<keen_frame::grid_view::TileDestination>(
    const rapidjson::Value& value) {
  keen_frame::grid_view::TileDestination t;
  return Members(value)("normalized_rect", t.normalized_rect).Done(t);
}

template <>
JsonResult<keen_frame::grid_view::SubTile> TryFromJson<keen_frame::grid_view::SubTile>(const rapidjson::Value& value) {
  keen_frame::grid_view::SubTile s;
  return Members(value)
      .Id("id", s.id)("source", s.source)("destination", s.destination)("actively_speaking", s.actively_speaking)
      .Done(s);
}

template <>
JsonResult<std::vector<keen_frame::grid_view::SubTile>> TryFromJson<std::vector<keen_frame::grid_view::SubTile>>(
    const rapidjson::Value& value) {
  return ReadVector<keen_frame::grid_view::SubTile>(value);
}

template <>
JsonResult<keen_frame::grid_view::TileInfo> TryFromJson<keen_frame::grid_view::TileInfo>(const rapidjson::Value& value) {
  keen_frame::grid_view::TileInfo t;
  return Members(value)
      .Id("id", t.id)("aspect_ratio", t.aspect_ratio)("subtiles", t.subtiles)("destination_layout", t.destination_layout)
      .Done(t);
}

template <>
JsonResult<std::vector<keen_frame::grid_view::TileInfo>> TryFromJson<std::vector<keen_frame::grid_view::TileInfo>>(
    const rapidjson::Value& value) {
  return ReadVector<keen_frame::grid_view::TileInfo>(value);
}

template <>
JsonResult<keen_frame::grid_view::GridViewScene> TryFromJson<keen_frame::grid_view::GridViewScene>(
    const rapidjson::Value& value) {
  keen_frame::grid_view::GridViewScene s;
  return Members(value)("timecode", s.timecode)("streams", s.streams)("tiles", s.tiles).Done(s);
}

}  // namespace hvx

namespace hvx::keen_frame::grid_view {

// A non-finite aspect_ratio or stability makes the printing throw, and out is then left as it was.
void ToJSON(std::ostringstream& out, const GridViewScene& scene) {
  Document document(rapidjson::kObjectType);
  Add(document, "timecode", hvx::ToJson(scene.timecode, document), document);
  Add(document, "streams", ToValue(scene.streams, document), document);
  Add(document, "tiles", ToValue(scene.tiles, document), document);
  // The text is complete before anything reaches the caller's stream.
  out << PrettyJsonText(document);
}

std::string ToString(const TileInfo& tile) {
  // This document stays empty and serves only as allocator for the tile's tree, so it has to live
  // until the text is made.
  Document document;
  return PrettyJsonText(ToValue(tile, document));
}

GridViewScene FromJson(std::string_view text) {
  // The length is passed along, so text needs no terminating zero and may be a slice of a larger
  // buffer.
  rapidjson::MemoryStream memory(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);  // skips a byte-order mark
  Document document;
  // With the default flags, empty text is a parse error, and so is anything but whitespace after
  // the root value.
  document.ParseStream<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>>(input);
  if (document.HasParseError()) {
    auto code = document.GetParseError();
    // Debian's rapidjson files a raw control character in a string under the escape error; it is
    // one of encoding, which is how later rapidjson and our callers name it.
    const std::size_t at = document.GetErrorOffset();
    // The bounds test must precede text[at], as an error at the end of the input has no byte
    // there. The cast matters where char is signed: a byte such as 0xC3 would be negative and pass
    // as below 0x20.
    if (code == rapidjson::kParseErrorStringEscapeInvalid && at < text.size() && static_cast<unsigned char>(text[at]) < 0x20) {
      code = rapidjson::kParseErrorStringInvalidEncoding;
    }
    throw RuntimeErrorWithStackTrace(rapidjson::GetParseError_En(code));
  }
  auto scene = TryFromJson<GridViewScene>(document);
  // The reason held in the failed result is dropped here, so callers see one fixed message
  // whichever member was at fault.
  if (!scene) throw RuntimeErrorWithStackTrace("Can't parse as GridViewScene");
  return std::move(*scene);
}

}  // namespace hvx::keen_frame::grid_view
