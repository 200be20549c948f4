// The thread gate; see thread_gate.hpp.
#include "hvx/testing/thread_gate.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

// Two process-wide atomics join the replaced pthread_create to ThreadGate: with closed set a
// request is counted and refused, otherwise it goes on to the real function.
std::atomic<bool> closed{false};
std::atomic<int> refused{0};

using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  if (closed.load()) {
    refused.fetch_add(1);
    return EAGAIN;
  }
  // RTLD_NEXT skips this definition, which would otherwise call itself; the static keeps the
  // lookup to one.
  static const auto next = reinterpret_cast<create_function>(::dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attributes, start, argument);
}

namespace hvx::testing {

ThreadGate::~ThreadGate() { Open(); }
void ThreadGate::Close() { closed.store(true); }
void ThreadGate::Open() { closed.store(false); }
int ThreadGate::Refused() const { return refused.load(); }

}  // namespace hvx::testing
