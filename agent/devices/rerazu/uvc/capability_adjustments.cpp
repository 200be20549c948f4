// The table of other firms' camera adjustments.
#include "uvc/capability_adjustments.h"

#include <map>
#include <utility>

namespace hvx::devices::uvc {

std::optional<capability_adjustment> find_capability_adjustment(std::uint16_t vid, std::uint16_t pid) {
  static std::map<std::pair<std::uint16_t, std::uint16_t>, capability_adjustment> const table{
      {{0x03F0, 0x0760}, {std::nullopt, true}},
      {{0x054C, 0x0A92}, {200, false}},
      {{0x0FD9, 0x0078}, {200, false}},
      {{0x1395, 0x0600}, {400, false}},
      {{0x2E1A, 0x4C01}, {std::nullopt, true}},
  };
  auto const found = table.find({vid, pid});
  if (found == table.end()) return std::nullopt;
  return found->second;
}

}  // namespace hvx::devices::uvc
