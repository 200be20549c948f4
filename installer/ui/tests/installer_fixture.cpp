// Test support; see installer_fixture.h.
#include "installer/ui/tests/installer_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "common/testing/cadro_root_test.h"
#include "installer/core/tests/log_fixture.h"

namespace hvx::installer::testing {

std::filesystem::path installer_program(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "MacOS" / "CadroInstaller";
}

std::filesystem::path make_installer_bundle(const std::filesystem::path& folder, const bundle_resources& resources) {
  auto const bundle = folder / "CadroInstaller.app";
  std::filesystem::create_directories(folder);
  std::filesystem::copy(CADRO_INSTALLER_BUNDLE, bundle, std::filesystem::copy_options::recursive);
  auto const res = bundle / "Contents" / "Resources";
  for (auto const& [name, body] : resources.scripts) write_script(res / name, body);
  for (auto const& [name, bytes] : resources.files) hvx::testing::write_file(res / name, bytes);
  if (!resources.payload.empty()) {
    std::filesystem::create_directories(res / "Applications");
    auto const made = hvx::testing::run_command("tar -C '" + resources.payload.string() + "' -czf '" +
                                                (res / "Applications" / "Cadro.tgz").string() + "' Cadro.app");
    EXPECT_EQ(made.status, 0);
  }
  // Folders another user can pass through, as an unpacked image's are.
  for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
  }
  ::chmod(folder.c_str(), 0755);
  ::chmod(bundle.c_str(), 0755);
  return bundle;
}

void make_recording_app(const std::filesystem::path& folder, const std::filesystem::path& record,
                        const std::string& version) {
  auto const bundle = folder / "Cadro.app";
  hvx::testing::write_file(bundle / "Contents" / "Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                           "\t<key>CFBundleIdentifier</key>\n\t<string>com.harvenix.didavoza</string>\n"
                           "\t<key>CFBundleExecutable</key>\n\t<string>Cadro</string>\n"
                           "\t<key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n");
  write_script(bundle / "Contents" / "MacOS" / "Cadro",
             "printf '%s|' \"$#\" \"$@\" > '" + record.string() + ".tmp'; id -u >> '" + record.string() +
                 ".tmp'; printf '%s' \"$DISPLAY\" >> '" + record.string() + ".tmp'; mv '" + record.string() +
                 ".tmp' '" + record.string() + "'");
}

std::filesystem::path newest_log(const std::filesystem::path& folder) {
  std::filesystem::path newest;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto const name = it->path().filename().string();
    if (name.rfind("installer-", 0) != 0 || !name.ends_with(".log")) continue;
    if (newest.empty() || it->path().filename() > newest.filename()) newest = it->path();
  }
  return newest;
}

std::vector<std::string> log_messages_in(const std::filesystem::path& folder) {
  std::vector<std::string> messages;
  auto const file = newest_log(folder);
  if (file.empty()) return messages;
  std::istringstream lines(hvx::testing::read_file(file));
  for (std::string line; std::getline(lines, line);) messages.push_back(message_of(line));
  return messages;
}

}  // namespace hvx::installer::testing
