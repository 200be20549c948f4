// Which processes use an installer image's folder: their working folder,
// their program or an open file in it, seen through /proc as the updater
// sees them.
#include "updater/installer_launch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"

namespace {

using hvx::testing::eventually;
using hvx::testing::test_process;

class folder_users : public hvx::testing::cadro_root_test {};

TEST_F(folder_users, a_working_folder_a_program_or_an_open_file_inside_uses_the_folder) {
  auto const base = root() / "volumes";
  auto const cwd = base / "cwd", program = base / "program", file = base / "file", idle = base / "idle";
  for (auto const& f : {cwd, program, file, idle}) std::filesystem::create_directories(f / "inner");
  hvx::testing::write_file(file / "inner" / "data", "x");
  hvx::testing::write_file(idle / "data", "x");
  std::filesystem::copy_file("/bin/sleep", program / "inner" / "sleep");
  ::chmod((program / "inner" / "sleep").c_str(), 0755);
  // The folders are named through a link, as a CADRO_ROOT may lie behind one.
  std::filesystem::create_directory_symlink(base, root() / "link");
  auto const named = [&](const std::filesystem::path& f) { return root() / "link" / f.filename(); };

  test_process in_cwd({"/bin/sh", "-c", "cd '" + (cwd / "inner").string() + "' && exec sleep 60"});
  test_process running({(program / "inner" / "sleep").string(), "60"});
  test_process reading({"/bin/sh", "-c", "exec 3<'" + (file / "inner" / "data").string() + "'; cd /; exec sleep 60"});
  // Each has become what it is once its program is sleep.
  auto const settled = [](pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep";
  };
  ASSERT_TRUE(eventually([&] { return settled(in_cwd.pid()) && settled(running.pid()) && settled(reading.pid()); }));

  auto const users = hvx::elevated::processes_using({named(cwd), named(program), named(file), named(idle)});
  auto const of = [&](const std::filesystem::path& f) {
    auto found = users.find(named(f));
    return found == users.end() ? std::vector<pid_t>() : found->second;
  };
  EXPECT_EQ(of(cwd), std::vector<pid_t>{in_cwd.pid()});
  EXPECT_EQ(of(program), std::vector<pid_t>{running.pid()});
  EXPECT_EQ(of(file), std::vector<pid_t>{reading.pid()});
  EXPECT_EQ(users.count(named(idle)), 0u);

  // An ended process uses nothing, even before it is reaped.
  in_cwd.kill(SIGKILL);
  EXPECT_TRUE(eventually([&] { return hvx::elevated::processes_using({named(cwd)}).empty(); }));
}

}  // namespace
