// A test's hold on the thread starts of its own process, as a task limit (a pids cgroup's
// TasksMax, the user's RLIMIT_NPROC) refuses them: pthread_create answers EAGAIN, whoever asks,
// std::thread and the libraries' own threads included. The program that links cadro_thread_gate
// defines pthread_create itself, ahead of the C library's; a program under test takes the same
// gate preloaded (cadro_thread_gate_preload, steered by the file that CADRO_THREAD_GATE names).
//
// Refusing only the n-th start from a point, for every n a path reaches, finds the starts that
// refusing every start never reaches: those after the first.
#pragma once

namespace hvx::testing {

class ThreadGate {
 public:
  // Opens the gate again, if the test left it otherwise.
  ~ThreadGate();
  // Every start is refused until Open.
  void Close();
  void Open();
  // Only the n-th start from now is refused (1: the next one); every other one goes through.
  void RefuseNth(int n);
  // A limit held with `tasks` spare: of the threads started from now, at most that many run at
  // once; a start beyond them is refused until one of them has ended. The threads that run
  // already hold their tasks and are not counted.
  void Spare(int tasks);
  // While set on the calling thread, every start that thread asks for is refused (and counted),
  // whatever the gate's mode; other threads' starts go as the mode has them: one device's
  // openings at a limit, beside another's that the limit leaves alone.
  static void RefuseOnThisThread(bool refuse);
  // Whether the start that RefuseNth named has come, and was refused.
  bool NthRefused() const;
  // Starts asked for since the last Close, Open or RefuseNth, refused or not.
  int Asked() const;
  // Starts refused since the program began.
  int Refused() const;
};

}  // namespace hvx::testing
