// The in-process thread gate; see thread_gate.h.
#include "common/testing/thread_gate/thread_gate.h"

#include <pthread.h>

#include <cerrno>

#include "gate_state.h"

namespace {

hvx::testing::gate::state& gate_state() {
  static hvx::testing::gate::state state;
  return state;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  if (gate_state().refuse_this_start()) return EAGAIN;
  return hvx::testing::gate::next_pthread_create(thread, attributes, start, argument);
}

namespace hvx::testing {

using gate::mode;

ThreadGate::~ThreadGate() { Open(); }
void ThreadGate::Close() { gate_state().set(mode::closed); }
void ThreadGate::Open() { gate_state().set(mode::open); }
void ThreadGate::RefuseNth(int n) { gate_state().set(mode::nth, n); }
bool ThreadGate::NthRefused() const { return gate_state().nth_refused.load(); }
int ThreadGate::Asked() const { return gate_state().asked.load(); }
int ThreadGate::Refused() const { return gate_state().refused.load(); }

}  // namespace hvx::testing
