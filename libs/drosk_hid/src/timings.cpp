// Reading the timing overrides.
#include "timings.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace hvx::drosk {

timings timings::parse(const std::string& text, std::vector<std::string>& ignored) {
  timings t;
  const std::pair<std::string_view, ms timings::*> names[] = {
      {"hid_wait", &timings::hid_wait},         {"poll", &timings::poll},
      {"ack_wait", &timings::transport_ack_wait}, {"handshake_push", &timings::handshake_push},
      {"session_ack_wait", &timings::session_ack_wait}, {"mailbox_push", &timings::mailbox_push},
      {"ready_pause", &timings::ready_pause}};
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (item.empty()) continue;
    std::size_t equals = item.find('=');
    bool used = false;
    if (equals != std::string_view::npos) {
      std::string_view name = item.substr(0, equals);
      std::string_view value = item.substr(equals + 1);
      long long number = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (error == std::errc() && end == value.data() + value.size() && number >= 0 && number <= 3'600'000) {
        for (const auto& [known, member] : names)
          if (known == name) {
            t.*member = ms(number);
            used = true;
          }
      }
    }
    if (!used) ignored.emplace_back(item);
  }
  return t;
}

timings timings::from_environment(std::vector<std::string>& ignored) {
  const char* text = std::getenv(timings_variable);
  return parse(text ? text : "", ignored);
}

}  // namespace hvx::drosk
