// One line of the features file, read in a single pass: a name, an equals
// sign and a boolean word, a decimal integer or a quoted string, with blanks
// around the equals sign and at the end. The file comes from outside the
// program, so the reader stays linear in the line's length and never recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hvx::util {

struct feature_line {
  enum class kind { boolean, integer, string };
  kind type = kind::boolean;
  std::string name;
  bool boolean = false;     // kind::boolean: on, yes or true in any case
  std::int32_t integer = 0; // kind::integer
  std::string text;         // kind::string: between the first quote after "=" and the last quote
};

// Longer lines are no flags; the file's reader logs them.
inline constexpr std::size_t max_feature_line_length = 4096;

// The flag a line (without its line feed) sets, or nothing for a line of no
// form: a boolean name has at least two characters, starts and ends with a
// letter or digit and holds only letters, digits, blanks, dots and
// underscores; integer and string names may also start with blanks, dots or
// underscores. A trailing carriage return is a blank. An integer that does not
// fit 32 bits sets nothing, and neither does an empty string.
std::optional<feature_line> parse_feature_line(std::string_view line);

}  // namespace hvx::util
