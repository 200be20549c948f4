// See test_process.h.
#include "common/testing/test_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace hvx::testing {

test_process::test_process(std::vector<std::string> argv, std::filesystem::path output_file)
    : output_file_(std::move(output_file)) {
  std::vector<char*> arguments;
  for (std::string& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output_file_.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (::posix_spawn(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
}

test_process::test_process(std::vector<std::string> argv, std::filesystem::path output_file, start_as how)
    : output_file_(std::move(output_file)) {
  std::vector<char*> arguments;
  for (std::string& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  int out = output_file_.empty() ? -1 : ::open(output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (out >= 0 && (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)) ::_exit(124);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (how.descriptors != 0) {
      rlimit limit{how.descriptors, how.descriptors};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    }
    if (how.uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(how.uid) != 0 || ::setuid(how.uid) != 0)) {
      ::_exit(126);
    }
    ::execv(arguments[0], arguments.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (pid_ < 0) pid_ = 0;
}

test_process::~test_process() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int test_process::wait() {
  if (pid_ <= 0 || reaped_) return -1;
  int status = 0;
  pid_t result = ::waitpid(pid_, &status, 0);
  reaped_ = true;
  if (result != pid_ || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void test_process::kill(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::string test_process::output() const {
  std::ifstream in(output_file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool test_process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  return eventually([&] { return output().find(text) != std::string::npos; }, timeout);
}

}  // namespace hvx::testing
