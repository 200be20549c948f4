// The client as root installs it for every user (scripts/install-api-client.sh, the README's
// step): the copy and its libraries find each other only through folders of the installation,
// never through the build, whose owner is not root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::run_command;

class install_api_client : public hvx::testing::cadro_root_test {};

// Each folder a run path of the file names, $ORIGIN read as the file's own folder.
std::vector<std::filesystem::path> run_path_folders(const std::filesystem::path& file, std::string& dynamic) {
  dynamic = run_command("readelf -d '" + file.string() + "'").output;
  std::vector<std::filesystem::path> folders;
  std::regex const entry(R"(\((RUNPATH|RPATH)\)\s+Library r(un)?path: \[([^\]]*)\])");
  for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), entry), end; it != end; ++it) {
    std::istringstream paths((*it)[3].str());
    for (std::string path; std::getline(paths, path, ':');) {
      for (auto at = path.find("$ORIGIN"); at != std::string::npos; at = path.find("$ORIGIN")) {
        path.replace(at, 7, file.parent_path().string());
      }
      folders.push_back(std::filesystem::path(path).lexically_normal());
    }
  }
  return folders;
}

TEST_F(install_api_client, the_installed_client_and_its_libraries_load_nothing_from_outside_the_installation) {
  auto const prefix = root() / "usr-local";
  auto const installed = run_command("CADRO_BUILD_DIR='" + std::string(CADRO_BINARY_DIR) + "' '" + CADRO_SOURCE_DIR +
                                     "/scripts/install-api-client.sh' --prefix '" + prefix.string() + "' 2>&1");
  ASSERT_EQ(installed.status, 0) << installed.output;
  auto const client = prefix / "bin" / "cadro-api-client";
  ASSERT_TRUE(std::filesystem::is_regular_file(client));
  std::vector<std::filesystem::path> files{client};
  for (auto const& entry : std::filesystem::directory_iterator(prefix / "lib" / "cadro-api-client")) {
    files.push_back(entry.path());
  }
  EXPECT_GT(files.size(), 1u) << "the build's libraries come with it";
  uid_t const me = ::geteuid();
  for (auto const& file : files) {
    SCOPED_TRACE(file.string());
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, me);
    EXPECT_EQ(st.st_mode & 022, 0u);
    std::string dynamic;
    for (auto const& folder : run_path_folders(file, dynamic)) {
      // Inside the installation, and no one's but the installer's to change from there down.
      auto const inside = folder.lexically_relative(prefix);
      EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << folder << "\n" << dynamic;
      for (auto at = folder; at != prefix && at.has_relative_path(); at = at.parent_path()) {
        struct stat folder_st {};
        if (::stat(at.c_str(), &folder_st) != 0) continue;  // a folder that does not stand loads nothing
        EXPECT_EQ(folder_st.st_uid, me) << at;
        EXPECT_EQ(folder_st.st_mode & 022, 0u) << at;
      }
    }
  }
  // And it runs, its libraries found there.
  auto const libraries = run_command("ldd '" + client.string() + "'");
  EXPECT_EQ(libraries.output.find(CADRO_BINARY_DIR), std::string::npos) << libraries.output;
  EXPECT_EQ(libraries.output.find("not found"), std::string::npos) << libraries.output;
  EXPECT_EQ(run_command("'" + client.string() + "' --help >/dev/null 2>&1").status, 0);
}

}  // namespace
