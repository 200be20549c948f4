// Scope kept around each unit of work of a worker thread. Linux has no
// autorelease pools, so the scope holds nothing; it stays so that the code
// around it keeps its shape.
#pragma once

namespace hvx::util {

class autorelease_pool {
 public:
  autorelease_pool() = default;
  ~autorelease_pool() = default;
  autorelease_pool(const autorelease_pool&) = delete;
  autorelease_pool& operator=(const autorelease_pool&) = delete;
  void refresh() {}
};

}  // namespace hvx::util
