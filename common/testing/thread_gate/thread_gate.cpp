// The in-process thread gate; see thread_gate.h.
#include "common/testing/thread_gate/thread_gate.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "gate_state.h"

namespace {

hvx::testing::gate::state& gate_state() {
  static hvx::testing::gate::state state;
  return state;
}

// The threads that a limit with tasks spare lets through run while they hold a task: each one
// counts as running from its start until its body returns (or the thread exits or is cancelled).
// Starts that a later setting of the gate counts do not meet the ends of these.
std::atomic<int> spare_generation{0};

thread_local bool refusing_here = false;

struct counted_start {
  void* (*start)(void*);
  void* argument;
  int generation;
};

void end_counted(void* raw) {
  const auto* counted = static_cast<counted_start*>(raw);
  if (counted->generation == spare_generation.load()) gate_state().running.fetch_sub(1);
  delete counted;
}

void* run_counted(void* raw) {
  auto* counted = static_cast<counted_start*>(raw);
  void* result = nullptr;
  pthread_cleanup_push(end_counted, counted);
  result = counted->start(counted->argument);
  pthread_cleanup_pop(1);
  return result;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  auto& state = gate_state();
  if (refusing_here) {
    state.refused.fetch_add(1);
    return EAGAIN;
  }
  bool running = false;
  if (state.refuse_this_start(&running)) return EAGAIN;
  if (!running) return hvx::testing::gate::next_pthread_create(thread, attributes, start, argument);
  auto* counted = new (std::nothrow) counted_start{start, argument, spare_generation.load()};
  const int created =
      counted == nullptr ? EAGAIN : hvx::testing::gate::next_pthread_create(thread, attributes, run_counted, counted);
  if (created != 0) {
    state.running.fetch_sub(1);
    delete counted;
  }
  return created;
}

namespace hvx::testing {

using gate::mode;

ThreadGate::~ThreadGate() { Open(); }
void ThreadGate::Close() { gate_state().set(mode::closed); }
void ThreadGate::Open() { gate_state().set(mode::open); }
void ThreadGate::RefuseNth(int n) { gate_state().set(mode::nth, n); }
void ThreadGate::Spare(int tasks) {
  spare_generation.fetch_add(1);
  gate_state().set(mode::spare, tasks);
}
void ThreadGate::RefuseOnThisThread(bool refuse) { refusing_here = refuse; }
bool ThreadGate::NthRefused() const { return gate_state().nth_refused.load(); }
int ThreadGate::Asked() const { return gate_state().asked.load(); }
int ThreadGate::Refused() const { return gate_state().refused.load(); }

}  // namespace hvx::testing
