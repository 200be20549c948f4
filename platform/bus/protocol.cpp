// Answer messages and line framing of the device bus.
#include "platform/bus/protocol.hpp"

#include "common/util/json_scan.h"
#include "platform/devices/hex.hpp"

namespace hvx::platform::bus {

answer answer::failure(std::string text, int code) {
  answer a;
  a.status = kind::error;
  a.error = std::move(text);
  a.code = code;
  return a;
}

std::string answer::reason(std::string_view fallback) const {
  if (status == kind::stall) return std::string(status_stall);
  return error.empty() ? std::string(fallback) : error;
}

std::optional<long long> int_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::vector<std::uint8_t>> bytes_member(const nlohmann::json& object, const char* key) {
  auto text = text_member(object, key);
  if (!text) return std::nullopt;
  return from_hex(*text);
}

std::optional<nlohmann::json> decode_line(std::string_view line, std::string& error) {
  if (util::json_nests_deeper_than(line, max_nesting)) {
    error = "nested deeper than " + std::to_string(max_nesting) + " levels";
    return std::nullopt;
  }
  nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  return message;
}

std::optional<bus_device> parse_device(const nlohmann::json& description) {
  if (!description.is_object()) return std::nullopt;
  auto id = description.find("id");
  auto kind = description.find("kind");
  if (id == description.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  if (kind == description.end() || !kind->is_string()) return std::nullopt;
  bus_device device;
  device.id = id->get<std::string>();
  device.kind = kind->get<std::string>();
  device.description = description;
  device.node.id = next_node_id();
  auto path = description.find("path");
  device.node.path = path != description.end() && path->is_string() ? path->get<std::string>() : "bus:" + device.kind + "/" + device.id;
  auto properties = description.find("properties");
  if (properties != description.end()) {
    if (!properties->is_object()) return std::nullopt;
    device.node.properties = *properties;
  }
  auto ancestors = description.find("ancestors");
  if (ancestors != description.end()) {
    if (!ancestors->is_array()) return std::nullopt;
    for (const auto& a : *ancestors) {
      if (!a.is_object()) return std::nullopt;
      device.node.ancestors.push_back(a);
    }
  }
  return device;
}


std::optional<answer> parse_answer(const nlohmann::json& message) {
  if (!message.is_object() || !message.contains("re")) return std::nullopt;
  auto status = message.find("status");
  if (status == message.end() || !status->is_string()) return std::nullopt;
  answer a;
  const std::string& text = status->get_ref<const std::string&>();
  if (text == status_ok) {
    a.status = answer::kind::ok;
    auto data = message.find("data");
    if (data != message.end() && data->is_object()) a.data = *data;
  } else if (text == status_stall) {
    a.status = answer::kind::stall;
  } else if (text == status_error) {
    a.status = answer::kind::error;
    auto error = message.find("error");
    if (error != message.end() && error->is_string()) a.error = error->get<std::string>();
    auto code = message.find("code");
    if (code != message.end() && code->is_number_integer()) a.code = code->get<int>();
  } else {
    return std::nullopt;
  }
  return a;
}

nlohmann::json make_ok(const nlohmann::json& re, nlohmann::json data) {
  return {{"re", re}, {"status", status_ok}, {"data", std::move(data)}};
}

nlohmann::json make_stall(const nlohmann::json& re) { return {{"re", re}, {"status", status_stall}}; }

nlohmann::json make_error(const nlohmann::json& re, std::string_view text, int code) {
  nlohmann::json message{{"re", re}, {"status", status_error}, {"error", text}};
  if (code != 0) message["code"] = code;
  return message;
}

bool line_splitter::feed(std::string_view bytes) {
  // Every line is measured as it grows, also one that ends within these bytes.
  for (auto newline = bytes.find('\n'); newline != std::string_view::npos; newline = bytes.find('\n')) {
    if (m_open + newline > max_line_length) return false;
    m_open = 0;
    m_buffer.append(bytes.substr(0, newline + 1));
    bytes.remove_prefix(newline + 1);
  }
  m_open += bytes.size();
  if (m_open > max_line_length) return false;
  m_buffer.append(bytes);
  return true;
}

std::optional<std::string> line_splitter::next() {
  auto newline = m_buffer.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = m_buffer.substr(0, newline);
  m_buffer.erase(0, newline + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace hvx::platform::bus
