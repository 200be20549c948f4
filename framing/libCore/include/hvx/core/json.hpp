// Reading values out of rapidjson values for the TryFromJson functions of the stack. The
// readers are strict: a float member must be written with a fraction or an exponent, an integer
// member without. They never throw; the error is a text. Header only, so that a library can read
// its types without linking the library of another one.
#pragma once

#include <rapidjson/document.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

#include <boost/core/demangle.hpp>

namespace hvx {

template <typename T>
using JsonResult = tl::expected<T, std::string>;

// Each value type of the stack provides a specialisation.
template <typename T>
JsonResult<T> TryFromJson(const rapidjson::Value& value);

namespace json_details {

template <typename T>
std::string CannotInterpretAs() {
  return "Value can't be interpreted as " + boost::core::demangle(typeid(T).name());
}

inline const char* NotAnObject = "Given JSON is not an object";

inline std::string MissingMember(std::string_view name) {
  return "Given JSON doesn't have '" + std::string(name) + "' member";
}

}  // namespace json_details

// Every double below this magnitude narrows to a finite float (FLT_MAX plus half a float step);
// the bound keeps a float written at FLT_MAX readable, whatever the reader's last digit.
inline constexpr double FloatReadLimit = 3.4028235677973366e38;

template <>
inline JsonResult<float> TryFromJson<float>(const rapidjson::Value& value) {
  if (!value.IsDouble()) return tl::unexpected(json_details::CannotInterpretAs<float>());
  double d = value.GetDouble();
  if (!(d > -FloatReadLimit && d < FloatReadLimit)) {
    return tl::unexpected(json_details::CannotInterpretAs<float>());
  }
  return static_cast<float>(d);
}

template <>
inline JsonResult<int> TryFromJson<int>(const rapidjson::Value& value) {
  if (!value.IsInt()) return tl::unexpected(json_details::CannotInterpretAs<int>());
  return value.GetInt();
}

template <>
inline JsonResult<unsigned long long> TryFromJson<unsigned long long>(const rapidjson::Value& value) {
  if (!value.IsUint64()) return tl::unexpected(json_details::CannotInterpretAs<unsigned long long>());
  return static_cast<unsigned long long>(value.GetUint64());
}

template <>
inline JsonResult<std::string> TryFromJson<std::string>(const rapidjson::Value& value) {
  if (!value.IsString()) return tl::unexpected(json_details::CannotInterpretAs<std::string>());
  return std::string(value.GetString(), value.GetStringLength());
}

// The member of that exact name (the first one) of an object, read as T.
template <typename T>
JsonResult<T> TryFromJson(std::string_view name, const rapidjson::Value& object) {
  if (!object.IsObject()) return tl::unexpected(std::string(json_details::NotAnObject));
  auto member = object.FindMember(rapidjson::Value(rapidjson::StringRef(name.data(), name.size())));
  if (member == object.MemberEnd()) return tl::unexpected(json_details::MissingMember(name));
  return TryFromJson<T>(member->value);
}

}  // namespace hvx
