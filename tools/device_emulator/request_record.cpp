// See request_record.hpp.
#include "request_record.hpp"

namespace hvx::emulator {

void request_record::add(std::string op, std::string line) {
  // A line built by appending holds up to twice its text: it is kept at its own size, so that
  // what the bound counts is what the record holds.
  line.shrink_to_fit();
  m_bytes += line.size() + entry_overhead;
  m_entries.push_back({std::move(op), std::move(line)});
  while (!m_entries.empty() && (m_entries.size() > m_max_entries || m_bytes > m_max_bytes)) {
    m_bytes -= m_entries.front().line.size() + entry_overhead;
    m_entries.pop_front();
    ++m_dropped;
  }
}

nlohmann::json request_record::entries(std::string_view op) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : m_entries) {
    if (!op.empty() && e.op != op) continue;
    // Lines the emulator wrote itself: they read back as the values they were made of.
    list.push_back(nlohmann::json::parse(e.line, nullptr, false));
  }
  return list;
}

std::string request_record::answer(std::string_view op) const {
  std::string text = "{\"dropped\":" + std::to_string(m_dropped) + ",\"ok\":true,\"requests\":[";
  bool first = true;
  for (const auto& e : m_entries) {
    if (!op.empty() && e.op != op) continue;
    if (!first) text += ',';
    text += e.line;
    first = false;
  }
  text += "]}";
  return text;
}

void request_record::clear() {
  m_entries.clear();
  m_bytes = 0;
  m_dropped = 0;
}

}  // namespace hvx::emulator
