// The wire form of the device bus (docs/device-bus.md): one JSON object per line, requests
// numbered by the process, answers carrying the same number, events pushed by the emulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devices/device_node.hpp"

namespace hvx::platform::bus {

inline constexpr int protocol_version = 1;
// A line longer than this is refused by both ends.
inline constexpr std::size_t max_line_length = 1 << 20;
// Arrays and objects of a message nest no deeper than this (a device announcement inside
// the hello event takes six levels); a deeper line is refused before it is parsed, since
// the JSON values it would make are copied and written out recursively.
inline constexpr int max_nesting = 32;

// Answer status texts.
inline constexpr std::string_view status_ok = "ok";
inline constexpr std::string_view status_stall = "stall";
inline constexpr std::string_view status_error = "error";

// The answer to one request.
struct answer {
  enum class kind { ok, stall, error };
  kind status = kind::error;
  nlohmann::json data = nlohmann::json::object();  // "data" of an ok answer
  std::string error;                               // "error" of an error answer
  int code = 0;                                    // "code" of an error answer, 0 when absent

  bool ok() const { return status == kind::ok; }
  // Why it failed: "stall" for a stall, else its error text, or `fallback` when it has none.
  std::string reason(std::string_view fallback = {}) const;
  static answer failure(std::string text, int code = 0);
};

// Members of a message from the other end, read without trusting their types: nullopt when
// the member is absent, of another type, or (bytes) not hexadecimal text. Never throws.
std::optional<long long> int_member(const nlohmann::json& object, const char* key);
std::optional<std::string> text_member(const nlohmann::json& object, const char* key);
std::optional<std::vector<std::uint8_t>> bytes_member(const nlohmann::json& object, const char* key);

// One emulated device as announced.
struct bus_device {
  std::string id;
  std::string kind;  // "usb", "hid", "bluetooth", "ble" or "audio"
  device_node node;  // node.id is given by this process at arrival
  nlohmann::json description;  // the whole announcement, for kind-specific members
};

// One line from the other end as a message: nullopt, with the reason in `error`, for a line
// that nests deeper than max_nesting, is no JSON (text in it that is no UTF-8 included) or is
// no object. Never throws.
std::optional<nlohmann::json> decode_line(std::string_view line, std::string& error);
// A message as the JSON text of one line, without its line feed: object members in the order
// the value keeps them, text that is no UTF-8 replaced by U+FFFD. Never throws.
std::string encode_line(const nlohmann::json& message);

// Reads a device announcement; nullopt when it lacks an "id" or a "kind" text or has members
// of the wrong type. The node gets a fresh id.
std::optional<bus_device> parse_device(const nlohmann::json& description);

// Reads an answer message; nullopt when it is not one (no "re" or a bad "status"). The form
// that takes the message moves its "data" out.
std::optional<answer> parse_answer(const nlohmann::json& message);
std::optional<answer> parse_answer(nlohmann::json&& message);

// Builds answer messages (emulator side).
nlohmann::json make_ok(const nlohmann::json& re, nlohmann::json data = nlohmann::json::object());
nlohmann::json make_stall(const nlohmann::json& re);
nlohmann::json make_error(const nlohmann::json& re, std::string_view text, int code = 0);

// Cuts a byte stream into lines; refuses a line longer than max_line_length.
class line_splitter {
 public:
  // Appends received bytes; false when a line grew past the limit (the stream is unusable).
  bool feed(std::string_view bytes);
  // The next complete line without its line feed, or nullopt.
  std::optional<std::string> next();
  // Bytes looked at for a line end so far: what a stream costs the splitter.
  std::size_t bytes_searched() const { return m_bytes_searched; }

 private:
  std::string m_buffer;
  std::size_t m_start = 0;     // the first byte of m_buffer not handed out yet
  std::size_t m_searched = 0;  // m_buffer holds no line end from m_start up to here
  std::size_t m_open = 0;      // bytes of the line not yet ended
  std::size_t m_bytes_searched = 0;
};

}  // namespace hvx::platform::bus
