// What the Vortel benchmarks share: a private CADRO_ROOT, the median of a series, and the round
// trip of the root feature's ping (function 1) on an initialised device.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/vpp_device.h"

namespace hvx::vortel_bench {

// A fresh folder, made the process's CADRO_ROOT; empty when it cannot be made.
inline std::filesystem::path fresh_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cadro-vortel-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  ::setenv("CADRO_ROOT", pattern.c_str(), 1);
  return pattern;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of `count` pings in milliseconds; -1 when one goes unanswered.
inline double median_ping_ms(vortelpp::IVppDevice& device, int count) {
  struct root_feature final : vortelpp::Feature {
    using Feature::Feature;
    void onEvent(std::uint8_t, std::vector<std::uint8_t>) override {}
  } root(device, 0);
  std::vector<double> ms;
  std::vector<std::uint8_t> answer;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!root.sendRequestSync(1, {static_cast<std::uint8_t>(i)}, answer, 2000, vortelpp::device_target)) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return median(ms);
}

}  // namespace hvx::vortel_bench
