// A three-part version number and its text forms.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hvx/core/export.hpp"

namespace hvx {

struct Version {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;

  friend bool operator==(const Version&, const Version&) = default;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// "major.minor.patch".
HVX_API std::string ToString(const Version& version);
// Reads "major.minor.patch"; stores in *position how far it read (on failure, where it failed).
// Never throws; a caller compares the position with the text's length.
HVX_API Version VersionFromString(std::string_view text, std::size_t* position = nullptr);

}  // namespace hvx
