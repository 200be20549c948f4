// The pixel formats of the auto-framing stack: their texts, sizes, plane layouts, the frame-side
// limit and the four-character codes of the platform's capture and pixel-buffer frameworks.
#pragma once

#include <cstdint>
#include <string>

#include "hvx/core/export.hpp"
#include "hvx/cv/geometry.hpp"

namespace hvx::image {

enum class ColorFormat : std::int32_t {
  Invalid = 0,
  Grey = 1,
  RGB24 = 2,
  BGR24 = 3,
  RGB32 = 4,
  BGR32 = 5,
  ARGB32 = 6,
  BGRA32 = 7,
  RGBA32 = 8,
  ABGR32 = 9,
  RGBFloat32 = 10,
  BGRFloat32 = 11,
  RGBFloat16 = 12,
  BGRFloat16 = 13,
  YUYV = 20,
  UYVY = 21,
  NV12 = 22,
  NV21 = 23,
  YFloat32 = 24,
  YFloat16 = 25,
  YUV420 = 26,
  YUV422 = 27,
  Jpeg = 30,
};

// The largest width and height of any allocated frame; read at every check.
HVX_API extern std::int32_t MaxFrameDimension;

// One frame stream: format, size and bytes per line (0 where the producer leaves it open).
struct FrameFormat {
  ColorFormat color_format = ColorFormat::Invalid;
  Size size;
  std::uint32_t bytes_per_line = 0;
  friend bool operator==(const FrameFormat&, const FrameFormat&) = default;
};

// "NV12", ...; "ColorFormat(<n>)" for a value that is no format.
HVX_API std::string ToString(ColorFormat format);
// The format whose text matches ignoring case ("Grey" to "Jpeg"); Invalid for anything else.
HVX_API ColorFormat FromString(const std::string& text);
// Bytes of one channel value and of one pixel in the first plane; 0 outside Grey to YUV422.
HVX_API std::uint32_t ElementSize(ColorFormat format);
HVX_API std::uint32_t PixelSize(ColorFormat format);
// Whether a rectangle can be cut out of a frame of the format without copying.
HVX_API bool SupportsSubframe(ColorFormat format);
// "NV12 (1280x720) 1280 BPL".
HVX_API std::string ToString(const FrameFormat& format);

// Four-character codes read as big-endian numbers; unknown codes and formats give 0.
HVX_API ColorFormat MacFourCharToColorFormat(std::uint32_t code);
HVX_API std::uint32_t ColorFormatToMacFourChar(ColorFormat format);

constexpr std::uint32_t FourCharCode(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

namespace details {
// The chroma bytes per line of YUV420 and YUV422: half the luma's, which must be even.
HVX_API std::uint32_t UVBytesPerLine42X(ColorFormat format, std::uint32_t y_bytes_per_line);
}  // namespace details

}  // namespace hvx::image
