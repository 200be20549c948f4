// The firmware location check: a root-run updater takes firmware only from the suite's
// protected updates folder, unless an administrator switched local updates on.
#pragma once

#include <string>

namespace hvx {

// The path made absolute against the current folder and normalised lexically (no link is
// resolved).
std::string normalize_path(const std::string& path);

class filesystem_security {
 public:
  // Returns when the file may be used; throws updater_exception with the text that tells
  // how to allow it otherwise. Whether the file exists is not looked at.
  static void verify_path(std::string path);
};

}  // namespace hvx
