// Answer messages and line framing of the device bus.
#include "platform/bus/protocol.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

// Lines are read and written with RapidJSON's reader and writer, whose SSE2 scans take the long
// hexadecimal strings of reports and transfers many bytes at a time. Its templates live in a
// namespace of their own here, so that no other user of the library in a program meets these
// instances.
#define RAPIDJSON_NAMESPACE hvx_bus_rapidjson
#define RAPIDJSON_NAMESPACE_BEGIN namespace hvx_bus_rapidjson {
#define RAPIDJSON_NAMESPACE_END }
#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/util/json_scan.h"
#include "common/util/strings.h"
#include "platform/devices/hex.hpp"

namespace hvx::platform::bus {

namespace rj = hvx_bus_rapidjson;

namespace {

// Well-formed UTF-8 (RFC 3629), as the JSON values of a message must be; ASCII, the bulk of every
// line, is passed eight bytes at a time.
bool well_formed_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = util::utf8_sequence_length(text.substr(i), code_point);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Builds the message's JSON value from the reader's events, refusing a nesting deeper than the
// bus allows and text that is no well-formed UTF-8.
class message_builder : public rj::BaseReaderHandler<rj::UTF8<>, message_builder> {
 public:
  bool Null() { return put(nullptr); }
  bool Bool(bool b) { return put(b); }
  bool Int(int i) { return put(static_cast<std::int64_t>(i)); }
  bool Uint(unsigned u) { return put(static_cast<std::uint64_t>(u)); }
  bool Int64(std::int64_t i) { return put(i); }
  bool Uint64(std::uint64_t u) { return put(u); }
  bool Double(double d) { return put(d); }
  bool String(const char* text, rj::SizeType length, bool) {
    std::string_view view(text, length);
    return well_formed_utf8(view) && put(std::string(view));
  }
  bool StartObject() { return open(nlohmann::json::object()); }
  bool Key(const char* text, rj::SizeType length, bool) {
    m_key.assign(text, length);
    return well_formed_utf8(m_key);
  }
  bool EndObject(rj::SizeType) { return close(); }
  bool StartArray() { return open(nlohmann::json::array()); }
  bool EndArray(rj::SizeType) { return close(); }

  bool too_deep() const { return m_too_deep; }
  nlohmann::json take() { return std::move(m_root); }

 private:
  // Where the next value goes. Only the last element of an array is ever open, so the pointers
  // of the open containers stay valid while an array grows.
  nlohmann::json& slot() {
    if (m_open.empty()) return m_root;
    nlohmann::json& container = *m_open.back();
    if (container.is_array()) {
      container.push_back(nullptr);
      return container.back();
    }
    return container[m_key];  // a repeated key keeps its last value, as JSON parsers do
  }
  bool put(nlohmann::json value) {
    slot() = std::move(value);
    return true;
  }
  bool open(nlohmann::json empty) {
    if (static_cast<int>(m_open.size()) >= max_nesting) {
      m_too_deep = true;
      return false;
    }
    nlohmann::json& container = slot();
    container = std::move(empty);
    m_open.push_back(&container);
    return true;
  }
  bool close() {
    m_open.pop_back();
    return true;
  }

  nlohmann::json m_root;
  std::vector<nlohmann::json*> m_open;
  std::string m_key;
  bool m_too_deep = false;
};

template <typename Writer>
bool write_value(Writer& writer, const nlohmann::json& value) {
  using type = nlohmann::json::value_t;
  switch (value.type()) {
    case type::object:
      writer.StartObject();
      for (const auto& [key, member] : value.items()) {
        if (!well_formed_utf8(key) || !writer.Key(key.data(), static_cast<rj::SizeType>(key.size())) ||
            !write_value(writer, member))
          return false;
      }
      return writer.EndObject();
    case type::array:
      writer.StartArray();
      for (const auto& element : value)
        if (!write_value(writer, element)) return false;
      return writer.EndArray();
    case type::string: {
      const auto& text = value.get_ref<const std::string&>();
      return well_formed_utf8(text) && writer.String(text.data(), static_cast<rj::SizeType>(text.size()));
    }
    case type::boolean: return writer.Bool(value.get<bool>());
    case type::number_integer: return writer.Int64(value.get<std::int64_t>());
    case type::number_unsigned: return writer.Uint64(value.get<std::uint64_t>());
    case type::number_float: {
      const double d = value.get<double>();
      return std::isfinite(d) ? writer.Double(d) : writer.Null();  // as JSON has no NaN
    }
    default: return writer.Null();
  }
}

}  // namespace

std::string encode_line(const nlohmann::json& message) {
  // The writer of the default flags is the one whose string scan is SSE2's; the text is checked
  // for UTF-8 here instead (write_value refuses a string that is none).
  rj::StringBuffer buffer;
  rj::Writer<rj::StringBuffer> writer(buffer);
  if (write_value(writer, message)) return std::string(buffer.GetString(), buffer.GetSize());
  // Text that is no UTF-8: the library's own writer puts U+FFFD in its place.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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

// What a line's copy carries past its text for the reader's block loads.
constexpr std::size_t simd_padding = 16;

std::optional<nlohmann::json> decode_line(std::string_view line, std::string& error) {
  // The reader scans a text ended by a zero byte; a zero byte inside the line makes it no JSON.
  bool readable = line.find('\0') == std::string_view::npos;
  message_builder builder;
  if (readable) {
    // The SSE2 scans load whole aligned blocks of 16 bytes, up to 15 past the zero byte that ends
    // the text: the copy carries them as zero bytes of its own, in the one allocation it needs.
    std::string text;
    text.reserve(line.size() + simd_padding);
    text.append(line).append(simd_padding, '\0');
    constexpr unsigned flags = rj::kParseFullPrecisionFlag;
    std::string_view body = text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);  // a byte-order mark, as JSON allows
    rj::StringStream stream(body.data());
    rj::Reader reader;
    readable = !reader.Parse<flags>(stream, builder).IsError();
  }
  if (builder.too_deep() || (!readable && util::json_nests_deeper_than(line, max_nesting))) {
    error = "nested deeper than " + std::to_string(max_nesting) + " levels";
    return std::nullopt;
  }
  nlohmann::json message = readable ? builder.take() : nlohmann::json();
  if (!message.is_object()) {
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

std::optional<answer> parse_answer(nlohmann::json&& message) {
  // The data (a read's bytes, as text) move into the answer instead of being copied.
  nlohmann::json data;
  if (message.is_object()) {
    auto it = message.find("data");
    if (it != message.end() && it->is_object()) data = std::exchange(*it, nlohmann::json::object());
  }
  auto a = parse_answer(static_cast<const nlohmann::json&>(message));
  if (a && a->ok() && data.is_object()) a->data = std::move(data);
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
  std::string_view rest = bytes;
  for (auto newline = rest.find('\n'); newline != std::string_view::npos; newline = rest.find('\n')) {
    if (m_open + newline > max_line_length) return false;
    m_open = 0;
    rest.remove_prefix(newline + 1);
  }
  m_open += rest.size();
  if (m_open > max_line_length) return false;
  // What was handed out goes before the buffer grows, not after each line.
  if (m_start > 0) {
    m_buffer.erase(0, m_start);
    m_searched -= m_start;
    m_start = 0;
  }
  m_buffer.append(bytes);
  return true;
}

std::optional<std::string> line_splitter::next() {
  // A line that comes in small pieces is searched once: from its start after every piece, a
  // line of 1 MiB fed a byte at a time took seconds.
  const std::size_t from = std::max(m_start, m_searched);
  auto newline = m_buffer.find('\n', from);
  m_bytes_searched += (newline == std::string::npos ? m_buffer.size() : newline + 1) - from;
  if (newline == std::string::npos) {
    m_searched = m_buffer.size();
    return std::nullopt;
  }
  std::string line = m_buffer.substr(m_start, newline - m_start);
  m_start = m_searched = newline + 1;
  if (m_start == m_buffer.size()) {
    m_buffer.clear();
    m_start = m_searched = 0;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace hvx::platform::bus
