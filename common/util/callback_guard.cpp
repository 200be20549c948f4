// The process-wide registry of callback guards; see callback_guard.h.
#include "common/util/callback_guard.h"

#include <atomic>
#include <memory>
#include <vector>

namespace hvx::util {
namespace {

struct entry {
  std::unique_ptr<callback_guard> guard;
  bool released = false;
  std::chrono::steady_clock::time_point release_time{};
};

struct registry {
  std::mutex mutex;
  std::vector<entry> entries;  // creation order
};

registry& guards() {
  static auto* instance = new registry;  // callbacks may still fire during exit
  return *instance;
}

std::atomic<callback_guard::clock_function> clock_override{nullptr};

std::chrono::steady_clock::time_point now() {
  auto f = clock_override.load();
  return f != nullptr ? f() : std::chrono::steady_clock::now();
}

// Registry locked.
void purge(registry& r) {
  auto limit = now() - callback_guard::lifetime;
  std::erase_if(r.entries, [&](const entry& e) { return e.released && e.release_time < limit; });
}

}  // namespace

callback_guard* callback_guard::create(void* owner) {
  auto guard = std::make_unique<callback_guard>();
  guard->owner = owner;
  callback_guard* result = guard.get();
  registry& r = guards();
  std::lock_guard<std::mutex> lock(r.mutex);
  purge(r);
  r.entries.push_back(entry{std::move(guard)});
  return result;
}

void callback_guard::release(callback_guard* guard) {
  registry& r = guards();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (entry& e : r.entries) {
    if (e.guard.get() == guard && !e.released) {
      e.released = true;
      e.release_time = now();
      break;
    }
  }
  purge(r);
}

void callback_guard::set_clock(clock_function f) { clock_override.store(f); }

size_t callback_guard::registered_count() {
  registry& r = guards();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.entries.size();
}

}  // namespace hvx::util
