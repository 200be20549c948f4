// Colour format texts, sizes, layouts and four-character codes.
#include "hvx/image/color_format.hpp"

#include <array>
#include <cctype>

#include "hvx/core/errors.hpp"

namespace hvx::image {

// The limit is inclusive: a side of exactly 65500 passes CheckSize and BytesPerFrame, and 65501
// does not.
std::int32_t MaxFrameDimension = 65500;

namespace {

// Sizes are in bytes: element_size for one sample, pixel_size for one pixel. Planar rows carry the
// size of a Y sample, and zeros mark formats that have no fixed pixel size.
struct FormatRow {
  ColorFormat format;
  const char* text;
  std::uint32_t element_size;
  std::uint32_t pixel_size;
};

// The row count is part of the type. A row added without raising it does not compile, and a count
// set too high leaves zeroed rows with a null text.
constexpr std::array<FormatRow, 23> Formats = {{
    {ColorFormat::Invalid, "Invalid", 0, 0},
    {ColorFormat::Grey, "Grey", 1, 1},
    {ColorFormat::RGB24, "RGB24", 1, 3},
    {ColorFormat::BGR24, "BGR24", 1, 3},
    {ColorFormat::RGB32, "RGB32", 1, 4},
    {ColorFormat::BGR32, "BGR32", 1, 4},
    {ColorFormat::ARGB32, "ARGB32", 1, 4},
    {ColorFormat::BGRA32, "BGRA32", 1, 4},
    {ColorFormat::RGBA32, "RGBA32", 1, 4},
    {ColorFormat::ABGR32, "ABGR32", 1, 4},
    {ColorFormat::RGBFloat32, "RGBFloat32", 4, 12},
    {ColorFormat::BGRFloat32, "BGRFloat32", 4, 12},
    {ColorFormat::RGBFloat16, "RGBFloat16", 2, 6},
    {ColorFormat::BGRFloat16, "BGRFloat16", 2, 6},
    {ColorFormat::YUYV, "YUYV", 1, 2},
    {ColorFormat::UYVY, "UYVY", 1, 2},
    {ColorFormat::NV12, "NV12", 1, 1},
    {ColorFormat::NV21, "NV21", 1, 1},
    {ColorFormat::YFloat32, "YFloat32", 4, 4},
    {ColorFormat::YFloat16, "YFloat16", 2, 2},
    {ColorFormat::YUV420, "YUV420", 1, 1},
    {ColorFormat::YUV422, "YUV422", 1, 1},
    {ColorFormat::Jpeg, "Jpeg", 0, 0},
}};

// A value outside the table gives null, which callers have to test before they read the row.
const FormatRow* Row(ColorFormat format) {
  for (const FormatRow& row : Formats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

// Several codes may share a format, but a code should stand in one row only, since the lookup by
// code stops at the first match.
struct CodeRow {
  std::uint32_t code;
  ColorFormat format;
};

// The first row of a format is the code that the format translates to.
constexpr std::array<CodeRow, 13> Codes = {{
    {24, ColorFormat::RGB24},
    {32, ColorFormat::ARGB32},
    {FourCharCode("24BG"), ColorFormat::BGR24},
    {FourCharCode("BGRA"), ColorFormat::BGRA32},
    {FourCharCode("RGBA"), ColorFormat::RGBA32},
    {FourCharCode("ABGR"), ColorFormat::ABGR32},
    {FourCharCode("yuvs"), ColorFormat::YUYV},
    {FourCharCode("yuvf"), ColorFormat::YUYV},
    {FourCharCode("2vuy"), ColorFormat::UYVY},
    {FourCharCode("420v"), ColorFormat::NV12},
    {FourCharCode("420f"), ColorFormat::NV12},
    {FourCharCode("dmb1"), ColorFormat::Jpeg},
    {FourCharCode("jpeg"), ColorFormat::Jpeg},
}};

}  // namespace

std::string ToString(ColorFormat format) {
  if (const FormatRow* row = Row(format)) return row->text;
  return "ColorFormat(" + std::to_string(static_cast<std::int32_t>(format)) + ")";
}

// Letter case is ignored, so "nv12" gives NV12. Unknown text and the word "Invalid" both give
// Invalid, so a caller cannot tell them apart.
ColorFormat FromString(const std::string& text) {
  // std::tolower is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (const FormatRow& row : Formats) {
    if (row.format == ColorFormat::Invalid) continue;
    std::string name = row.text;
    // Equal lengths keep the index into text in range below and stop a mere prefix from matching.
    if (name.size() != text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(name[i]) == lower(text[i]);
    if (same) return row.format;
  }
  return ColorFormat::Invalid;
}

// RGBFloat16 gives 2 here and 6 from PixelSize. Both give 0 for Jpeg, Invalid and unknown values,
// so check before dividing by the result.
std::uint32_t ElementSize(ColorFormat format) {
  const FormatRow* row = Row(format);
  return row ? row->element_size : 0;
}

std::uint32_t PixelSize(ColorFormat format) {
  const FormatRow* row = Row(format);
  return row ? row->pixel_size : 0;
}

bool SupportsSubframe(ColorFormat format) {
  auto value = static_cast<std::int32_t>(format);
  // The range test rests on the numeric values of the enumerators. Renumbering them changes the
  // answer here and in Frame::BytesPerFrame, which repeats the same test.
  return (value >= 1 && value <= 13) || format == ColorFormat::YUYV || format == ColorFormat::UYVY ||
         format == ColorFormat::YFloat32 || format == ColorFormat::YFloat16;
}

std::string ToString(const FrameFormat& format) {
  return ToString(format.color_format) + " " + ToString(format.size) + " " + std::to_string(format.bytes_per_line) +
         " BPL";
}

ColorFormat MacFourCharToColorFormat(std::uint32_t code) {
  for (const CodeRow& row : Codes) {
    if (row.code == code) return row.format;
  }
  return ColorFormat::Invalid;
}

// Not an exact inverse of the lookup by code: "yuvf" reads as YUYV, but YUYV is written as "yuvs",
// its first row. Formats without a row, such as Grey, give 0.
std::uint32_t ColorFormatToMacFourChar(ColorFormat format) {
  for (const CodeRow& row : Codes) {
    if (row.format == format) return row.code;
  }
  return 0;
}

namespace details {

// A chroma row takes half the bytes of a Y row, so 640 gives 320. An odd Y stride has no whole
// half and is refused, in line with BytesPerFrame, which returns 0 for it.
std::uint32_t UVBytesPerLine42X(ColorFormat format, std::uint32_t y_bytes_per_line) {
  if (y_bytes_per_line % 2 != 0) {
    throw RuntimeErrorWithStackTrace("Y channel stride has to be dividable by 2 for color format " + ToString(format));
  }
  return y_bytes_per_line / 2;
}

}  // namespace details
}  // namespace hvx::image
