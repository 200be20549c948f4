// The client as root installs it for every user (scripts/install-api-client.sh, the README's
// step): the copy and its libraries find each other only through folders of the installation,
// never through the build, whose owner is not root, and the copy follows no link of the build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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

// A build whose owner is another user (nobody): its client, and a library of its own the client
// loads, made by the compiler. What root's copy takes from there is a regular file of that owner's
// or root's as it stands, never what a link names: a link at the client or at its library to
// root's own program (0700 in a 0700 folder), a FIFO there or a file of a third user is refused
// with a line that names it, and nothing is installed; so is a link on its way (a folder of the
// build swapped for a link), which the copy, reading through the build folder's descriptor one
// folder at a time, never follows.
TEST_F(install_api_client, a_file_of_the_build_that_is_a_link_or_not_its_owners_is_refused_and_nothing_is_installed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's build";
  auto const secret = root() / "secret";
  std::filesystem::create_directories(secret);
  hvx::testing::write_file(secret / "library.c", "int secret_library(void) { return 7; }\n");
  ASSERT_EQ(run_command("cc -shared -fPIC -o '" + (secret / "libfake.so").string() + "' '" +
                        (secret / "library.c").string() + "' && cp /bin/true '" + (secret / "program").string() + "'")
                .status,
            0);
  ::chmod((secret / "program").c_str(), 0700);
  ::chmod((secret / "libfake.so").c_str(), 0700);
  ::chmod(secret.c_str(), 0700);

  auto const build = root() / "build";
  auto const client = build / "tools" / "api_client" / "cadro-api-client";
  auto const library = build / "lib" / "libfake.so";
  // The build as its owner makes it: the client loads libfake.so of the build.
  auto const make_build = [&] {
    std::filesystem::remove_all(build);
    std::filesystem::create_directories(client.parent_path());
    std::filesystem::create_directories(library.parent_path());
    hvx::testing::write_file(build / "library.c", "int fake_library(void) { return 0; }\n");
    hvx::testing::write_file(build / "main.c", "int fake_library(void);\nint main(void) { return fake_library(); }\n");
    ASSERT_EQ(run_command("cc -shared -fPIC -o '" + library.string() + "' '" + (build / "library.c").string() +
                          "' && cc -o '" + client.string() + "' '" + (build / "main.c").string() + "' -L'" +
                          library.parent_path().string() + "' -lfake -Wl,-rpath,'" + library.parent_path().string() +
                          "' && chown -R nobody: '" + build.string() + "'")
                  .status,
              0);
  };
  auto const linked = [](const std::filesystem::path& at, const std::filesystem::path& to) {
    std::filesystem::remove(at);
    std::filesystem::create_symlink(to, at);
    ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
  };
  struct row {
    const char* name;
    std::function<void()> change;
    std::filesystem::path refused;  // empty: installed
    std::string why;
  };
  std::vector<row> const rows{
      {"the build as its owner made it", [] {}, {}, {}},
      {"the client a link to root's own program", [&] { linked(client, secret / "program"); }, client,
       "it is a symbolic link"},
      {"the client's library a link to root's own library", [&] { linked(library, secret / "libfake.so"); }, library,
       "it is a symbolic link"},
      {"the client a FIFO",
       [&] {
         std::filesystem::remove(client);
         ASSERT_EQ(::mkfifo(client.c_str(), 0666), 0);
       },
       client, "it is no regular file"},
      {"the client a file of a third user",
       [&] { ASSERT_EQ(::chown(client.c_str(), 1, 1), 0); }, client,
       "it belongs to uid 1, neither to the build's owner (uid 65534) nor to root"},
      {"the client's folder a link to a folder of root's holding its program",
       [&] {
         std::filesystem::create_directories(root() / "roots-folder");
         std::filesystem::copy_file(secret / "program", root() / "roots-folder" / "cadro-api-client");
         ::chmod((root() / "roots-folder" / "cadro-api-client").c_str(), 0700);
         std::filesystem::remove_all(client.parent_path());
         linked(client.parent_path(), root() / "roots-folder");
       },
       client, "tools/api_client on its way is a symbolic link"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    make_build();
    r.change();
    auto const prefix = root() / "usr-local";
    std::filesystem::remove_all(prefix);
    std::filesystem::create_directories(prefix / "lib");
    auto const installed = run_command("CADRO_BUILD_DIR='" + build.string() + "' timeout 60 '" + CADRO_SOURCE_DIR +
                                       "/scripts/install-api-client.sh' --prefix '" + prefix.string() + "' 2>&1");
    if (r.refused.empty()) {
      ASSERT_EQ(installed.status, 0) << installed.output;
      EXPECT_TRUE(std::filesystem::is_regular_file(prefix / "bin" / "cadro-api-client"));
      EXPECT_TRUE(std::filesystem::is_regular_file(prefix / "lib" / "cadro-api-client" / "libfake.so"));
      EXPECT_EQ(run_command("'" + (prefix / "bin" / "cadro-api-client").string() + "'").status, 0) << "it runs";
      continue;
    }
    EXPECT_EQ(installed.status, 1) << installed.output;
    EXPECT_EQ(installed.output, "install-api-client: the build's " + r.refused.string() + " is refused: " + r.why +
                                    "; nothing is installed\n");
    EXPECT_FALSE(std::filesystem::exists(prefix / "bin" / "cadro-api-client"));
    std::vector<std::string> left;
    for (auto const& entry : std::filesystem::directory_iterator(prefix / "lib")) left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }
}

// --help is an answer, on standard output with status 0; an unknown option a refusal.
TEST_F(install_api_client, help_goes_to_standard_output_and_ends_0) {
  std::string const script = std::string("'") + CADRO_SOURCE_DIR + "/scripts/install-api-client.sh'";
  auto const help = run_command(script + " --help 2>/dev/null");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: ", 0), 0u) << help.output;
  EXPECT_EQ(run_command(script + " --help 2>&1 >/dev/null").output, "");
  auto const unknown = run_command(script + " --hlep 2>&1 >/dev/null");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.output.rfind("usage: ", 0), 0u) << unknown.output;
}

}  // namespace
