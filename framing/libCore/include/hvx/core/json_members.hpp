// Building and reading the JSON objects of records member by member, in a fixed order: the
// first member that cannot be read ends the read with its error.
#pragma once

#include <rapidjson/document.h>

#include <string_view>
#include <utility>

#include "hvx/core/json.hpp"

namespace hvx::json_members {

// Adds "name": value with a static name; floats are widened to double.
template <typename T>
void Add(rapidjson::Value& object, const char* name, const T& value, rapidjson::Document& document) {
  if constexpr (std::is_same_v<T, float>) {
    object.AddMember(rapidjson::StringRef(name), rapidjson::Value(static_cast<double>(value)), document.GetAllocator());
  } else if constexpr (std::is_arithmetic_v<T>) {
    object.AddMember(rapidjson::StringRef(name), rapidjson::Value(value), document.GetAllocator());
  } else {
    object.AddMember(rapidjson::StringRef(name), ToJson(value, document), document.GetAllocator());
  }
}

// Reads each (name, field) in turn into the record; the first error is returned.
template <typename Record, typename... Fields>
JsonResult<Record> Read(const rapidjson::Value& value, Record record, Fields... fields) {
  if (!value.IsObject()) return tl::unexpected(std::string(json_details::NotAnObject));
  std::string error;
  auto read_one = [&](auto field) {
    if (!error.empty()) return;
    using FieldType = std::remove_reference_t<decltype(record.*(field.second))>;
    auto result = TryFromJson<FieldType>(field.first, value);
    if (!result) {
      error = result.error();
      return;
    }
    record.*(field.second) = *result;
  };
  (read_one(fields), ...);
  if (!error.empty()) return tl::unexpected(error);
  return record;
}

template <typename Record, typename FieldType>
std::pair<std::string_view, FieldType Record::*> Member(std::string_view name, FieldType Record::*field) {
  return {name, field};
}

}  // namespace hvx::json_members
