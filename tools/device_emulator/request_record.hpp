// The requests the emulator received, oldest first, for the control command "requests": each
// kept as the text of its record line. The record is bounded, so that a long transfer cannot
// grow it without end: past `max_entries` requests or `max_bytes` of memory (their text and
// what keeping each one costs) the oldest go, and the record counts them.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hvx::emulator {

class request_record {
 public:
  static constexpr std::size_t default_entries = 4000000;
  static constexpr std::size_t default_bytes = std::size_t{256} << 20;
  // What an entry costs beside its text: its place in the deque (two strings) and the heap
  // block of its line.
  static constexpr std::size_t entry_overhead = 96;

  explicit request_record(std::size_t max_entries = default_entries, std::size_t max_bytes = default_bytes)
      : m_max_entries(max_entries), m_max_bytes(max_bytes) {}

  // One request: its op ("" for a line that was no request) and its record line.
  void add(std::string op, std::string line);
  // The kept entries, of one op or (empty op) of all, as their JSON values.
  nlohmann::json entries(std::string_view op) const;
  // The control command's answer, {"dropped": N, "ok": true, "requests": [the entries]}, as JSON
  // text made of the kept lines themselves.
  std::string answer(std::string_view op) const;
  // How many entries went to keep the bound since the last clear.
  std::size_t dropped() const { return m_dropped; }
  void clear();

 private:
  struct entry {
    std::string op;
    std::string line;
  };
  const std::size_t m_max_entries;
  const std::size_t m_max_bytes;
  std::deque<entry> m_entries;
  std::size_t m_bytes = 0;
  std::size_t m_dropped = 0;
};

}  // namespace hvx::emulator
