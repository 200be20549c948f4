// See system_error_text.h.
#include "common/ipc/transport/system_error_text.h"

#include <cstring>

namespace hvx::ipc {

std::string system_error_text(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (" + std::to_string(error) + ")";
}

}  // namespace hvx::ipc
