// USB id texts and their reading out of device paths.
#include "hvx/usb/usb_id.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace hvx {
namespace {

std::string Pair(const char* first, UsbId id, const char* second) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%04X%s%04X", first, id.vendor_id, second, id.product_id);
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Where the first occurrence of the prefix starts when that occurrence is well framed.
std::optional<std::size_t> FindForm(std::string_view text, std::string_view prefix, std::string_view separator) {
  for (std::size_t i = 0; i + prefix.size() <= text.size(); ++i) {
    if (!SameIgnoringCase(text.substr(i, prefix.size()), prefix)) continue;
    if (text.size() - i < 17 || !SameIgnoringCase(text.substr(i + 8, 5), separator)) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

// The four characters as one hexadecimal number. Every one must be a digit: the C library's
// conversion alone would also take a sign, a blank or a "0x" inside the field.
std::optional<std::uint16_t> StrToUint16(std::string_view digits) {
  std::string text(digits);
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (errno == ERANGE || end != text.c_str() + text.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string ToVenDevString(UsbId id) { return Pair("VEN_", id, "&DEV_"); }
std::string ToVidPidString(UsbId id) { return Pair("VID_", id, "&PID_"); }
std::string ToString(UsbId id) { return Pair("", id, ":"); }

std::optional<UsbId> UsbIdFromVenDevString(std::string_view text) {
  auto ven = FindForm(text, "VEN_", "&DEV_");
  auto vid = FindForm(text, "VID_", "&PID_");
  std::optional<std::size_t> start;
  if (ven && vid) {
    start = std::min(*ven, *vid);
  } else {
    start = ven ? ven : vid;
  }
  if (!start) return std::nullopt;
  auto vendor = StrToUint16(text.substr(*start + 4, 4));
  auto product = StrToUint16(text.substr(*start + 13, 4));
  if (!vendor || !product) return std::nullopt;
  return UsbId{*vendor, *product};
}

}  // namespace hvx
