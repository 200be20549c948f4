// See floor_replay.hpp.
#include "floor_replay.hpp"

#include <algorithm>
#include <cstdio>

namespace hvx::testing {

request_window before_window(const request_window& all, const request_window& window) {
  request_window earlier;
  if (window.empty()) return earlier;
  const auto& first = window.front();
  for (const auto& r : all) {
    if (r.client != first.client) continue;
    if (r.request == first.request && r.time_us == first.time_us) break;
    earlier.push_back(r);
  }
  return earlier;
}

double window_span_s(const request_window& window) {
  if (window.size() < 2) return 0;
  return static_cast<double>(window.back().time_us - window.front().time_us) / 1e6;
}

std::vector<std::string> floor_bodies(const request_window& window) {
  std::vector<std::string> bodies;
  bodies.reserve(window.size());
  for (const auto& r : window) {
    nlohmann::json body = r.request;
    body.erase("req");
    body.erase("handle");
    bodies.push_back(body.dump());
  }
  return bodies;
}

bool floor_replay(const std::string& bus_path, const nlohmann::json& open_request, const std::string& close_op,
                  const std::vector<std::string>& bodies, std::size_t untimed, bus_floor_run& run) {
  std::vector<const char*> lines;
  lines.reserve(bodies.size());
  for (const auto& b : bodies) lines.push_back(b.c_str());
  char error[300] = "";
  if (bus_floor_replay(bus_path.c_str(), open_request.dump().c_str(), 10000, close_op.c_str(), lines.data(),
                       lines.size(), untimed, &run, error, sizeof error) != 0) {
    std::fprintf(stderr, "the floor client failed: %s\n", error);
    return false;
  }
  return true;
}

double print_ratios(const std::string& name, std::vector<double> ratios) {
  if (ratios.empty()) return 0;
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  std::printf("%s: ratio %.2f (median of %zu interleaved rounds, min %.2f, max %.2f)\n", name.c_str(), median,
              ratios.size(), ratios.front(), ratios.back());
  return median;
}

}  // namespace hvx::testing
