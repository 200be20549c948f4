// Replacing a (forked) process by a script: no argument, default signals, no
// stray descriptor; a program that cannot run leaves the process as it was.
#include "platform/files.h"
#include "platform/process_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::read_file;
using hvx::testing::write_file;
namespace pf = hvx::platform;

class process_image : public hvx::testing::cadro_root_test {
 protected:
  // Runs body in a child process; its exit status.
  static int in_child(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) _exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(process_image, the_script_takes_over_the_process_with_a_clean_start) {
  auto report = root() / "report";
  auto script = root() / "takeover.sh";
  // SigIgn and SigBlk are hexadecimal masks; SIGPIPE is bit 13 (0x1000).
  // The signal state is read by the script's own process image (exec), not
  // while the shell waits for a child.
  write_file(script, "#!/bin/sh\n"
                     "{ echo \"pid $$\"; echo \"args $#\"; if [ -e /proc/$$/fd/7 ]; then echo 'stray open'; fi; } > " +
                         report.string() + "\n"
                     "exec grep -E '^Sig(Ign|Blk)' /proc/self/status >> " + report.string() + "\n");
  ::chmod(script.c_str(), 0755);
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::dup2(::open("/dev/null", O_RDONLY), 7);  // inheritable
    int error = 0;
    int fd = pf::open_trusted_file(script, &error);
    if (fd < 0) _exit(90);
    pf::replace_process_image(fd, script.string());
    _exit(91);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::map<std::string, std::string> facts;
  std::istringstream lines(read_file(report));
  for (std::string line; std::getline(lines, line);) {
    auto cut = line.find_first_of(" \t");
    facts[line.substr(0, cut)] = cut == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", cut));
  }
  EXPECT_EQ(facts["pid"], std::to_string(child)) << "the same process";
  EXPECT_EQ(facts["args"], "0");
  EXPECT_EQ(std::stoull(facts["SigIgn:"], nullptr, 16) & 0x1000, 0u) << "SIGPIPE handled by default";
  EXPECT_EQ(std::stoull(facts["SigBlk:"], nullptr, 16), 0u);
  EXPECT_EQ(facts.count("stray"), 0u) << "descriptor 7 was not inherited";
}

TEST_F(process_image, a_program_that_cannot_run_leaves_the_process_going) {
  auto file = root() / "not-executable.sh";
  write_file(file, "#!/bin/sh\nexit 0\n");
  ::chmod(file.c_str(), 0644);
  int status = in_child([&] {
    ::signal(SIGPIPE, SIG_IGN);
    int error = 0;
    int fd = pf::open_trusted_file(file, &error);
    if (fd < 0) return 90;
    if (pf::replace_process_image(fd, file.string()) != EACCES) return 91;
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    if (now.sa_handler != SIG_IGN) return 92;
    return ::fcntl(fd, F_GETFD) & FD_CLOEXEC ? 0 : 93;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
