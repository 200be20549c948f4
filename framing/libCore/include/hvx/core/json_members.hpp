// The JSON objects of plain records, described once as an ordered list of (member name, field)
// pairs from which both the writing and the reading follow: members are written in that order,
// and read in that order with the first member that cannot be read ending the read with its
// error. Floats are written widened to double; nested records through their own ToJson and
// TryFromJson.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "hvx/core/json.hpp"

namespace hvx::json_members {

template <typename Record, typename Field>
struct Member {
  const char* name;
  Field Record::*field;
};

template <typename Record, typename Field>
constexpr Member<Record, Field> Of(const char* name, Field Record::*field) {
  return {name, field};
}

// Adds "name": value; the name is a static text and is not copied.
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

template <typename Record, typename... Fields>
rapidjson::Value Write(const Record& record, rapidjson::Document& document, const std::tuple<Fields...>& members) {
  rapidjson::Value object(rapidjson::kObjectType);
  std::apply([&](const auto&... m) { (Add(object, m.name, record.*(m.field), document), ...); }, members);
  return object;
}

template <typename Record, typename... Fields>
JsonResult<Record> Read(const rapidjson::Value& value, const std::tuple<Fields...>& members) {
  if (!value.IsObject()) return tl::unexpected(std::string(json_details::NotAnObject));
  Record record{};
  std::string error;
  auto read_one = [&](const auto& m) {
    if (!error.empty()) return;
    using FieldType = std::remove_cvref_t<decltype(record.*(m.field))>;
    auto result = TryFromJson<FieldType>(m.name, value);
    if (result) {
      record.*(m.field) = *result;
    } else {
      error = result.error();
    }
  };
  std::apply([&](const auto&... m) { (read_one(m), ...); }, members);
  if (!error.empty()) return tl::unexpected(error);
  return record;
}

}  // namespace hvx::json_members
