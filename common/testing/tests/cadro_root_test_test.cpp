// The fixture leaves the temporary folder as it found it: the probe's cases, a fresh process, a
// helper that writes until the fixture goes, a temporary file of the platform and a program
// that makes a temporary folder, run with a temporary folder of their own.
#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"

namespace {

class cadro_root_fixture : public hvx::testing::cadro_root_test {};

TEST_F(cadro_root_fixture, its_cases_leave_nothing_in_the_temporary_folder) {
  const auto temp = root() / "probe-temp";
  std::filesystem::create_directories(temp);
  auto run = hvx::testing::run_command("TMPDIR='" + temp.string() + "' " CADRO_ROOT_PROBE " 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 4 tests."), std::string::npos) << run.output;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp)) {
    left.push_back(std::filesystem::relative(entry.path(), temp).string());
  }
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

}  // namespace
