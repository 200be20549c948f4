// Application fixtures; see app_fixtures.h.
#include "platform/apps/tests/app_fixtures.h"

#include <array>

#include "common/testing/cadro_root_test.h"

namespace hvx::apps_testing {
namespace {

void put32(std::string& out, uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, crc32(body));
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

std::string make_png(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, width);
  put32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale
  chunk(png, "IHDR", header);

  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    raw.append(width, static_cast<char>(0x80));
  }
  std::string zlib("\x78\x01", 2);
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    bool last = at + n >= raw.size();
    zlib += static_cast<char>(last ? 1 : 0);
    zlib += static_cast<char>(n & 0xFF);
    zlib += static_cast<char>(n >> 8);
    zlib += static_cast<char>(~n & 0xFF);
    zlib += static_cast<char>((~n >> 8) & 0xFF);
    zlib += raw.substr(at, n);
    if (raw.empty()) break;
  }
  put32(zlib, (b << 16) | a);
  chunk(png, "IDAT", zlib);
  chunk(png, "IEND", "");
  return png;
}

std::filesystem::path make_bundle(const std::filesystem::path& folder, const std::string& file_name,
                                  const bundle_spec& spec) {
  auto bundle = folder / file_name;
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  auto member = [&](const char* key, const std::string& value) {
    if (!value.empty()) plist += "\t<key>" + std::string(key) + "</key>\n\t<string>" + xml_escaped(value) + "</string>\n";
  };
  member("CFBundleIdentifier", spec.identifier);
  member("CFBundleName", spec.name);
  member("CFBundleDisplayName", spec.display_name);
  member("CFBundleExecutable", spec.executable);
  member("CFBundleIconFile", spec.icon_file);
  plist += "</dict>\n</plist>\n";
  hvx::testing::write_file(bundle / "Contents" / "Info.plist", plist);
  if (!spec.program.empty()) {
    make_script(bundle / "Contents" / "MacOS" / (spec.executable.empty() ? bundle.stem().string() : spec.executable),
                spec.program);
  }
  for (const auto& [name, width] : spec.icon_pngs) {
    hvx::testing::write_file(bundle / "Contents" / "Resources" / name, make_png(width, width));
  }
  return bundle;
}

std::filesystem::path make_desktop_entry(const std::filesystem::path& folder, const std::string& file_name,
                                         const std::string& body) {
  auto file = folder / file_name;
  hvx::testing::write_file(file, "[Desktop Entry]\n" + body);
  return file;
}

void make_script(const std::filesystem::path& file, const std::string& body) {
  hvx::testing::write_file(file, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

}  // namespace hvx::apps_testing
