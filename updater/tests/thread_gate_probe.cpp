// A preloaded library for tests: while the file that CADRO_THREAD_GATE names exists, every new
// thread of the process it is loaded into is refused as a task limit refuses it (pthread_create
// answers EAGAIN); otherwise threads start as usual.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

bool gate_closed() {
  static const char* const gate = std::getenv("CADRO_THREAD_GATE");
  return gate && ::access(gate, F_OK) == 0;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  if (gate_closed()) return EAGAIN;
  static const auto next = reinterpret_cast<create_function>(::dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attributes, start, argument);
}
