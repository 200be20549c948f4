// Test support: the installer's log into a folder of the test's, and its
// messages without level, time and thread id; the scripts the tests install.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "installer/core/logging.h"

namespace hvx::installer::testing {

class installer_log_capture {
 public:
  explicit installer_log_capture(const std::filesystem::path& folder);
  ~installer_log_capture();

  // Stops the log (everything handed over is written) and reads the file.
  std::string text();
  // The messages of the lines that carry a prefix, each message written over several lines
  // split into them (written_lines); lines without a prefix as they are.
  std::vector<std::string> messages();

 private:
  std::unique_ptr<log_manager> log_;
};

// The message of a log line, or the line itself when it has no prefix.
std::string message_of(const std::string& line);

// The lines a message was written in, as the log shows them on its one line: split at each
// escaped line feed ("\n"); every other escape stays as the log shows it.
std::vector<std::string> written_lines(const std::string& message);

bool contains(const std::vector<std::string>& messages, const std::string& message);

// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// A shell script (0755) that any user may run.
void write_script(const std::filesystem::path& file, const std::string& body);

}  // namespace hvx::installer::testing
