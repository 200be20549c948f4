// The target id grammar and the receivers' identities.
#include "fwupdaters/vexo/target.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace hvx::vexo_updater {

namespace {

// Hexadecimal from the start of the field up to its first non-hex character; false without
// any hex digit.
bool read_hex(const std::string& field, std::uint16_t& value) {
  std::uint32_t number = 0;
  std::size_t digits = 0;
  for (char c : field) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    number = number * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                          ? c - '0'
                                                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    ++digits;
  }
  if (digits == 0) return false;
  value = static_cast<std::uint16_t>(number);
  return true;
}

// Nine characters "HHHH_HHHH" at `at`: the two numbers.
bool is_id_pair(const std::string& text, std::size_t at) { return text.size() >= at + 9 && text[at + 4] == '_'; }

bool read_id_pair(const std::string& text, std::size_t at, std::uint16_t& first, std::uint16_t& second) {
  return read_hex(text.substr(at, 4), first) && read_hex(text.substr(at + 5, 4), second);
}

}  // namespace

bool parse_target_id(std::string text, target_id& target) {
  target_id parsed;
  if (text.size() < 9) return false;
  const std::size_t n = text.size();
  if (text[n - 2] == ':' || text[n - 2] == '_') {
    const char digit = text[n - 1];
    if (!std::isdigit(static_cast<unsigned char>(digit))) return false;
    parsed.device_index = static_cast<std::uint8_t>(digit - '0' + 1);
    text.resize(n - 2);
  }
  if (text.size() >= 9 && is_id_pair(text, 0)) {
    if (!read_id_pair(text, 0, parsed.vid, parsed.pid)) return false;
    text.erase(0, 9);
  }
  if (text.size() >= 9 && is_id_pair(text, text.size() - 9)) {
    if (!read_id_pair(text, text.size() - 9, parsed.paired_vid, parsed.paired_model_id)) return false;
    text.resize(text.size() - 9);
  }
  const auto last = text.find_last_not_of('_');
  text = last == std::string::npos ? std::string() : text.substr(0, last + 1);
  text.erase(0, text.find_first_not_of('_') == std::string::npos ? text.size() : text.find_first_not_of('_'));
  parsed.identifier = text;
  target = parsed;
  return true;
}

const std::map<std::uint16_t, std::uint16_t>& receiver_dfu_pid_table() {
  // Zintra, the dock's receiver, Plexor.
  static const std::map<std::uint16_t, std::uint16_t> table{{0xA301, 0xA311}, {0xA321, 0xA322}, {0xA401, 0xA411}};
  return table;
}

}  // namespace hvx::vexo_updater

namespace util {

namespace {
std::atomic<bool> ventura_for_testing{false};
}

bool is_dongle_identifier(std::uint16_t, std::uint16_t, std::string identifier) {
  std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return identifier.find("USB RECEIVER") != std::string::npos;
}

bool is_macos_13_0_or_greater() { return ventura_for_testing.load(); }

void set_macos_13_0_or_greater_for_testing(bool value) { ventura_for_testing = value; }

std::string get_path_for_usage_page(const std::string& path, int, int) { return path; }

}  // namespace util
