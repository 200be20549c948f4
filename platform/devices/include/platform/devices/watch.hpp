// The token of a running watch (hot-plug, connect or list-change notifications): destroying
// it ends the watch, and no callback of it runs after the destructor returned.
#pragma once

#include <memory>

namespace hvx::platform {

class watch_token {
 public:
  virtual ~watch_token() = default;
};
using watch_ptr = std::unique_ptr<watch_token>;

}  // namespace hvx::platform
