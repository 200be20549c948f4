// See test_process.h.
#include "common/testing/test_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// Starts a child process, follows it through its output file and its exit status, and prepares
// program copies that another user can run. One constructor spawns directly; the other forks, so
// that it can change limits, signals and user before the exec. Both leave pid_ at 0 when no child
// was made, and wait(), kill() and the destructor act only on a positive pid_ not yet reaped.
// copy_for_any_user() works apart from the class, turning ldd's listing into copies that patchelf
// then changes.
extern char** environ;

namespace hvx::testing {

test_process::test_process(std::vector<std::string> argv, std::filesystem::path output_file)
    : output_file_(std::move(output_file)) {
  // These pointers lead into argv's own strings, which live until the constructor returns; the
  // null ends the list.
  std::vector<char*> arguments;
  for (std::string& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output_file_.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added, so descriptor 2 joins the file only once 1 is
    // open on it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (::posix_spawn(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
}

test_process::test_process(std::vector<std::string> argv, std::filesystem::path output_file, start_as how)
    : output_file_(std::move(output_file)) {
  // Built before the fork, so the child needs no allocation before its exec.
  std::vector<char*> arguments;
  for (std::string& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  // Opened before the user changes, so the new user needs no right to create the file. O_CLOEXEC
  // closes this descriptor at the exec, while the duplicates at 1 and 2 stay open.
  int out = output_file_.empty() ? -1 : ::open(output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Setup failures in the child show up only as exit statuses: 124 for the output, 125 for the
    // limit, 126 for the user, 127 for the exec.
    if (out >= 0 && (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)) ::_exit(124);
    // A blocked mask and an ignored SIGPIPE would both outlive the exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (how.descriptors != 0) {
      rlimit limit{how.descriptors, how.descriptors};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    }
    // The groups and the gid must go first: once setuid has given up root, neither call would be
    // permitted.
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
  // After reaping, the system may give the number to another process, so it must not be signalled
  // again.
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
  // WEXITSTATUS means something only for a normal exit; a child ended by SIGKILL gives -1.
  if (result != pid_ || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void test_process::kill(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::string test_process::output() const {
  // Without an output file the open fails and the result is an empty string.
  std::ifstream in(output_file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool test_process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  // Each check reads the whole file again, so text written in several pieces is still found.
  return eventually([&] { return output().find(text) != std::string::npos; }, timeout);
}

namespace {

// The libraries the loader finds for a program, each by the name it is asked
// for and the file it resolves to; a library not found gives an empty file.
std::vector<std::pair<std::string, std::filesystem::path>> loaded_libraries(const std::filesystem::path& program) {
  std::vector<std::pair<std::string, std::filesystem::path>> found;
  auto const listed = run_command("ldd '" + program.string() + "' 2>&1");
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    auto const arrow = line.find(" => ");
    // Lines without an arrow, such as the loader's own, name no file looked up by name.
    if (arrow == std::string::npos) continue;
    auto const first = line.find_first_not_of(" \t");
    std::string const name = line.substr(first, arrow - first);
    std::string rest = line.substr(arrow + 4);
    if (rest.starts_with("not found")) {
      found.emplace_back(name, std::filesystem::path());
      continue;
    }
    // From "libx.so => /opt/libx.so (0x7f00)" this keeps "/opt/libx.so", cutting off the load
    // address.
    found.emplace_back(name, std::filesystem::path(rest.substr(0, rest.find(" ("))));
  }
  return found;
}

// The system's libraries, which every user may read where they lie.
bool in_system_folder(const std::filesystem::path& file) {
  for (const char* folder : {"/lib/", "/lib64/", "/usr/"}) {
    if (file.string().starts_with(folder)) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path copy_for_any_user(const std::filesystem::path& program, const std::filesystem::path& folder,
                                        std::string& why) {
  why.clear();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The explicit chmod is needed because the umask may have narrowed the mode, or the folder may
  // have stood before.
  if (ec || ::chmod(folder.c_str(), 0755) != 0) {
    why = "cannot make " + folder.string();
    return {};
  }
  if (::access("/usr/bin/patchelf", X_OK) != 0) {
    why = "patchelf is not installed";
    return {};
  }
  auto const copy = folder / program.filename();
  std::vector<std::filesystem::path> copies{copy};
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    why = "cannot copy " + program.string() + ": " + ec.message();
    return {};
  }
  // The original is asked, not the copy, whose new place could break run paths relative to the
  // program.
  for (auto const& [name, file] : loaded_libraries(program)) {
    if (file.empty()) {
      why = program.string() + " finds no " + name;
      return {};
    }
    if (in_system_folder(file)) continue;
    // Named as the loader asks for it, which can differ from the file name it resolved to.
    copies.push_back(folder / name);
    std::filesystem::copy_file(file, copies.back(), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      why = "cannot copy " + file.string() + ": " + ec.message();
      return {};
    }
  }
  for (auto const& file : copies) {
    // The single quotes keep the shell from expanding $ORIGIN, which the loader must read
    // literally.
    auto const set = run_command("/usr/bin/patchelf --set-rpath '$ORIGIN' '" + file.string() + "' 2>&1");
    if (set.status != 0 || ::chmod(file.c_str(), 0755) != 0) {
      why = "cannot set the run path of " + file.string() + ": " + set.output;
      return {};
    }
  }
  return copy;
}

}  // namespace hvx::testing
