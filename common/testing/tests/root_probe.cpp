// Cases of the fixture that each leave something behind unless the fixture takes it away: run
// as a program of their own by cadro_root_test_test, with a temporary folder that must be empty
// when the program ends.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/testing/fresh_process.h"
#include "platform/files.h"

namespace {

using hvx::testing::cadro_root_test;

TEST_F(cadro_root_test, a_case_in_a_fresh_process_writes_into_its_root) {
  hvx::testing::InFreshProcess([&] { hvx::testing::write_file(root() / "fresh" / "file", "written"); });
}

// A helper of the fixture, as a program a member holds, that goes on writing into the root
// until it is ended with the fixture.
struct late_writer {
  std::filesystem::path folder;
  ~late_writer() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hvx::testing::write_file(folder / "late" / "file", "written after the test");
  }
};

class with_a_late_writer : public cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    writer.folder = root();
  }
  late_writer writer;
};

TEST_F(with_a_late_writer, its_helper_writes_until_the_fixture_goes) { SUCCEED(); }

TEST_F(cadro_root_test, a_temporary_file_of_the_platform_is_left_as_downloads_leave_theirs) {
  auto file = hvx::platform::create_temp_file("probe-");
  ASSERT_GE(file.fd, 0) << file.error;
  ::close(file.fd);
}

TEST_F(cadro_root_test, a_program_it_starts_makes_a_temporary_folder) {
  EXPECT_EQ(hvx::testing::run_command("mktemp -d >/dev/null").status, 0);
}

}  // namespace
