// The process's input backend.
#include "platform/input/event_tap.hpp"
#include "platform/input/input_events.hpp"

#include <atomic>

namespace hvx::platform::input {
namespace {

std::atomic<backend*>& installed() {
  static std::atomic<backend*> slot{nullptr};
  return slot;
}

std::atomic<tap_source*>& installed_tap_source() {
  static std::atomic<tap_source*> slot{nullptr};
  return slot;
}

}  // namespace

backend& current() {
  if (auto* b = installed().load()) return *b;
  return x11_backend();
}

void install(backend* replacement) { installed().store(replacement); }

tap_source& current_tap_source() {
  if (auto* s = installed_tap_source().load()) return *s;
  return x11_tap_source();
}

void install_tap_source(tap_source* replacement) { installed_tap_source().store(replacement); }

}  // namespace hvx::platform::input
