// Installs application bundles, desktop entries and PNG icons as real files,
// the way packages lay them out under the Applications folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace hvx::apps_testing {

// A valid grey PNG of that size (uncompressed deflate blocks).
std::string make_png(uint32_t width, uint32_t height);

struct bundle_spec {
  std::string identifier{};
  std::string name{};          // CFBundleName, when not empty
  std::string display_name{};  // CFBundleDisplayName, when not empty
  std::string executable{};    // CFBundleExecutable, when not empty
  std::string program{};       // shell script body installed as that executable, when not empty
  std::string icon_file{};     // CFBundleIconFile, when not empty
  std::map<std::string, uint32_t> icon_pngs{};  // file name in Resources -> width (square)
};

// "<folder>/<file_name>" with Contents/Info.plist and what the description names.
std::filesystem::path make_bundle(const std::filesystem::path& folder, const std::string& file_name,
                                  const bundle_spec& spec);

// "<folder>/<file_name>" with the given lines below "[Desktop Entry]".
std::filesystem::path make_desktop_entry(const std::filesystem::path& folder, const std::string& file_name,
                                         const std::string& body);

// An executable shell script.
void make_script(const std::filesystem::path& file, const std::string& body);

}  // namespace hvx::apps_testing
