// See xpc.h: the dictionary of one message.
#include "platform/xpc/xpc.h"

#include "common/util/json_scan.h"

namespace hvx::platform::xpc {

dictionary::dictionary() : value_(nlohmann::json::object()) {}

void dictionary::set_string(std::string_view key, std::string value) { value_[std::string(key)] = std::move(value); }
void dictionary::set_int64(std::string_view key, std::int64_t value) { value_[std::string(key)] = value; }
void dictionary::set_bool(std::string_view key, bool value) { value_[std::string(key)] = value; }
void dictionary::set_dictionary(std::string_view key, const dictionary& value) {
  value_[std::string(key)] = value.value_;
}

std::optional<std::string> dictionary::get_string(std::string_view key) const {
  auto found = value_.find(std::string(key));
  if (found == value_.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> dictionary::get_int64(std::string_view key) const {
  auto found = value_.find(std::string(key));
  if (found == value_.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

std::optional<bool> dictionary::get_bool(std::string_view key) const {
  auto found = value_.find(std::string(key));
  if (found == value_.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<dictionary> dictionary::get_dictionary(std::string_view key) const {
  auto found = value_.find(std::string(key));
  if (found == value_.end() || !found->is_object()) return std::nullopt;
  dictionary nested;
  nested.value_ = *found;
  return nested;
}

std::string dictionary::serialize() const {
  // Invalid UTF-8 in a string is written replaced rather than thrown on.
  return value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<dictionary> dictionary::parse(std::string_view text) {
  // Values are copied and written out recursively: a packet from any local
  // process may not nest deep enough to exhaust the stack.
  if (util::json_nests_deeper_than(text, max_nesting)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  dictionary result;
  result.value_ = std::move(value);
  return result;
}

}  // namespace hvx::platform::xpc
