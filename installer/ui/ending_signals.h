// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a kill, a terminal that goes) end the
// installer on its main thread, so that it removes what it made for its run
// first. The handler only writes the signal's number into a pipe, which Qt's
// loop reads, or the main thread itself while it waits for work it cannot
// leave to the loop (the search for an installation, before the first page).
#pragma once

#include <functional>

namespace hvx::installer::ui {

class ending_signals {
 public:
  // Catches the signals from now on, but for one the installer was started
  // with ignored: one that comes before watch() waits in the pipe until
  // then. Once per process.
  static void catch_them();

  // Once the application exists: on_signal runs on the main thread, from
  // Qt's loop, with each signal's number as it comes.
  static void watch(std::function<void(int)> on_signal);

  // Runs the work on a thread of its own while the main thread, before Qt's
  // loop runs or while it is held, waits for it and for the signals: one
  // that comes meanwhile goes to watch()'s on_signal at once, wherever the
  // work is (a search that a slow or looping folder holds).
  static void while_working(const std::function<void()>& work);

  // Ends the process as the signal's default would, its handler given up:
  // whoever waits for it sees it ended by that signal.
  [[noreturn]] static void end_by(int signal);
};

}  // namespace hvx::installer::ui
