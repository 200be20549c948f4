// The log watch on the process log manager.
#include "log_watch.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/testing/cadro_root_test.h"

namespace hvx::testing {

log_watch::log_watch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cadro-log-XXXXXX").string();
  if (const char* made = ::mkdtemp(pattern.data())) m_folder = made;
  m_capture = std::make_unique<log_capture>(m_folder, true);
}

log_watch::~log_watch() {
  m_capture.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}

std::string log_watch::text() {
  std::string all = m_capture->text();
  return m_from < all.size() ? all.substr(m_from) : std::string();
}

std::size_t log_watch::count(const std::string& needle) {
  std::string all = text();
  std::size_t n = 0;
  for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
  return n;
}

std::vector<std::string> log_watch::error_lines() {
  std::vector<std::string> found;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Error", 0) == 0) found.push_back(line);
  return found;
}

void log_watch::clear() { m_from = m_capture->text().size(); }

}  // namespace hvx::testing
