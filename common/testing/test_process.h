// Test support: a real second process whose standard output goes to a file,
// killed and reaped when the object goes.
#pragma once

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
  // Starts argv[0] with the rest as arguments; standard output (and error)
  // go to output_file when one is given.
  explicit test_process(std::vector<std::string> argv, std::filesystem::path output_file = {});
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

}  // namespace hvx::testing
