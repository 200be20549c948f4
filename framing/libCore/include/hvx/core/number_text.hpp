// Text forms of floating-point numbers and the strict reading of one number from text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hvx/core/export.hpp"

namespace hvx {

// Fixed notation with exactly `precision` digits after the point (none, and no point, for 0).
HVX_API std::string StdFloatToString(float value, std::uint32_t precision);
HVX_API std::string StdFloatToString(double value, std::uint32_t precision);
HVX_API std::string StdFloatToString(long double value, std::uint32_t precision);

// The float text form of every text form of the stack: at most `decimals` decimals, trailing
// zeros and a bare point dropped, halves rounded away from zero, no minus sign on a number that
// prints as zero; "NaN", "INF" and "-INF"; fixed notation above 1e20.
template <typename T>
std::string FloatToStringImpl(T value, std::uint32_t decimals);
template <>
HVX_API std::string FloatToStringImpl<float>(float value, std::uint32_t decimals);

// The number a text holds, read as one JSON number (one final '.' tolerated). Throws
// RuntimeErrorWithStackTrace "'<text>' - is not a number at position: N" or
// "'<text>' - number has extra character at position: N".
HVX_API double StringToDouble(std::string_view text);
// The same without throwing: false with the error offset in `position`.
HVX_API bool StringToDouble(std::string_view text, double& value, std::size_t& position);

}  // namespace hvx
