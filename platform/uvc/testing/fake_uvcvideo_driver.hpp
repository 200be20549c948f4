// Test support: a stand-in for the uvcvideo driver behind the bridge: V4L2 controls with their
// ranges, flags and menus, and extension-unit controls answered from their current values, with
// every query to the extension units recorded.
#pragma once

#include <algorithm>
#include <cerrno>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/uvc/uvcvideo_bridge.hpp"

namespace hvx::testing {

class fake_uvcvideo_driver : public platform::uvc::uvcvideo_device {
 public:
  struct control_state {
    platform::uvc::v4l2_range range;
    std::int32_t value = 0;
  };
  using query = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t, std::size_t>;  // unit, selector, code, size

  std::map<std::uint32_t, control_state> controls;
  std::map<std::uint32_t, std::vector<std::uint32_t>> menus;
  // Extension-unit controls by (unit, selector): GET_LEN answers the value's size (or
  // `unknown_length` for one not here), SET_CUR stores, the other requests read it.
  std::map<std::pair<int, int>, std::vector<std::uint8_t>> units;
  std::uint16_t unknown_length = 0;
  std::vector<query> xu_queries;
  int xu_error = 0;       // every extension-unit query fails with it
  int next_xu_error = 0;  // only the next one

  bool query_extension_unit(std::uint8_t unit, std::uint8_t selector, std::uint8_t code, std::span<std::uint8_t> data,
                            int& error) override {
    xu_queries.emplace_back(unit, selector, code, data.size());
    if (xu_error != 0 || next_xu_error != 0) {
      error = xu_error != 0 ? xu_error : std::exchange(next_xu_error, 0);
      return false;
    }
    auto it = units.find({unit, selector});
    if (code == platform::uvc::get_len) {
      if (data.size() != 2) {
        error = ENOBUFS;  // the driver answers GET_LEN into two bytes only
        return false;
      }
      const std::size_t n = it != units.end() ? it->second.size() : unknown_length;
      data[0] = static_cast<std::uint8_t>(n & 0xFF);
      data[1] = static_cast<std::uint8_t>(n >> 8);
    } else if (code == platform::uvc::get_info) {
      data[0] = 0x03;
    } else if (code == platform::uvc::set_cur) {
      units[{unit, selector}].assign(data.begin(), data.end());
    } else if (it != units.end()) {
      std::copy_n(it->second.begin(), std::min(it->second.size(), data.size()), data.begin());
    }
    return true;
  }
  bool query_control(std::uint32_t id, platform::uvc::v4l2_range& out, int& error) override {
    auto it = controls.find(id);
    if (it == controls.end()) {
      error = EINVAL;
      return false;
    }
    out = it->second.range;
    return true;
  }
  bool query_menu(std::uint32_t id, std::uint32_t index) override {
    const auto& entries = menus[id];
    return std::find(entries.begin(), entries.end(), index) != entries.end();
  }
  bool get_control(std::uint32_t id, std::int32_t& value, int&) override {
    value = controls.at(id).value;
    return true;
  }
  bool set_control(std::uint32_t id, std::int32_t value, int&) override {
    controls.at(id).value = value;
    return true;
  }
};

}  // namespace hvx::testing
