// Test support: a real second process whose standard output goes to a file,
// killed and reaped when the object goes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/testing/cadro_root_test.h"

namespace hvx::testing {

class test_process {
 public:
  // How to start a process other than as this one.
  struct start_as {
    uid_t uid;                // its user (and group), with no other groups; root only
    rlim_t descriptors = 0;   // its limit of open descriptors, when not 0
  };

  // Starts argv[0] with the rest as arguments; standard output (and error)
  // go to output_file when one is given.
  explicit test_process(std::vector<std::string> argv, std::filesystem::path output_file = {});
  // The same as another user or with fewer descriptors, from a fresh signal
  // state; the output file is opened by this process.
  test_process(std::vector<std::string> argv, std::filesystem::path output_file, start_as how);
  ~test_process();
  test_process(const test_process&) = delete;
  test_process& operator=(const test_process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or -1 when the process ended by a signal or is not ours.
  int wait();
  void kill(int signal);
  std::string output() const;
  // Waits until the output holds the text.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
  std::filesystem::path output_file_;
};

// A built program that another user may run wherever the build lies (a build
// folder only root may enter): the program and every library it loads from
// outside the system's folders, copied side by side into folder, each finding
// the others through its run path "$ORIGIN". The folder and the copies may be
// read and run by everyone; the folders above it are the caller's to open. The
// copy's path, or an empty path with the reason in why when even a copy cannot be
// made (a library that cannot be found or copied, no patchelf).
std::filesystem::path copy_for_any_user(const std::filesystem::path& program, const std::filesystem::path& folder,
                                        std::string& why);

}  // namespace hvx::testing
