// The helper's lines, which the installer logs: faults on standard error
// (logged when the installation fails), what became of the suite on
// standard output (logged with a success).
#pragma once

#include <cstdio>
#include <string>

namespace hvx::installer::helper {

inline void say(const std::string& text) { std::fprintf(stderr, "cadro-install-helper: %s\n", text.c_str()); }

inline void tell(const std::string& text) {
  std::fprintf(stdout, "cadro-install-helper: %s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace hvx::installer::helper
