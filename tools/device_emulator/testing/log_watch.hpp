// For device tests: the process log written into a temporary folder for the watch's life, with
// the number of times a text was logged since the watch began (or was cleared).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hvx::testing {

class log_capture;

class log_watch {
 public:
  log_watch();
  ~log_watch();
  log_watch(const log_watch&) = delete;
  log_watch& operator=(const log_watch&) = delete;

  std::string text();
  std::size_t count(const std::string& needle);
  // The lines logged at the error level since the watch began (or was cleared).
  std::vector<std::string> error_lines();
  void clear();

 private:
  std::filesystem::path m_folder;
  std::unique_ptr<log_capture> m_capture;
  std::size_t m_from = 0;
};

}  // namespace hvx::testing
