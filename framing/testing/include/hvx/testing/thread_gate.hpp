// A test's hold on the threads of its own process: while the gate is closed every new thread is
// refused as a task limit refuses it (pthread_create answers EAGAIN), whoever asks for it. The
// test program that links this defines pthread_create itself, ahead of the C library's.
#pragma once

namespace hvx::testing {

class ThreadGate {
 public:
  // Opens the gate again, if the test left it closed.
  ~ThreadGate();
  void Close();
  void Open();
  // Threads refused since the gate was made.
  int Refused() const;
};

}  // namespace hvx::testing
