// The daemon's systemd units: the lines that make it restart only after a crash, and
// systemd-analyze's verdict on each unit with its ExecStart pointing at the built program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;

const std::string installed_program = "/opt/HvxKeenframe.app/Contents/MacOS/HvxKeenframe";

struct UnitCase {
  const char* kind;  // the folder under systemd/ and the manager that runs it
  const char* wanted_by;
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.kind; }

class DaemonUnit : public hvx::testing::cadro_root_test, public ::testing::WithParamInterface<UnitCase> {
 protected:
  std::string Unit() const {
    return read_file(std::string(CADRO_SOURCE_DIR) + "/framing/appKF4RerAzusDaemon/systemd/" + GetParam().kind +
                     "/hvxkeenframe.service");
  }
  // systemd-analyze verify on a copy of the unit whose ExecStart names `program`; its status and
  // every line it wrote.
  hvx::testing::command_result Verify(const std::string& program) {
    std::string unit = std::regex_replace(Unit(), std::regex("ExecStart=\\S+"), "ExecStart=" + program);
    const auto folder = root() / GetParam().kind;
    write_file(folder / "hvxkeenframe.service", unit);
    std::string manager;
    if (std::string(GetParam().kind) == "user") {
      // A user manager of our own needs a private runtime folder.
      const auto runtime = root() / "runtime";
      std::filesystem::create_directories(runtime);
      ::chmod(runtime.c_str(), 0700);
      manager = "XDG_RUNTIME_DIR=" + runtime.string() + " systemd-analyze --user";
    } else {
      manager = "systemd-analyze";
    }
    return run_command("cd " + folder.string() + " && " + manager + " verify ./hvxkeenframe.service 2>&1");
  }
};

TEST_P(DaemonUnit, RestartsTheInstalledProgramOnFailureButNotAfterAFailedStart) {
  const std::string unit = Unit();
  const std::vector<std::string> lines = {"[Service]",
                                          "ExecStart=" + installed_program,
                                          "Restart=on-failure",
                                          "RestartPreventExitStatus=15",
                                          "Environment=HVX_LOG_SINK=stderr",
                                          "[Install]",
                                          std::string("WantedBy=") + GetParam().wanted_by};
  for (const std::string& line : lines) {
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
  }
}

TEST_P(DaemonUnit, SystemdAnalyzeAcceptsItWithTheBuiltProgram) {
  auto verdict = Verify(KF4_DAEMON_PROGRAM);
  EXPECT_EQ(verdict.status, 0) << verdict.output;
  // Warnings (an unknown key, a bad value) leave the status at 0: none may name the unit.
  EXPECT_EQ(verdict.output.find("hvxkeenframe.service"), std::string::npos) << verdict.output;

  // The check does look at the program: a missing one is refused.
  auto missing = Verify((root() / "missing" / "HvxKeenframe").string());
  EXPECT_NE(missing.status, 0) << missing.output;
  EXPECT_NE(missing.output.find("is not executable"), std::string::npos) << missing.output;
}

INSTANTIATE_TEST_SUITE_P(Managers, DaemonUnit,
                         ::testing::Values(UnitCase{"user", "default.target"}, UnitCase{"system", "multi-user.target"}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
