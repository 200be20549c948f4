// Bounded HID report descriptor reader.
#include "platform/hid/report_descriptor.hpp"

#include <algorithm>
#include <map>

#include "common/util/log.h"
#include "platform/devices/hex.hpp"

namespace hvx::platform::hid {
namespace {

constexpr int max_nesting = 32;
constexpr std::uint64_t max_report_bits = 1u << 24;

struct globals {
  std::uint32_t usage_page = 0;
  std::uint32_t report_size = 0;
  std::uint32_t report_count = 0;
  std::uint32_t report_id = 0;
};

}  // namespace

std::optional<report_descriptor_info> parse_report_descriptor(std::span<const std::uint8_t> bytes, std::string& error) {
  report_descriptor_info info;
  globals g;
  std::vector<globals> stack;
  bool has_usage = false;  // local items last until the next main item
  std::uint32_t pending_usage = 0;
  int depth = 0;
  std::map<std::uint32_t, std::uint64_t> input_bits, output_bits, feature_bits;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::uint8_t prefix = bytes[at];
    if (prefix == 0xfe) {  // long item: size, tag, data
      if (at + 3 > bytes.size()) {
        error = "long item header cut short at offset " + std::to_string(at);
        return std::nullopt;
      }
      std::size_t size = bytes[at + 1];
      if (at + 3 + size > bytes.size()) {
        error = "long item data runs past the end at offset " + std::to_string(at);
        return std::nullopt;
      }
      at += 3 + size;
      continue;
    }
    static constexpr std::size_t sizes[] = {0, 1, 2, 4};
    std::size_t size = sizes[prefix & 3];
    if (at + 1 + size > bytes.size()) {
      error = "item at offset " + std::to_string(at) + " runs past the end";
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(bytes[at + 1 + i]) << (8 * i);
    int type = (prefix >> 2) & 3;
    int tag = prefix >> 4;
    if (type == 1) {  // global
      switch (tag) {
        case 0: g.usage_page = value; break;
        case 7: g.report_size = value; break;
        case 8:
          if (value == 0 || value > 255) {
            error = "report id " + std::to_string(value) + " at offset " + std::to_string(at);
            return std::nullopt;
          }
          g.report_id = value;
          info.uses_report_ids = true;
          break;
        case 9: g.report_count = value; break;
        case 10:
          if (stack.size() >= max_nesting) {
            error = "push nested too deep at offset " + std::to_string(at);
            return std::nullopt;
          }
          stack.push_back(g);
          break;
        case 11:
          if (stack.empty()) {
            error = "pop without push at offset " + std::to_string(at);
            return std::nullopt;
          }
          g = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
    } else if (type == 2) {  // local
      if (tag == 0 && !has_usage) {
        pending_usage = size == 4 ? value : (g.usage_page << 16 | value);
        has_usage = true;
      }
    } else if (type == 0) {  // main
      std::uint64_t bits = static_cast<std::uint64_t>(g.report_size) * g.report_count;
      auto add = [&](std::map<std::uint32_t, std::uint64_t>& report) {
        // One item adds less than 2^64, and the sum before it was checked, so this cannot wrap.
        if ((report[g.report_id] += bits) <= max_report_bits) return true;
        error = "report sizes beyond reason at offset " + std::to_string(at);
        return false;
      };
      switch (tag) {
        case 8:
          if (!add(input_bits)) return std::nullopt;
          break;
        case 9:
          if (!add(output_bits)) return std::nullopt;
          break;
        case 11:
          if (!add(feature_bits)) return std::nullopt;
          break;
        case 10:
          if (depth == 0) {
            std::uint32_t usage = has_usage ? pending_usage : g.usage_page << 16;
            std::pair<int, int> pair{static_cast<int>(usage >> 16), static_cast<int>(usage & 0xffff)};
            if (std::find(info.usage_pairs.begin(), info.usage_pairs.end(), pair) == info.usage_pairs.end())
              info.usage_pairs.push_back(pair);
          }
          if (++depth > max_nesting) {
            error = "collections nested too deep at offset " + std::to_string(at);
            return std::nullopt;
          }
          break;
        case 12:
          if (depth == 0) {
            error = "end of collection without collection at offset " + std::to_string(at);
            return std::nullopt;
          }
          --depth;
          break;
        default: break;
      }
      has_usage = false;
    }
    at += 1 + size;
  }
  if (depth != 0) {
    error = "collection not closed";
    return std::nullopt;
  }
  auto longest = [&](const std::map<std::uint32_t, std::uint64_t>& m) {
    std::uint64_t best = 0;
    for (const auto& [id, b] : m) best = std::max(best, (b + 7) / 8 + (info.uses_report_ids ? 1 : 0));
    return static_cast<int>(best);
  };
  info.max_input_report_size = longest(input_bits);
  info.max_output_report_size = longest(output_bits);
  info.max_feature_report_size = longest(feature_bits);
  return info;
}

void complete_hid_properties(device_node& node) {
  auto text = node.properties.find("ReportDescriptor");
  if (text == node.properties.end() || !text->is_string()) return;
  auto bytes = from_hex(text->get<std::string>());
  std::string error = "not hexadecimal";
  std::optional<report_descriptor_info> info;
  if (bytes) info = parse_report_descriptor(*bytes, error);
  if (!info) {
    util::log_error("[HID] report descriptor of [%s] skipped: %s\n", node.path.c_str(), error.c_str());
    return;
  }
  nlohmann::json pairs = nlohmann::json::array();
  for (auto [page, usage] : info->usage_pairs) pairs.push_back({{"DeviceUsagePage", page}, {"DeviceUsage", usage}});
  node.properties["DeviceUsagePairs"] = pairs;
  if (!info->usage_pairs.empty()) {
    node.properties["PrimaryUsagePage"] = info->usage_pairs.front().first;
    node.properties["PrimaryUsage"] = info->usage_pairs.front().second;
  }
  node.properties["MaxInputReportSize"] = info->max_input_report_size;
  node.properties["MaxOutputReportSize"] = info->max_output_report_size;
  node.properties["MaxFeatureReportSize"] = info->max_feature_report_size;
}

}  // namespace hvx::platform::hid
