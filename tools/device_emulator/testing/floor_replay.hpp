// The floor of a device-bus benchmark, taken from the emulator's request record: the requests
// that one bus connection sent in a window, sent again to the same device by the plain C floor
// client (floor/bus_floor.h), one at a time.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus_floor.h"
#include "emulator_process.hpp"

namespace hvx::testing {

using request_window = std::vector<emulator_process::timed_request>;

// The requests of `client` from the first one `first` picks to the last one `last` picks (both
// among that client's requests); empty when `first` picks none.
template <typename First, typename Last>
request_window window_of(const request_window& all, int client, First first, Last last) {
  request_window picked;
  for (const auto& r : all)
    if (r.client == client) picked.push_back(r);
  std::size_t begin = 0, end = 0;
  while (begin < picked.size() && !first(picked[begin].request)) ++begin;
  for (std::size_t i = begin; i < picked.size(); ++i)
    if (last(picked[i].request)) end = i + 1;
  if (begin >= picked.size() || end <= begin) return {};
  return request_window(picked.begin() + static_cast<long>(begin), picked.begin() + static_cast<long>(end));
}

// The same for the client that sent the last request `first` picks (the one bus connection a
// program made its transfer on).
template <typename First, typename Last>
request_window window_of(const request_window& all, First first, Last last) {
  int client = -1;
  for (const auto& r : all)
    if (first(r.request)) client = r.client;
  return window_of(all, client, first, last);
}

// The requests of the window's client that came before its first request.
request_window before_window(const request_window& all, const request_window& window);

// The seconds from the window's first request to its last, by the emulator's clock.
double window_span_s(const request_window& window);

// The requests as the floor client sends them: without "req" and "handle", as compact JSON.
std::vector<std::string> floor_bodies(const request_window& window);

// Sends `bodies` to the device that `open_request` opens (the first `untimed` before the clock
// starts) and closes it with `close_op`; false, with the reason on stderr, when it failed.
bool floor_replay(const std::string& bus_path, const nlohmann::json& open_request, const std::string& close_op,
                  const std::vector<std::string>& bodies, std::size_t untimed, bus_floor_run& run);

// Prints "<name>: ratio R (median of N interleaved rounds, min A, max B)" for the ratios of
// each round; returns the median.
double print_ratios(const std::string& name, std::vector<double> ratios);

}  // namespace hvx::testing
