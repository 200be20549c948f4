// Colour conversions and texts.
#include "hvx/image/color.hpp"

namespace hvx {
namespace {

// Takes a value scaled by 256 and returns its whole part, held within 0 to 255. The shift comes
// after the range checks, so 65535 still gives 255 and anything larger saturates instead of
// wrapping in the cast.
std::uint8_t Clamp(std::int32_t t) {
  if (t < 0) return 0;
  if (t > 65535) return 255;
  return static_cast<std::uint8_t>(t >> 8);
}

std::string N(std::uint8_t value) { return std::to_string(static_cast<int>(value)); }

}  // namespace

// The casts drop the fraction instead of rounding, and no clamp is needed for chroma. Pure blue
// gives u = 127.5 + 128 = 255.5, stored as 255, and the lowest u is 0.5, stored as 0.
ColorYUV ToYUV(const ColorRGB& c) {
  float r = c.red, g = c.green, b = c.blue;
  float y = 0.114f * b + (0.587f * g + 0.299f * r);
  float u = 0.5f * b + (-0.331264f * g - 0.168736f * r) + 128.0f;
  float v = -0.081312f * b + (-0.418688f * g + 0.5f * r) + 128.0f;
  return {static_cast<std::uint8_t>(static_cast<int>(y)), static_cast<std::uint8_t>(static_cast<int>(u)),
          static_cast<std::uint8_t>(static_cast<int>(v))};
}

// The factors are scaled by 256, and Clamp shifts that away. Neutral chroma with y = 235 gives red
// 298 * 219 + 128 = 65390, which becomes 255.
ColorRGB ToRGB(const ColorYUV& c) {
  std::int32_t C = c.y - 16, D = c.u - 128, E = c.v - 128;
  return {Clamp(298 * C + 409 * E + 128), Clamp(298 * C - 100 * D - 208 * E - 128), Clamp(298 * C + 516 * D + 128)};
}

// Alpha comes from channels_[3] for RGB and YUV too, so that byte matters for every kind handled
// here.
ColorRGBA Color::rgba() const {
  switch (kind_) {
    case RGB:
    case RGBA:
      return {channels_[0], channels_[1], channels_[2], channels_[3]};
    case YUV: {
      ColorRGB rgb = ToRGB({channels_[0], channels_[1], channels_[2]});
      return {rgb.red, rgb.green, rgb.blue, channels_[3]};
    }
    default:
      // A kind not handled above reads as opaque black.
      return {0, 0, 0, 255};
  }
}

ColorRGB Color::rgb() const {
  ColorRGBA c = rgba();
  return {c.red, c.green, c.blue};
}

ColorYUV Color::yuv() const {
  switch (kind_) {
    case RGB:
    case RGBA:
      return ToYUV({channels_[0], channels_[1], channels_[2]});
    case YUV:
      return {channels_[0], channels_[1], channels_[2]};
    default:
      return {0, 0, 0};
  }
}

std::string ToString(const ColorRGB& c) { return "(" + N(c.red) + "r, " + N(c.green) + "g, " + N(c.blue) + "b)"; }

std::string ToString(const ColorRGBA& c) {
  return "(" + N(c.red) + "r, " + N(c.green) + "g, " + N(c.blue) + "b, " + N(c.alpha) + "a)";
}

std::string ToString(const ColorYUV& c) { return "(" + N(c.y) + "y, " + N(c.u) + "u, " + N(c.v) + "v)"; }

std::string ToString(const Color& color) {
  const std::uint8_t* c = color.channels();
  switch (color.kind()) {
    case Color::RGB: return ToString(ColorRGB{c[0], c[1], c[2]});
    case Color::RGBA: return ToString(ColorRGBA{c[0], c[1], c[2], c[3]});
    case Color::YUV: return ToString(ColorYUV{c[0], c[1], c[2]});
    default: return "Unimplemented color spec";
  }
}

}  // namespace hvx
