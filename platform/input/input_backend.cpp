// The process's input backend.
#include "platform/input/input_events.hpp"

#include <atomic>

namespace hvx::platform::input {
namespace {

std::atomic<backend*>& installed() {
  static std::atomic<backend*> slot{nullptr};
  return slot;
}

}  // namespace

backend& current() {
  if (auto* b = installed().load()) return *b;
  return x11_backend();
}

void install(backend* replacement) { installed().store(replacement); }

}  // namespace hvx::platform::input
