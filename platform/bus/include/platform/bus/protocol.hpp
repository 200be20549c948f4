// The wire form of the device bus (docs/device-bus.md): one JSON object per line, requests
// numbered by the process, answers carrying the same number, events pushed by the emulator.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hvx::platform::bus {

inline constexpr int protocol_version = 1;
// A line longer than this is refused by both ends.
inline constexpr std::size_t max_line_length = 1 << 20;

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
  static answer failure(std::string text, int code = 0);
};

// Reads an answer message; nullopt when it is not one (no "re" or a bad "status").
std::optional<answer> parse_answer(const nlohmann::json& message);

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

 private:
  std::string m_buffer;
  std::size_t m_open = 0;  // bytes of the line not yet ended
};

}  // namespace hvx::platform::bus
