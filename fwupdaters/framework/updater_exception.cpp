// The framework's exception prints itself where the parent reads it.
#include <cstdio>

#include "fwupdaters/framework/updater.h"

namespace hvx {

updater_exception::updater_exception(const std::string& message) : std::runtime_error(message) {
  std::fputs("> error: ", stdout);
  std::fputs(message.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace hvx
