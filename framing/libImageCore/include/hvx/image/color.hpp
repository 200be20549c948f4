// Colour values and the conversions between RGB and YUV that the frame fills use.
#pragma once

#include <cstdint>
#include <string>

#include "hvx/core/export.hpp"

namespace hvx {

struct ColorRGB {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const ColorRGB&, const ColorRGB&) = default;
};

struct ColorRGBA {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  friend bool operator==(const ColorRGBA&, const ColorRGBA&) = default;
};

struct ColorYUV {
  std::uint8_t y = 0;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  friend bool operator==(const ColorYUV&, const ColorYUV&) = default;
};

// Full-range BT.601 in floats, truncated.
HVX_API ColorYUV ToYUV(const ColorRGB& color);
// Video-range BT.601 in fixed point, clamped.
HVX_API ColorRGB ToRGB(const ColorYUV& color);

// A colour of one kind (RGB, RGBA or YUV) with four channel bytes.
class HVX_API Color {
 public:
  enum Kind : std::int32_t { RGB = 0, RGBA = 1, YUV = 2 };

  Color() = default;
  Color(const ColorRGB& c, std::uint8_t alpha = 255) : kind_(RGB), channels_{c.red, c.green, c.blue, alpha} {}
  Color(const ColorRGBA& c) : kind_(RGBA), channels_{c.red, c.green, c.blue, c.alpha} {}
  Color(const ColorYUV& c, std::uint8_t alpha = 255) : kind_(YUV), channels_{c.y, c.u, c.v, alpha} {}
  // Any kind number with its four bytes as they stand.
  Color(std::int32_t kind, std::uint8_t c0, std::uint8_t c1, std::uint8_t c2, std::uint8_t c3)
      : kind_(kind), channels_{c0, c1, c2, c3} {}

  std::int32_t kind() const { return kind_; }
  const std::uint8_t* channels() const { return channels_; }

  ColorRGBA rgba() const;
  ColorRGB rgb() const;
  ColorYUV yuv() const;

 private:
  std::int32_t kind_ = RGB;
  std::uint8_t channels_[4] = {0, 0, 0, 255};
};

// "(255r, 128g, 0b)", "(…r, …g, …b, …a)", "(…y, …u, …v)"; a Color by its kind, or
// "Unimplemented color spec".
HVX_API std::string ToString(const ColorRGB& color);
HVX_API std::string ToString(const ColorRGBA& color);
HVX_API std::string ToString(const ColorYUV& color);
HVX_API std::string ToString(const Color& color);

}  // namespace hvx
