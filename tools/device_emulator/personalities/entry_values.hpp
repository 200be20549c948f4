// Reading the members of a personality's scenario entry and control commands: each refuses a
// member of the wrong type with a std::runtime_error that names it, which the emulator reports.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devices/hex.hpp"

namespace hvx::emulator::entry_values {

inline std::vector<std::uint8_t> hex_of(const nlohmann::json& value, const char* what) {
  if (!value.is_string()) throw std::runtime_error(std::string("\"") + what + "\" must be hexadecimal bytes");
  auto parsed = platform::from_hex(value.get<std::string>());
  if (!parsed) throw std::runtime_error(std::string("\"") + what + "\" must be hexadecimal bytes");
  return *parsed;
}

inline int int_of(const nlohmann::json& object, const char* key, int fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" must be an integer");
  return it->get<int>();
}

inline bool bool_of(const nlohmann::json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" must be true or false");
  return it->get<bool>();
}

// An empty object when the member is absent.
inline const nlohmann::json& object_of(const nlohmann::json& object, const char* key) {
  static const nlohmann::json empty = nlohmann::json::object();
  auto it = object.find(key);
  if (it == object.end()) return empty;
  if (!it->is_object()) throw std::runtime_error(std::string("\"") + key + "\" must be an object");
  return *it;
}

}  // namespace hvx::emulator::entry_values
