// The helper's lines, which the installer logs: faults on standard error
// (logged when the installation fails), what became of the suite on
// standard output (logged with a success).
#pragma once

#include <cstdio>
#include <string>

#include "installer/core/install_script.h"

namespace hvx::installer::helper {

inline void say(const std::string& text) { std::fprintf(stderr, "%s\n", install_helper_line(text).c_str()); }

inline void tell(const std::string& text) {
  std::fprintf(stdout, "%s\n", install_helper_line(text).c_str());
  std::fflush(stdout);
}

}  // namespace hvx::installer::helper
