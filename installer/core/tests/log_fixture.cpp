// Test support; see log_fixture.h.
#include "installer/core/tests/log_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "common/testing/cadro_root_test.h"

namespace hvx::installer::testing {

installer_log_capture::installer_log_capture(const std::filesystem::path& folder)
    : log_(std::make_unique<log_manager>([folder] { return folder; })) {
  set_log(log_.get());
}

installer_log_capture::~installer_log_capture() {
  // Detached before the manager is shut down and destroyed, so the pointer handed to set_log does
  // not outlive it.
  set_log(nullptr);
  // A test that called text() has already stopped the log, so shutdown() must bear repeated calls.
  log_->shutdown();
}

std::string installer_log_capture::text() {
  log_->shutdown();
  return hvx::testing::read_file(log_->file());
}

std::vector<std::string> installer_log_capture::messages() {
  std::vector<std::string> result;
  std::istringstream lines(text());
  for (std::string line; std::getline(lines, line);) {
    for (auto& written : written_lines(message_of(line))) result.push_back(std::move(written));
  }
  return result;
}

std::vector<std::string> written_lines(const std::string& message) {
  // Starting with one empty line means an empty message gives one empty string, and a trailing
  // "\n" escape an empty last one.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\\' && i + 1 < message.size()) {
      if (message[i + 1] == 'n') {
        lines.emplace_back();
      } else {
        // Both characters are consumed together, so an escaped backslash before an n (\\n) stays
        // whole and splits nothing.
        lines.back() += message.substr(i, 2);
      }
      ++i;
    } else {
      lines.back() += message[i];
    }
  }
  return lines;
}

std::string message_of(const std::string& line) {
  // "Info " is padded to the width of "Error"; the thread id may be negative.
  static const std::regex prefix(R"(^(Info |Error) \d\d-\d\d-\d\d \d\d:\d\d:\d\d -?\d{6,} )");
  std::smatch match;
  if (std::regex_search(line, match, prefix)) return match.suffix();
  return line;
}

// Matches whole messages, not parts of them.
bool contains(const std::vector<std::string>& messages, const std::string& message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// A closing line feed adds no empty line: "a\nb\n" gives two, empty text none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_script(const std::filesystem::path& file, const std::string& body) {
  hvx::testing::write_file(file, "#!/bin/sh\n" + body + "\n");
  ::chmod(file.c_str(), 0755);
}

}  // namespace hvx::installer::testing
