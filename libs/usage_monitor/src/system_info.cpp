// The monitor's questions to the system; see hdm/system_info.h.
#include "hdm/system_info.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/session/session_events.h"

namespace {

// Reads a hexadecimal number as strtoul does (an optional "0x", stops at the
// first other character); nothing when no digit was read or at the overflow value.
std::optional<std::uint32_t> read_hex(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* start = text.c_str();
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  unsigned long long value = std::strtoull(start, &end, 16);
  // 0xFFFFFFFF itself is refused, which leaves 0xFFFFFFFE as the largest value accepted.
  if (end == start || errno == ERANGE || value >= 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// A file that is missing or cannot be read gives an empty string, which callers turn into their
// own fallback.
std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
  return line;
}

}  // namespace

// The fields are cut from the end, because the location in front varies in length: the last four
// digits are the product and the four before them the vendor. "0x1420000012345678" gives location
// 0x14200000, vendor 0x1234 and product 0x5678. The outputs are written only when all three parse.
bool ParseFromUSBCameraUniqueID(const std::string& unique_id, std::uint32_t& vendor, std::uint32_t& product,
                                std::uint32_t& location) {
  // Eight digits of vendor and product plus at least one of location make nine characters. The
  // check also keeps the subtractions below from wrapping.
  if (unique_id.size() < 9) return false;
  auto const l = read_hex(unique_id.substr(0, unique_id.size() - 8));
  auto const v = read_hex(unique_id.substr(unique_id.size() - 8, 4));
  auto const p = read_hex(unique_id.substr(unique_id.size() - 4));
  if (!l || !v || !p) return false;
  vendor = *v;
  product = *p;
  location = *l;
  return true;
}

// Splits at each colon and keeps empty fields, so an absent maker does not shift the others.
// "AppleUSBAudioEngine:Maker:Mic:123:1" gives "Mic" and "123"; fields after the fourth are
// ignored.
bool ParseFromUSBMicrophoneUniqueID(const std::string& unique_id, std::string& product_name,
                                    std::string& fourth_field) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto colon = unique_id.find(':', start);
    parts.push_back(unique_id.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 4 || parts[0] != "AppleUSBAudioEngine") return false;
  product_name = parts[2];
  fourth_field = parts[3];
  return true;
}

// Packs the bus into the top byte and each port of the chain into four bits below it, from bit 20
// down. Bus 1 with "4.2" gives 0x01000000 | 0x00400000 | 0x00020000 = 0x01420000. Six ports fit;
// deeper ones are dropped.
std::uint32_t UsbLocationID(unsigned bus, const std::string& port_chain) {
  std::uint32_t location = (bus & 0xFFu) << 24;
  int shift = 20;
  std::size_t start = 0;
  while (start < port_chain.size() && shift >= 0) {
    auto dot = port_chain.find('.', start);
    auto const part = port_chain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    location |= (static_cast<std::uint32_t>(std::strtoul(part.c_str(), nullptr, 10)) & 0xFu) << shift;
    shift -= 4;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return location;
}

std::string ReadFromUSBCamera(std::uint32_t location) {
  std::error_code ec;
  for (auto const& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
    auto const name = entry.path().filename().string();
    auto const dash = name.find('-');
    // Device entries look like "1-4.2". Root hubs such as "usb1" have no dash, and interfaces such
    // as "1-4:1.0" have a colon, so both are passed over.
    if (dash == std::string::npos || name.find(':') != std::string::npos) continue;
    unsigned const bus = static_cast<unsigned>(std::strtoul(name.substr(0, dash).c_str(), nullptr, 10));
    if (UsbLocationID(bus, name.substr(dash + 1)) != location) continue;
    return first_line(entry.path() / "serial");
  }
  return {};
}

bool IsCPUAppleSilicon() {
  struct utsname u {};
  return ::uname(&u) == 0 && std::string(u.machine) == "aarch64";
}

std::string GetCPUBrand() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests only the start of the line, so this is a prefix check.
    if (line.rfind("model name", 0) != 0) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) break;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return GetValueOrUnknown(value);
  }
  return hdm_unknown;
}

std::string GetModelName() {
  auto vendor = first_line("/sys/class/dmi/id/sys_vendor");
  auto product = first_line("/sys/class/dmi/id/product_name");
  // Joins both names with a space, or takes whichever one is present; with neither, the result is
  // unknown.
  std::string model = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
  return GetValueOrUnknown(model);
}

std::string GetSerialNumber() {
  // Readable by root only, as the platform's serial number is.
  return GetValueOrUnknown(first_line("/sys/class/dmi/id/product_serial"));
}

// The unit is chosen on the exact byte count, and the number is then rounded to a whole one:
// 1610612736 bytes is 1.5 x 2^30 and prints "2 Gb". Less than 2^20 bytes counts as unknown.
std::string PhysicalRamText(std::uint64_t bytes) {
  char text[64];
  float const value = static_cast<float>(bytes);
  if (bytes >= (1ull << 40)) {
    std::snprintf(text, sizeof text, "%.0f Tb", static_cast<double>(value * 0x1p-40f));
  } else if (bytes >= (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.0f Gb", static_cast<double>(value * 0x1p-30f));
  } else if (bytes >= (1ull << 20)) {
    std::snprintf(text, sizeof text, "%.0f Mb", static_cast<double>(value * 0x1p-20f));
  } else {
    return hdm_unknown;
  }
  return text;
}

std::string GetPhysicalRamSize() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return hdm_unknown;
  // totalram counts blocks of mem_unit bytes. Widening before the multiplication keeps the product
  // from overflowing where unsigned long has 32 bits.
  return PhysicalRamText(static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
}

// With no console user known, the real user of this process stands in.
uid_t GetConsoleUserID() { return hvx::platform::session::console_uid().value_or(::getuid()); }

bool HasAdminPrivilege() {
  uid_t const uid = GetConsoleUserID();
  struct passwd pw {};
  struct passwd* user = nullptr;
  std::vector<char> buffer(16384);
  // A missing entry is reported as success with a null result, so both have to be tested. The
  // entry's strings live in the buffer, which must stay alive while they are read.
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &user) != 0 || user == nullptr) return false;
  std::string const name = user->pw_name;
  struct group gr {};
  struct group* admins = nullptr;
  std::vector<char> group_buffer(65536);
  if (::getgrnam_r(hdm_admin_group, &gr, group_buffer.data(), group_buffer.size(), &admins) != 0 ||
      admins == nullptr || admins->gr_mem == nullptr) {
    return false;
  }
  for (char** member = admins->gr_mem; *member != nullptr; ++member) {
    if (name == *member) return true;
  }
  return false;
}

std::string GetProcessPath(std::uint32_t pid) {
  char path[4096];
  auto const link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  // readlink adds no terminating zero, so the length it returned bounds the string.
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  // The process's own first argument, when its image cannot be read.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string first;
  // Arguments in cmdline are separated by zero bytes, so reading up to the first one yields the
  // program argument alone. An empty cmdline ends as unknown.
  std::getline(in, first, '\0');
  return GetValueOrUnknown(first);
}

std::string GetProcessName(const std::string& path) {
  if (path.empty() || path == hdm_unknown) return hdm_unknown;
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) resolved = std::filesystem::path(path).lexically_normal();
  // An application bundle's program is named after its bundle.
  for (auto candidate = resolved.parent_path(); !candidate.empty() && candidate != "/";
       candidate = candidate.parent_path()) {
    // Only a program directly in the bundle's Contents/MacOS takes the bundle's name:
    // "/opt/Foo.app/Contents/MacOS/run" gives "Foo". A helper elsewhere in the bundle keeps its
    // file name.
    if (candidate.extension() == ".app" && resolved.parent_path() == candidate / "Contents" / "MacOS") {
      return GetValueOrUnknown(candidate.stem().string());
    }
  }
  // Uses the path as given, not the resolved one, so a program reached through a symbolic link
  // keeps the link's name.
  return GetValueOrUnknown(std::filesystem::path(path).filename().string());
}

// No value and an empty string are treated alike, so callers can pass either.
std::string GetValueOrUnknown(const std::optional<std::string>& text) {
  return text && !text->empty() ? *text : std::string(hdm_unknown);
}
