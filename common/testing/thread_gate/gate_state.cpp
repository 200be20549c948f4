// The C library's pthread_create behind the gate's own.
#include "gate_state.h"

#include <dlfcn.h>
#include <pthread.h>

namespace hvx::testing::gate {

// Passes a start on to the pthread_create that comes after this object in the loader's search
// order.
int next_pthread_create(void* thread, const void* attributes, void* (*start)(void*), void* argument) {
  using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT skips this object's own definition; the static keeps the lookup to one.
  static const auto next = reinterpret_cast<create_function>(::dlsym(RTLD_NEXT, "pthread_create"));
  return next(static_cast<pthread_t*>(thread), static_cast<const pthread_attr_t*>(attributes), start, argument);
}

}  // namespace hvx::testing::gate
