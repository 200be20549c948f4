// Fixed-point text of floats and the strict reading of one number, on fmt and rapidjson's reader.
#include "hvx/core/number_text.hpp"

#include <fmt/format.h>
#include <rapidjson/reader.h>

#include <cmath>

#include "hvx/core/errors.hpp"

namespace hvx {
namespace {

// Takes the first value rapidjson reads; any value that is not a number stops the reader there.
struct NumberHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NumberHandler> {
  // Called for null, booleans, strings and the start of objects or arrays; returning false makes
  // the reader stop with an error.
  bool Default() { return false; }
  bool Int(int v) { return Store(v); }
  bool Uint(unsigned v) { return Store(v); }
  bool Int64(std::int64_t v) { return Store(static_cast<double>(v)); }
  // Integers beyond 2^53 may be rounded, since a double cannot hold them all exactly.
  bool Uint64(std::uint64_t v) { return Store(static_cast<double>(v)); }
  bool Double(double v) { return Store(v); }
  bool Store(double v) {
    value = v;
    return true;
  }
  double value = 0;
};

enum class NumberError { None, NotANumber, ExtraCharacter };

NumberError ReadNumber(std::string_view text, double& value, std::size_t& position) {
  value = 0;
  position = 0;
  // JSON wants digits after the point, so one closing '.' is dropped and "5." reads as 5.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) {
    position = text.size();
    return NumberError::NotANumber;
  }
  // rapidjson reads up to a NUL; a NUL inside the text ends the number like any extra character.
  std::string copy(text);
  rapidjson::StringStream stream(copy.c_str());
  NumberHandler handler;
  rapidjson::Reader reader;
  // Stops after the first value, so what follows it is judged below and not by the reader.
  rapidjson::ParseResult result = reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, handler);
  if (result.IsError()) {
    position = result.Offset();
    return NumberError::NotANumber;
  }
  // Set before the check for leftovers: "12abc" gives the value 12, position 2 and ExtraCharacter.
  // A blank after the number counts as extra too, while leading blanks are accepted.
  value = handler.value;
  if (stream.Tell() != copy.size()) {
    position = stream.Tell();
    return NumberError::ExtraCharacter;
  }
  return NumberError::None;
}

template <typename T>
std::string FixedText(T value, std::uint32_t precision) {
  // The inner braces take the precision from the second argument: 1.5 with 3 gives "1.500".
  return fmt::format("{:.{}f}", value, precision);
}

}  // namespace

std::string StdFloatToString(float value, std::uint32_t precision) { return FixedText(value, precision); }
std::string StdFloatToString(double value, std::uint32_t precision) { return FixedText(value, precision); }
std::string StdFloatToString(long double value, std::uint32_t precision) { return FixedText(value, precision); }

// Rounds to the given decimals and drops trailing zeros. 1.05 with 2 decimals splits into 1 and a
// fraction that becomes 105; without its leading 1 that leaves "05", so the text is "1.05".
template <>
std::string FloatToStringImpl<float>(float value, std::uint32_t decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (std::fabs(value) > 1e20f) return StdFloatToString(value, decimals);
  std::uint64_t integer = static_cast<std::uint64_t>(std::trunc(std::fabs(value)));
  std::uint64_t scale = 1;
  for (std::uint32_t i = 0; i < decimals; ++i) scale *= 10;
  // The fraction plus one unit, so that leading zero decimals survive as digits after the 1.
  float shifted = (std::fabs(value - std::trunc(value)) + 1.0f) * static_cast<float>(scale);
  std::uint64_t rounded = static_cast<std::uint64_t>(std::round(shifted));
  // The fraction rounded up to a whole: 1.999 with 2 decimals gives 200, so the integer part
  // becomes 2, the fraction is reset to 100 and the text is "2".
  if (rounded >= 2 * scale) {
    integer += 1;
    rounded = scale;
  }
  std::string text;
  // No sign if the value rounded to zero: -0.001 with 2 decimals gives "0", not "-0".
  if (std::signbit(value) && (rounded > scale || integer > 0)) text += '-';
  text += std::to_string(integer);
  std::string digits = std::to_string(rounded).substr(1);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (!digits.empty()) text += '.' + digits;
  return text;
}

double StringToDouble(std::string_view text) {
  double value = 0;
  std::size_t position = 0;
  switch (ReadNumber(text, value, position)) {
    case NumberError::None:
      return value;
    case NumberError::NotANumber:
      throw RuntimeErrorWithStackTrace("'" + std::string(text) + "' - is not a number at position: " +
                                       std::to_string(position));
    case NumberError::ExtraCharacter:
      break;
  }
  throw RuntimeErrorWithStackTrace("'" + std::string(text) + "' - number has extra character at position: " +
                                   std::to_string(position));
}

// Reports a bad text by returning false instead of throwing. The value is then 0 if no number was
// read, or the number before the extra character.
bool StringToDouble(std::string_view text, double& value, std::size_t& position) {
  return ReadNumber(text, value, position) == NumberError::None;
}

}  // namespace hvx
